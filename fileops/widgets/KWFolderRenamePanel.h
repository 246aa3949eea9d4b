#pragma once

#include "fileops/KWFilesPause.h"
#include "fileops/KWFolderRename.h"

#include <nlohmann/json.hpp>

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class KWButton;
class KWToggle;
class QComboBox;
class QDateEdit;
class QDialog;
class QLabel;
class QLineEdit;
class QTextEdit;
class QTimer;
class QWidget;

/// What the panel asks of the application. Main thread only.
class KWFolderRenameHost {
public:
    virtual ~KWFolderRenameHost() = default;
    virtual QWidget* mainWindow() const = 0;
    virtual std::shared_ptr<KWFilesPauseHost> filesPauseHost() = 0;
    virtual KWFileWork fileWork() const = 0;
    /// The workflow endings in force.
    virtual nlohmann::json workflowSuffixes() const = 0;
    /// Old folder -> current folder, after the rename ran (also after a failure).
    virtual void applyFolderMapping(const nlohmann::json& mapping) = 0;
    virtual void acknowledgeInterruptedOperations() = 0;
    /// Reads the capture wall time (seconds, the camera's clock read as UTC) of a photo. The
    /// reader is called on a background queue, possibly after the host is gone, so it must
    /// hold nothing of the host.
    virtual std::function<std::optional<double>(const std::string& photo)> captureWallTimeReader() const = 0;
    /// The panel closed; the host may let it go (a turn later).
    virtual void folderRenameClosed() = 0;
};

/// The "Rename folder" sheet: renames a shoot folder and, by default, its workflow child
/// folders through the journalled folder rename, proposing a name of date, type and title
/// with a live preview of every old and new name.
class KWFolderRenamePanel {
public:
    KWFolderRenamePanel(KWFolderRenameHost& host, std::string folder);
    ~KWFolderRenamePanel();
    KWFolderRenamePanel(const KWFolderRenamePanel&) = delete;
    KWFolderRenamePanel& operator=(const KWFolderRenamePanel&) = delete;

    /// The store used; the shared one unless set before show().
    void setStore(std::shared_ptr<KWFolderRenameStore> store) { store_ = std::move(store); }
    const std::shared_ptr<KWFolderRenameStore>& store() const { return store_; }

    void show();
    void loadSuggestedDate();
    void dateChanged();
    void toggleDate(bool fromUser);
    void useSuggestedName();
    void updatePreview();
    void displayPlan();
    void updateControls();
    void start();
    void close();

    const std::string& folder() const { return folder_; }
    QDialog* panel() const { return panel_; }
    QLineEdit* name() const { return name_; }
    QLabel* status() const { return status_; }
    QLineEdit* titlePart() const { return titlePart_; }
    QLabel* dateSource() const { return dateSource_; }
    QDateEdit* datePart() const { return datePart_; }
    KWToggle* includeDate() const { return includeDate_; }
    QComboBox* typePart() const { return typePart_; }
    KWButton* useSuggested() const { return useSuggested_; }
    KWToggle* children() const { return children_; }
    KWButton* rename() const { return rename_; }
    KWButton* cancel() const { return cancel_; }
    QTextEdit* preview() const { return preview_; }
    const nlohmann::json& plan() const { return plan_; }
    const std::optional<std::string>& planError() const { return planError_; }
    const std::optional<std::string>& failureMessage() const { return failureMessage_; }
    bool planning() const { return planning_; }
    bool working() const { return working_; }
    bool readingDate() const { return readingDate_; }
    bool dateEdited() const { return dateEdited_; }

private:
    void splitName(const std::string& current);
    void setEditable(bool editable);
    void renameFinished(const std::optional<std::string>& message, const nlohmann::json& mapping);

    KWFolderRenameHost& host_;
    std::shared_ptr<KWFolderRenameStore> store_;
    std::string folder_;
    QPointer<QDialog> panel_;
    QLineEdit* name_ = nullptr;
    QLabel* status_ = nullptr;
    QLineEdit* titlePart_ = nullptr;
    QLabel* dateSource_ = nullptr;
    QDateEdit* datePart_ = nullptr;
    KWToggle* includeDate_ = nullptr;
    QComboBox* typePart_ = nullptr;
    KWButton* useSuggested_ = nullptr;
    KWToggle* children_ = nullptr;
    KWButton* rename_ = nullptr;
    KWButton* cancel_ = nullptr;
    QTextEdit* preview_ = nullptr;
    QPointer<QTimer> timer_;
    nlohmann::json plan_;
    std::optional<std::string> planError_;
    std::optional<std::string> failureMessage_;
    std::uint64_t generation_ = 0;
    std::uint64_t dateGeneration_ = 0;
    bool readingDate_ = false;
    bool dateEdited_ = false;
    bool planning_ = false;
    bool working_ = false;
    bool closed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// The type names the type field offers, in order.
inline constexpr const char* KWFolderTypeNames[] = {"Wedding", "Christening", "Portrait", "Family", "Event", "Commercial"};
