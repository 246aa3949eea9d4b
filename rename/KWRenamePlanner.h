#pragma once

#include "rename/KWRenamePlan.h"
#include "rename/KWRenameSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// The rename planner: groups each capture with its companions into a family, orders the
/// families by corrected capture time or by name, names them as the settings ask and
/// derives every file's new path. Without `base` it lists the photos' folders and checks
/// every target on disk, so that executing the plan can never overwrite a file, and makes
/// the move records; with `base` the plan is provisional: the base's families, name ranks,
/// counts, minimum, padding and occupied names are reused, nothing on disk is read and no
/// move is made. Failures come back in the plan's `error`. Keeps no state: any thread, and
/// several at once.
KWRenamePlan KWBuildRename(const std::vector<KWCapture>& captures, const KWRenameSettings& settings,
                           const KWRenamePlan* base);

/// The final plan, the only kind the rename store executes: KWBuildRename without a base.
KWRenamePlan KWPlanRename(const std::vector<KWCapture>& captures, const KWRenameSettings& settings);

/// A provisional plan for the live preview while a clock is dragged: KWBuildRename with
/// `base`, or with an empty plan as base when `base` is null.
KWRenamePlan KWPreviewRename(const std::vector<KWCapture>& captures, const KWRenameSettings& settings,
                             const KWRenamePlan* base = nullptr);

/// One family head in the ordering step.
struct KWRenameSortEntry {
    std::size_t index = 0;     // position of the head in the unsorted list
    std::uint64_t rank = 0;    // its file-name rank
    double key = 0;            // corrected seconds since 1970 when ordering by time, else 0
};

/// The order of the ordering step: key ascending, equal keys by name rank ascending.
bool KWRenameSortCompare(const KWRenameSortEntry& a, const KWRenameSortEntry& b);

/// What kw_sequence reported: its names ("\n"-joined) or its error.
struct KWSequenceReply {
    std::optional<std::string> names;
    std::optional<std::string> error;
};

/// The kw_sequence callback; `context` is a KWSequenceReply.
void KWSequenceReceive(void* context, const char* text, bool isError);
