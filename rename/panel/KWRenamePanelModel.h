#pragma once

// The rules of the "Sync & Rename" sheet that need no window: how its controls become
// planner settings, what each task and template shows, the status line, the list of all
// proposed names, the mapping a run announces, the remapping of kept state and the
// workspace arithmetic. The sheet (KWRenamePanel) only draws them and forwards input.

#include "rename/KWRenamePlan.h"
#include "rename/KWRenameSettings.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

/// The templates of the "Template" pop-up, by index.
inline constexpr const char* KWRenameTemplateTitles[] = {
    "Text + number",          "Date + time", "Text + date + time", "Insert by Capture Time",
    "Renumber undelivered set", "Single photo \u00b7 keep extensions"};
inline constexpr int KWRenameTemplateCount = 6;

/// The items of the "Order by" pop-up, by index.
inline constexpr const char* KWRenameOrderTitles[] = {"Capture time", "File name"};

/// The state of the naming controls that the settings are read from.
struct KWRenameControls {
    bool synchronizing = false;   // the "Time sync" task is chosen
    int sortIndex = 0;            // "Order by"
    int formatIndex = 0;          // "Template"
    std::string prefixText = "Photo_";
    bool invalidOffset = false;   // a typed clock correction does not parse
    bool controlsExist = true;    // the controls have been built
};

/// Writes the controls into `settings`: false, leaving it unchanged, when a typed clock
/// correction is invalid or the controls do not exist yet. The offsets become a copy of
/// `offsets`; the zones are left as they are.
bool KWReadRenameSettings(const KWRenameControls& controls, const std::map<std::string, double>& offsets,
                          KWRenameSettings& settings);

/// What the template pop-up changes besides the settings when a template is chosen.
struct KWTemplateEffects {
    bool clearPrefix = false;         // the text field is emptied
    bool sortByCaptureTime = false;   // "Order by" is set to "Capture time"
    std::string prefixToolTip;
    std::string prefixPlaceholder;
    bool sortEnabled = true;
};

/// The effects of choosing the template `formatIndex` while the settings still hold the
/// previous template's `previousSeries`.
KWTemplateEffects KWTemplateChangeEffects(int formatIndex, KWRenameSeries previousSeries);

/// The texts and visibility that depend on the task and the template.
struct KWRenamePresentation {
    std::string windowTitle;
    std::string renameTitle;
    std::string modeHint;
    std::string numberingHint;
    bool prefixVisible = true;
    bool modeSelectorEnabled = true;
    bool photoOrderVisible = true;   // the "Photo order" box
};

KWRenamePresentation KWRenamePresentationFor(bool synchronizing, int formatIndex, bool performing, bool axisFrozen);

/// The status line: its text and whether it is a warning (drawn in orange).
struct KWRenameStatus {
    std::string text;
    bool warning = false;
};

inline constexpr char KWRenameInterruptedText[] =
    "An earlier operation was interrupted. Close this window and open Help \u2192 Interrupted operations\u2026";
inline constexpr char KWRenameReadingText[] = "Reading capture times and cameras\u2026";
inline constexpr char KWRenameUpdatingText[] = "Updating the final names and order\u2026";
inline constexpr char KWRenameLiveText[] = "Live preview \u00b7 Release the strip to verify names before renaming.";
inline constexpr char KWRenameBusyText[] = "Wait for the current file operation to finish.";
inline constexpr char KWRenameChangedText[] =
    "Files changed since this preview. Close and reopen Rename to review updated names.";
inline constexpr char KWRenameNoDatesText[] = "No capture dates in the current folder.";
inline constexpr char KWRenameDoneNotice[] =
    "Photographs renamed. Batch \u2192 Rename \u2192 Undo last Rename restores the previous names.";
inline constexpr char KWRenameUndoneNotice[] = "Previous file names restored.";

/// Whether the rename store blocks new renames: a load error, or a journal whose "state" is
/// not "committed".
bool KWRenameJournalBlocks(const nlohmann::json& journal, const std::optional<std::string>& loadError);

/// The status line for a plan shown under `settings`, the first rule that applies.
KWRenameStatus KWRenamePlanStatus(const KWRenamePlan& plan, const KWRenameSettings& settings, bool storeBlocks);

/// Whether the rename button may be enabled for the plan shown.
bool KWRenameButtonEnabled(const KWRenamePlan& plan, bool storeBlocks, bool axisFrozen);

/// The name example and its tooltip for a plan.
struct KWNameExample {
    std::string text;     // "—" when there is none
    std::string toolTip;
};
KWNameExample KWRenameNameExample(const KWRenamePlan& plan);

/// The undo button's title and state.
struct KWUndoButtonState {
    std::string title;
    bool enabled = false;
};
/// At build time ("Recover interrupted rename" / "Undo last Rename") or after a failed run
/// ("Recover / Undo last Rename").
KWUndoButtonState KWRenameUndoButton(const nlohmann::json& journal, bool afterFailure);

/// The text of "All proposed file names": "old\n→ new" per file, sorted by the old paths in
/// file-manager order, joined with blank lines.
std::string KWRenameChangesText(const KWRenamePlan& plan);

/// Replaces every string of `value` that is a key of `mapping` by its value, in arrays
/// element by element and in objects keys and values, to any depth.
nlohmann::json KWRemappedRenameValue(const nlohmann::json& value, const nlohmann::json& mapping);

/// The mapping a run announces (old path -> where the file is now).
/// Undo: from `before` (the journal's mapping before the run) to `after`.
nlohmann::json KWUndoMapping(const nlohmann::json& before, const nlohmann::json& after);
/// A failed rename: the moved files of `after` when the journal changed, else nothing.
nlohmann::json KWFailedRenameMapping(const nlohmann::json& after, bool journalChanged);
/// A successful rename: every entry of the plan's names whose path changes.
nlohmann::json KWRenamedMapping(const KWRenamePlan& plan);

/// The folder of a path (without its last component); empty for a bare name.
std::string KWRenameFolderOf(const std::string& path);

/// "Apply times to grid": the corrected capture time of every row in `folder`.
std::map<std::string, double> KWGridCaptureDates(const std::vector<KWCapture>& rows, const KWRenameSettings& settings,
                                                 const std::string& folder);

/// The workspace's left column width for a workspace `width` wide and the preview's share.
double KWRenameColumnWidth(double width, double previewFraction);
/// The preview share a divider dragged to `x` in a workspace `width` wide gives.
double KWRenamePreviewFraction(double x, double width);

/// The sheet's content size for a host content of `width` x `height`.
struct KWRenameSheetSize {
    double width = 1040;
    double height = 860;
};
KWRenameSheetSize KWRenameSheetSizeFor(double width, double height);
