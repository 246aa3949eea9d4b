#pragma once

// The application's half of a framed-print order of the photographer's own photos: sign in,
// upload the chosen files as an order draft while a small sheet shows the progress, then open
// the service's order page for that draft in the web panel, where the order is completed. One
// order upload runs at a time: a start while one signs in or uploads is ignored. Main thread
// only.

#include "gallery/service/KWGalleryError.h"
#include "platform/kit/KWSheets.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class KWGalleryDelivery;
class QLabel;
class QObject;
class QProgressBar;
class QWidget;

class KWOrderUploadSheet final : public std::enable_shared_from_this<KWOrderUploadSheet> {
public:
    /// Opens a portal destination with its parameters and title over a parent window.
    using PortalOpener = std::function<void(const std::string& destination,
                                            const std::map<std::string, std::string>& parameters,
                                            const std::string& title, QWidget* parent)>;

    /// Starts an upload of `paths` for `controller` (the application controller that asked;
    /// held weakly and used again for Retry) over `parent` (its main window, may be null),
    /// unless one is active.
    static void startWithPaths(const std::vector<std::string>& paths, QObject* controller, QWidget* parent);
    /// The active sheet object, from its start until its upload ends or sign-in fails.
    static std::shared_ptr<KWOrderUploadSheet> active();
    /// Who opens portal pages; the web panel unless set (tests put a recorder in).
    static void setPortalOpener(PortalOpener opener);

    /// The sheet window while it is shown, else null.
    KWSheetPanel* sheet() const;
    QLabel* titleLabel() const;
    QLabel* statusLabel() const;
    QLabel* bytesLabel() const;
    QProgressBar* progress() const;

    /// A progress report of the upload: a message replaces the status; a known total makes
    /// the bar determinate, filled to completed / total (at most full), with "done / total".
    void report(std::uint64_t completed, std::uint64_t total, const std::string& message);
    /// The sheet's Cancel button: pauses the upload and the account's requests.
    void cancelUpload();
    /// Builds the sheet and shows it on the parent window (or alone without one); the
    /// upload's start shows it so before the delivery begins.
    void showSheet();

    KWOrderUploadSheet(std::vector<std::string> paths, QObject* controller, QWidget* parent);
    ~KWOrderUploadSheet();
    KWOrderUploadSheet(const KWOrderUploadSheet&) = delete;
    KWOrderUploadSheet& operator=(const KWOrderUploadSheet&) = delete;

    /// The failure alert for `error`, with Retry when `paths` and a live `controller` are given.
    static void showFailure(const KWError& error, QWidget* parent, const std::vector<std::string>& retryPaths = {},
                            QObject* controller = nullptr);

private:
    void begin();
    void showProgressAndUpload();
    void closeSheet();
    void finished(const std::optional<std::string>& draftID, const std::optional<KWError>& error);

    std::vector<std::string> paths_;
    QPointer<QObject> controller_;
    QPointer<QWidget> parent_;
    QPointer<KWSheetPanel> sheet_;
    QPointer<QLabel> titleLabel_;
    QPointer<QLabel> statusLabel_;
    QPointer<QLabel> bytesLabel_;
    QPointer<QProgressBar> progress_;
    std::shared_ptr<KWGalleryDelivery> delivery_;
    bool determinate_ = false;
};
