#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/// The application's run function, called once on the main thread by the process entry for
/// every command line that is not a preview worker's. It reads the process arguments
/// itself. "--inspect FILE..." (at least one file) prints one JSON line per file on standard
/// output and returns; any other command line runs the windowed application until it quits.
void kw_run(void);

#ifdef __cplusplus
}
#endif
