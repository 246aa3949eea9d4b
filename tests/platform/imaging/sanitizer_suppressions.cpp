// Leak reports to ignore in this test binary under LeakSanitizer. The product never loads
// the HEVC encoder; only the tests use it, to make HEIC fixtures, and x265 keeps some
// process-wide buffers until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
