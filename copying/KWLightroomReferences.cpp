#include "copying/KWLightroomReferences.h"

bool KWLightroomReferencesCopy(const std::string&) { return false; }
