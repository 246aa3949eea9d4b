#pragma once

// The "Copy originals" sheet: proposes the shoot's Selected folder, the last used folder or
// any other, edits the folder-name endings, offers to move a loose shoot's originals into
// their own folder before the first copy, and accepts the chosen copy folder. Main thread.

#include <nlohmann/json.hpp>

#include "platform/kit/KWSheets.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kw {
class Defaults;
}
class KWOriginalsHost;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

/// What the sheet reads of the application and asks it to do.
class KWCopyWorkflowHost {
public:
    virtual ~KWCopyWorkflowHost() = default;
    virtual QWidget* mainWindow() const = 0;
    virtual kw::Defaults& defaults() const = 0;
    /// The folder of the photos the sheet is for (the first selected or shown photo's, else
    /// the browser's folder).
    virtual std::string sourceFolder() const = 0;
    /// The number of photos in the browser (while shown) or the viewer's list.
    virtual std::size_t photoCount() const = 0;
    /// The copy folder when the sheet opened.
    virtual std::optional<std::string> lastDestination() const = 0;
    /// No batch export, rename, transfer or queued copy runs, and no rename is unfinished.
    virtual bool quiet() const = 0;
    /// The originals move is interrupted (has a journal or failed to load).
    virtual bool originalsMoveInterrupted() const = 0;
    virtual void acknowledgeInterruptedOperations() = 0;
    /// Makes `folder` the copy folder; `root` is the shoot it was suggested for; `planned`
    /// says it does not exist yet.
    virtual void acceptCopyDestination(const std::string& folder, const std::optional<std::string>& root,
                                       bool planned) = 0;
    /// The sheet closed (accepted or cancelled): choosing ends.
    virtual void copyWorkflowClosed() = 0;
    /// The application's side of an originals move started from the sheet.
    virtual std::shared_ptr<KWOriginalsHost> originalsHost() = 0;
    /// Other file work touches photo folders now (a move must wait).
    virtual bool folderFilesBusy() const = 0;
    /// An interrupted operation waits for recovery.
    virtual bool hasInterruptedOperations() const = 0;
    /// Old photo path -> new path after the sheet moved the originals: the copy that
    /// follows reads the photos where they are now.
    virtual void setWorkflowMapping(std::map<std::string, std::string> mapping) = 0;
};

class KWCopyWorkflow final : public std::enable_shared_from_this<KWCopyWorkflow> {
public:
    KWCopyWorkflow(KWCopyWorkflowHost& host, std::function<void(const std::string&)> completion);
    ~KWCopyWorkflow();

    /// Builds and shows the sheet on the main window; false (and closed) when it cannot.
    bool show();
    void updateProposal();
    void destinationChanged(int index);
    void folderNames();
    void cancel();
    void accept(const std::string& target);
    void start();
    /// The "Organize your shoot" answer for the target `target`.
    void chooseOriginals(int tag, const std::string& target);
    void moveOriginalsToContinue(const std::string& target);

    /// The folder chooser of "Choose a folder…" / "Other folder…" (tests replace it).
    std::function<void(std::function<void(std::optional<std::string>)>)> chooseFolder;

    // For tests and the host.
    KWSheetPanel* panel() const { return panel_; }
    QComboBox* destinationPopup() const { return destination_; }
    QLineEdit* nameField() const { return name_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* summaryLabel() const { return summary_; }
    QPushButton* startButton() const { return start_; }
    const std::optional<std::string>& suggested() const { return suggested_; }
    bool closed() const { return closed_; }
    /// Moving the loose originals into their own folder may be offered before the copy.
    bool eligible() const { return eligible_; }
    bool working() const { return working_; }
    QDialog* organizationPanel() const { return organizationPanel_; }

private:
    void applyProposal(bool movable, const std::optional<std::string>& originals);
    void chooseWithPanel(std::function<void(std::optional<std::string>)> chosen);

    KWCopyWorkflowHost& host_;
    std::function<void(const std::string&)> completion_;
    QPointer<KWSheetPanel> panel_;
    QLabel* summary_ = nullptr;
    QLabel* error_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* destination_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::string folder_;
    std::optional<std::string> root_;
    std::optional<std::string> suggested_;
    std::optional<std::string> manual_;
    std::optional<std::string> last_;
    nlohmann::json suffixes_;
    std::optional<std::string> originals_;
    QPointer<QDialog> organizationPanel_;
    std::uint64_t proposalGeneration_ = 0;
    bool closed_ = false;
    bool hasLastItem_ = false;
    bool eligible_ = false;
    bool working_ = false;
};
