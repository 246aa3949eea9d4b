#pragma once

#include "fileops/KWFilesPause.h"
#include "platform/foundation/defaults.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

/// Before photos are copied or exported out of a loose shoot folder, the application offers
/// to move the folder's originals into their own originals folder first ("Organize your
/// shoot"), remembers a "keep" per folder and optionally as the general choice, runs the
/// journalled move and hands the caller the photo paths as they are after it. Main thread.

/// The folder's real path in composed form equals an entry of "originalsDeclinedFolders"
/// taken the same way.
bool KWOriginalsDeclined(const std::string& folder, const kw::Defaults& defaults);
/// Removes every entry naming the folder and, when `declined`, appends its real path.
void KWSetOriginalsDeclined(const std::string& folder, kw::Defaults& defaults, bool declined);

/// What the questions and the move ask of the application (the controller).
class KWOriginalsHost {
public:
    virtual ~KWOriginalsHost() = default;
    virtual kw::Defaults& defaults() = 0;
    virtual std::shared_ptr<KWFilesPauseHost> filesPauseHost() = 0;
    /// Old file -> new file after a move, handed to the controller's and the browser's
    /// "KWFilesRenamed" handlers (also after a failure, for the files that moved).
    virtual void filesRenamed(const nlohmann::json& mapping) = 0;
    /// After a successful move of `folder`'s originals into `originals`: the browser that
    /// showed the shoot follows into the originals folder, the photo list is read again.
    virtual void originalsMoved(const std::string& folder, const std::string& originals) = 0;
    virtual void acknowledgeInterruptedOperations() = 0;
};

/// The whole move for a command: inside the files pause, prepare (unless `resume`) and
/// finish, then on the main queue the mapping is handed on, the move completed and the
/// folder's "declined" flag cleared. `completion` gets the message (none on success) and
/// the file mapping.
/// The host is held weakly: the move is completed even when it goes meanwhile, and then
/// nothing is handed on.
void KWMoveOriginals(std::weak_ptr<KWOriginalsHost> host, const std::string& folder, const std::string& originals,
                     bool resume, std::function<void(std::optional<std::string> message, nlohmann::json mapping)> completion);

/// The tags of the suggestion panel's buttons and checkbox.
inline constexpr int KWOriginalsMoveTag = 1000;
inline constexpr int KWOriginalsKeepTag = 1001;
inline constexpr int KWOriginalsRememberTag = 2001;

/// The "Organize your shoot" panel for `folder`, its originals folder and the endings in
/// force (`selected`: the selected folder to show, if any). `answer` gets 1000 (Move to
/// Originals), 1001 (Keep in Current Folder, also Escape) or 0 (closed otherwise).
QDialog* KWOriginalsSuggestionPanel(const std::string& folder, const std::string& originals,
                                    const nlohmann::json& suffixes, const std::optional<std::string>& selected,
                                    QWidget* parent, std::function<void(int tag)> answer);
/// When the panel's "Remember my choice for future folders" is on: 1000 stores the
/// choice 2 (move automatically), 1001 the choice 1 (keep in place).
void KWRememberOriginalsChoice(QDialog* panel, int tag, kw::Defaults& defaults);

/// The originals questions before a copy or an export: for each loose shoot folder among the
/// photos' folders that may be organised and was not declined, asks once (or moves without
/// asking when the general choice is 2), moves the originals on "Move to Originals", and
/// calls `completion` with the photo paths as they are afterwards, or with nullopt when the
/// user closed the question without choosing or a move failed (the caller then copies or
/// exports nothing). A sheet attached to `window` is taken down for the questions and put
/// back afterwards. Without a host the paths are handed back at once; a question answered
/// after the host (or the window) went ends the preparation with nullopt.
void KWPrepareOriginals(std::weak_ptr<KWOriginalsHost> host, std::vector<std::string> paths, QWidget* window,
                        std::function<void(std::optional<std::vector<std::string>> paths)> completion);
