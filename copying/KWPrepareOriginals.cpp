/*
 * Hands the given paths straight to the completion, before returning, and passes the Lightroom
 * question about a copy on to the request code.
 */
#include "copying/KWPrepareOriginals.h"

#include "lightroom/KWLightroomRequest.h"

void KWPrepareOriginals(QWidget*, const std::vector<std::string>& paths,
                        std::function<void(std::vector<std::string>)> completion) {
    if (completion) completion(paths);
}

bool KWLightroomReferencesCopy(const std::string& target) { return KWLightroomRequestsReferenceCopy(target); }
