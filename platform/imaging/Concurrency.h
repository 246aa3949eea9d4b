#pragma once

namespace kw::imaging {

/// How many threads a parallel pixel kernel (orient(), ...) may use at once, the calling
/// thread included. 1 runs every kernel on the calling thread alone, which tests and
/// fuzzers use to get single-threaded, reproducible runs; values below 1 restore the
/// default, min(hardware threads, 8). A kernel that has started keeps the count it began
/// with. Any thread.
void setConcurrency(int threads);

/// The count set by setConcurrency(), or the default. Any thread.
int concurrency();

}  // namespace kw::imaging
