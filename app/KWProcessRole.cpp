/*
 * Picks the role of a process from its argument strings alone, and separately finds the first
 * argument that is not valid UTF-8.
 */
#include "app/KWProcessRole.h"

#include "platform/foundation/unicode.h"

KWProcessRole KWChooseProcessRole(const std::vector<std::string>& arguments) {
    // The count is tested first, so argument 1 exists when it is read.
    if (arguments.size() == 4 && arguments[1] == "--gallery-preview-worker")
        return KWProcessRole::PreviewWorker;
    if (arguments.size() == 2 && arguments[1] == "--gallery-preview-worker-batch")
        return KWProcessRole::BatchPreviewWorker;
    return KWProcessRole::Application;
}

long KWFirstInvalidArgument(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i)
        if (!kw::unicode::is_valid_utf8(arguments[i])) return static_cast<long>(i);
    return -1;
}
