#pragma once

// The question the undo of a copy asks before it trashes the copy: whether a Lightroom
// Classic hand-off still uses it. No hand-off exists yet, so no copy is ever referred to.

#include <string>

/// Whether a Lightroom Classic hand-off still refers to the copy at `target`.
bool KWLightroomReferencesCopy(const std::string& target);
