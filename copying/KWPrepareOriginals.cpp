#include "copying/KWPrepareOriginals.h"

void KWPrepareOriginals(QWidget*, const std::vector<std::string>& paths,
                        std::function<void(std::vector<std::string>)> completion) {
    if (completion) completion(paths);
}

bool KWLightroomReferencesCopy(const std::string&) { return false; }
