#pragma once

// The step before a one-key copy that may offer to organise the shoot's loose originals
// into their own folder, and the question whether a Lightroom Classic hand-off still uses
// a copy. The originals move does not exist yet: the originals step asks nothing and hands
// the paths back unchanged.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

/// Calls `completion` (on the main thread, at once for now) with the paths as they are
/// after any originals move.
void KWPrepareOriginals(QWidget* window, const std::vector<std::string>& paths,
                        std::function<void(std::vector<std::string>)> completion);

/// Whether a Lightroom Classic import request still refers to the copy at `target` (see
/// KWLightroomRequestsReferenceCopy).
bool KWLightroomReferencesCopy(const std::string& target);
