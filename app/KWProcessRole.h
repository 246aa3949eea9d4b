#pragma once

#include <string>
#include <vector>

/// What one start of the executable is for, chosen from its command line.
enum class KWProcessRole {
    /// Every command line that is not a worker's: the inspect diagnostic or the windowed
    /// application, decided by kw_run().
    Application,
    /// "--gallery-preview-worker SOURCE DESTINATION": renders one gallery preview.
    PreviewWorker,
    /// "--gallery-preview-worker-batch": renders the path pairs read from standard input.
    BatchPreviewWorker,
};

/// The role for `arguments` (element 0 the program path). Worker command lines match
/// exactly: the flag as argument 1, byte for byte, and exactly the worker's argument count;
/// anything else, an empty list included, is the application's.
KWProcessRole KWChooseProcessRole(const std::vector<std::string>& arguments);

/// The index of the first argument that is not valid UTF-8, or -1 when all of them are.
long KWFirstInvalidArgument(const std::vector<std::string>& arguments);
