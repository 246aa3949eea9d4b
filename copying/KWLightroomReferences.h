#pragma once

// The question the undo of a copy asks before it trashes the copy: whether a Lightroom
// Classic hand-off still uses it.

#include <string>

/// Whether a Lightroom Classic import request still refers to the copy at `target` (see
/// KWLightroomRequestsReferenceCopy).
bool KWLightroomReferencesCopy(const std::string& target);
