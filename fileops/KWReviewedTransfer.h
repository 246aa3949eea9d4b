#pragma once

// Copying or moving photos into a folder after a review, and undoing the last move, through
// the core's journalled transfer (kw_transfer); the small "New folder" dialog's rules.
// The road: the review phase asks the engine for its plan, the user reads it in the review
// alert, the execution phase hands the same plan back and the engine refuses when the files
// changed meanwhile.

#include "platform/foundation/result.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The modes handed to the engine as its action.
namespace KWTransferMode {
inline constexpr char review[] = "review";
inline constexpr char reviewUndo[] = "reviewUndo";
inline constexpr char copy[] = "copy";
inline constexpr char move[] = "move";
inline constexpr char undo[] = "undo";
}  // namespace KWTransferMode

/// What one phase of the engine answered: every file moved (old path -> new path), then
/// its result text or its error.
struct KWTransferCollector {
    std::map<std::string, std::string> mapping;
    std::optional<std::string> message;
    std::optional<std::string> error;
};

/// The engine's callback: kind 2 records a move (a old path, b new path), kind 0 the
/// message, any other kind the error. The texts are copied; they live only during the call.
void KWTransferResponse(KWTransferCollector& collector, const char* a, const char* b, int kind);

/// Runs one engine call synchronously on the calling thread (any thread but the main one:
/// it blocks until the files are moved).
KWTransferCollector KWRunTransferEngine(const std::string& sources, const std::string& destination,
                                        const std::string& mode, const std::string& plan);

/// The review alert's content for a plan.
struct KWTransferReview {
    /// "source → destination" per planned file (destination → source for an undo).
    std::vector<std::string> entries;
    /// "Review transfer · N files" or "Undo Move · N files".
    std::string message;
    std::string informative;
    /// The entries separated by blank lines.
    std::string entriesText;
    /// In order: the first button, "Cancel", and a third "Move" when the user chooses.
    std::vector<std::string> buttons;
};

/// The review of `plan` (the review phase's message). Every line must hold exactly three
/// tab-separated fields (identity stamp, source, destination); the plan's final line break
/// is allowed. A plan with any other line, or none, is refused: the alert would show fewer
/// files than the execution phase moves.
kw::Result<KWTransferReview> KWMakeTransferReview(const std::string& plan, bool undo,
                                                  const std::optional<std::string>& preset);

/// The execution mode of the alert's button `index` (0 first, 1 "Cancel", 2 the third
/// "Move"); nullopt for "Cancel" or a button the alert does not have.
std::optional<std::string> KWTransferModeForButton(int index, bool undo, const std::optional<std::string>& preset);

/// The refusal of a source list before any work, or nullopt when it may travel: a path with
/// a line break cannot be one line of the list, and a path with a tab cannot be one field
/// of the plan.
std::optional<std::string> KWTransferSourcesRefusal(const std::vector<std::string>& sources);

inline constexpr char KWTransferLineBreakMessage[] = "Filename contains a line break.";
inline constexpr char KWTransferTabMessage[] = "Filename contains a tab. Rename it before moving it.";
inline constexpr char KWTransferUnreadablePlanMessage[] =
    "The transfer plan could not be read. Nothing was copied or moved.";
inline constexpr char KWTransferWaitMessage[] = "Wait for other file operations.";
inline constexpr char KWTransferFailedMessage[] = "Transfer failed.";
inline constexpr char KWFolderNameInvalidMessage[] = "Choose a valid folder name.";

/// What a transfer asks of the application. Main thread only.
class KWTransferHost {
public:
    virtual ~KWTransferHost() = default;
    /// The browser's selected file paths; empty when there is no browser.
    virtual std::vector<std::string> selectedFilePaths() const = 0;
    virtual void showNotice(const std::string& text) = 0;
    /// The file clipboard (or a transfer) runs, the batch export runs, the rename store
    /// runs, a folder operation runs or a folder recovery is pending.
    virtual bool otherFileWorkRunning() const = 0;
    /// The file clipboard's busy flag, held for the whole of each phase.
    virtual void setTransferRunning(bool running) = 0;
    /// A folder chosen by the user (one folder, folder creation allowed); nullopt when
    /// cancelled.
    virtual void chooseFolder(std::function<void(std::optional<std::string>)> completion) = 0;
    /// Shows the review alert; `completion` gets the index of the button chosen (-1 when it
    /// closed without one).
    virtual void presentReview(const KWTransferReview& review, std::function<void(int)> completion) = 0;
    /// Files moved: announced as "KWFilesRenamed" (the default) before the result notice.
    virtual void filesMoved(const std::map<std::string, std::string>& mapping);
    /// Re-reads the browser's current folder keeping its state, when it is active.
    virtual void refreshFolder() = 0;
};

/// Starts a reviewed transfer of the selection into `destination` (nullopt: chosen in a
/// folder panel), or, with `undo`, the review of undoing the last move. `preset` ("copy"
/// or "move") when the command already says which.
void KWReviewTransfer(const std::shared_ptr<KWTransferHost>& host, std::optional<std::string> destination, bool undo,
                      std::optional<std::string> preset);

/// One phase: refuses while other file work runs, holds the busy flag, runs the engine on
/// a user-initiated global queue and continues on the main queue with the review alert or
/// the result notice.
void KWTransferPhase(const std::shared_ptr<KWTransferHost>& host, const std::string& sources,
                     const std::string& destination, const std::string& mode, const std::string& plan,
                     std::optional<std::string> preset);

/// The new folder's name when `name` (trimmed of white space and line breaks) is usable: not
/// empty, not starting with ".", holding neither "/" nor ":".
std::optional<std::string> KWValidPhotoFolderName(const std::string& name);

/// Creates parent/name (no intermediate folders) after KWValidPhotoFolderName; answers the
/// new folder or the message to show.
kw::Result<std::string> KWMakePhotoFolder(const std::string& parent, const std::string& name);
