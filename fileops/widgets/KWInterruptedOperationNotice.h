#pragma once

#include "fileops/KWFilesPause.h"
#include "fileops/KWRecoveryJournal.h"
#include "platform/kit/KWSheets.h"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QString>

#include <cstddef>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KWButton;
class QLabel;
class QTextEdit;
class QWidget;

/// What the notice asks of the application around it. Main thread only.
class KWRecoveryNoticeHost {
public:
    virtual ~KWRecoveryNoticeHost() = default;
    /// The main window, parent of the sheet.
    virtual QWidget* mainWindow() const = 0;
    /// The files pause the retry and OK run in (null refuses them).
    virtual std::shared_ptr<KWFilesPauseHost> filesPauseHost() = 0;
    /// Lets the user choose the folder to retry in, as a sheet of the main window opened at
    /// `startFolder` (the journal's folder, or its nearest existing parent; empty: anywhere);
    /// calls `chosen` with the folder, or with an empty string when cancelled.
    virtual void chooseRetryFolder(const std::string& startFolder,
                                   std::function<void(const std::string& folder)> chosen) = 0;
    /// Old folder -> current folder after a retry.
    virtual void applyFolderMapping(const nlohmann::json& mapping) = 0;
    /// Old file -> current file after a retry, handed to the controller and the browser.
    virtual void filesRenamed(const nlohmann::json& mapping) = 0;
    /// OK without a completed retry: the notice does not ask about these originals folders again.
    virtual void declineOriginalsFolders(const std::vector<std::string>& folders) = 0;
    /// OK archived everything: clears the workflow mapping, the copy folder's confirmation
    /// and the notice over the photo view.
    virtual void recoveryAcknowledged() = 0;
    /// The sheet closed: the controller forgets the notice, the browser updates its batch
    /// bar and the photo view redraws.
    virtual void noticeClosed() = 0;
};

/// The status line after OK brought `count` files back from hidden temporary names; the
/// notice then stays until OK is pressed again.
std::string KWBroughtBackText(std::size_t count);

/// Where the retry's folder chooser opens: the folder the first store's journal names (the
/// notice's folder line), or the nearest of its parents that exists; empty when none.
std::string KWRecoveryRetryStartFolder(const std::vector<std::shared_ptr<KWRecoveryJournalStore>>& stores);

/// The text the notice lists for one interrupted store.
std::string KWRecoveryStoreText(const KWRecoveryJournalStore& store);

/// The interrupted-operation notice: one sheet over the main window listing the
/// interrupted stores, with one retry from a chosen folder or OK, which archives the
/// journals and leaves the files as they are. It puts back a sheet it displaced.
class KWInterruptedOperationNotice {
public:
    KWInterruptedOperationNotice(KWRecoveryNoticeHost& host, std::vector<std::shared_ptr<KWRecoveryJournalStore>> stores);
    ~KWInterruptedOperationNotice();
    KWInterruptedOperationNotice(const KWInterruptedOperationNotice&) = delete;
    KWInterruptedOperationNotice& operator=(const KWInterruptedOperationNotice&) = delete;

    /// Builds the sheet and begins it on the main window, setting aside a sheet attached there.
    void show();
    /// The Retry button.
    void retry();
    /// One retry from `folder` (the chooser's answer, resolved).
    void retryFolder(const std::string& folder);
    /// The OK button.
    void acknowledge();
    /// Ends the sheet, puts back the one it displaced, tells the host.
    void closeNotice();

    QDialog* panel() const { return panel_; }
    KWButton* button() const { return button_; }
    KWButton* retryButton() const { return retryButton_; }
    QLabel* status() const { return status_; }
    QLabel* headline() const { return headline_; }
    QLabel* body() const { return body_; }
    QTextEdit* details() const { return details_; }
    bool working() const { return working_; }
    bool retryUsed() const { return retryUsed_; }
    bool succeeded() const { return succeeded_; }
    const std::vector<std::shared_ptr<KWRecoveryJournalStore>>& stores() const { return stores_; }
    const std::vector<std::string>& originalsFolders() const { return originalsFolders_; }

private:
    struct RetryOutcome {
        std::optional<std::string> message;
        nlohmann::json folderMapping = nlohmann::json::object();
        nlohmann::json fileMapping = nlohmann::json::object();
        std::string completion;
    };
    RetryOutcome runRetry(const std::string& folder);
    void retryDone(const std::string& folder, const RetryOutcome& outcome);
    bool filesActive() const;
    void setStatus(const QString& text);
    void showBroughtBack(const nlohmann::json& restored);
    static std::string broughtBackText(std::size_t count);
    void beginSheet();

    KWRecoveryNoticeHost& host_;
    QPointer<QDialog> panel_;
    KWSetAsideSheet previousSheet_;
    std::vector<std::shared_ptr<KWRecoveryJournalStore>> stores_;
    std::vector<std::string> originalsFolders_;
    KWButton* button_ = nullptr;
    KWButton* retryButton_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* headline_ = nullptr;
    QLabel* body_ = nullptr;
    QTextEdit* details_ = nullptr;
    bool working_ = false;
    bool retryUsed_ = false;
    bool succeeded_ = false;
    bool closed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
