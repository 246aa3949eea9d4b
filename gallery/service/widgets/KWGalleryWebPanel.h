#pragma once

// The one window that shows the gallery service's web content: the photographer portal
// (entered through a single-use portal session), the sign-in page, the terms and privacy
// pages and client gallery previews. Its web view keeps website data in memory only and goes
// nowhere but the service's own pages, its object-storage downloads and the sign-in callback;
// e-mail links and the payment page go to the system, social sign-in to the default browser.

#include "gallery/service/KWGallerySignIn.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineHttpRequest>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QLabel;
class QStackedWidget;
class QTimer;
class QWebEngineDownloadRequest;

class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;
class KWButton;
class KWGalleryWebPage;

/// The browser half of social sign-in: the launch URL opens in the default browser, whose
/// provider ends at "lt.ludro.quillmar.auth://social/complete?state=<ticket>"; that URL comes
/// back to the running instance (complete()). The outcome is one request the panel loads.
class KWGallerySocial {
public:
    using Completion = std::function<void(std::optional<QWebEngineHttpRequest>)>;
    /// Opens a URL in the default browser; tests replace it.
    using Opener = std::function<bool(const QUrl&)>;

    KWGallerySocial();
    ~KWGallerySocial();

    /// Starts the sign-in for a launch URL; not a launch URL: completion(nothing) at once.
    /// Main thread only.
    void startURL(const QString& url, QWidget* parent, Completion completion);
    /// Forgets the running sign-in; its completion is never called.
    void cancel();
    /// The provider's completion URL arrived; answers whether a sign-in was waiting for it.
    bool complete(const QString& url);
    /// Whether a sign-in waits for its completion URL.
    bool running() const { return ticket_.has_value(); }
    void setOpener(Opener opener) { opener_ = std::move(opener); }

    /// The form POST of `fields` to the results' origin + `path`.
    QWebEngineHttpRequest post(const std::string& path,
                               const std::vector<std::pair<std::string, std::string>>& fields) const;

private:
    void finish(std::optional<QWebEngineHttpRequest> request);
    QWebEngineHttpRequest cancelRequest() const;

    std::optional<std::string> ticket_;
    std::string webOrigin_;
    QPointer<QWidget> parent_;
    Completion completion_;
    Opener opener_;
};

class KWGalleryWebPanel : public QObject {
    Q_OBJECT
public:
    /// Chooses where a download is saved: the proposed path in, the chosen path out (empty
    /// cancels). The default asks with a save dialog on the panel's window.
    using DownloadChooser = std::function<QString(QWidget* window, const QString& proposedPath)>;
    using Cancelled = std::function<void()>;

    /// The one panel, made on first use (a QApplication must exist).
    static KWGalleryWebPanel& shared();
    /// The panel's window while it shows content, else null. Never makes the panel.
    static QWidget* activeWindow();
    /// Whether the panel (and with it the web engine) has been made.
    static bool made();

    /// Shows a service page (terms, privacy, a gallery preview). While a sign-in page is
    /// shown it only brings the window forward.
    void openURL(const QString& url, const QString& title, const QString& explanation, QWidget* parent);
    /// Opens a photographer portal destination through a single-use portal session.
    void openPortal(const QString& destination, const std::map<std::string, std::string>& parameters,
                    const QString& title, QWidget* parent);
    /// Shows the sign-in page; `cancelled` runs when the user dismisses it.
    void signInURL(const QString& url, const QString& callback, bool renewing, QWidget* parent, Cancelled cancelled);
    /// A sign-in ended: in sign-in mode the panel closes without running `cancelled`.
    void finishAuthentication();
    /// Closes the panel (the done button, "Return to Velmor Select" and closing the window).
    void dismiss();
    void goBack();
    void reloadPage();
    void openBrowser();
    /// The provider's completion URL of social sign-in, as the instance channel hands it on.
    bool handleSocialCompletion(const QString& url);

    // The gallery commands (the parent is the active window).
    static void openAccount();
    static void applyAsPartner();
    static void signInPartner();
    static void disconnectAccount();

    /// The sign-in presenter that shows the page in this panel.
    static std::shared_ptr<KWGallerySignInPresenter> signInPresenter();

    void setDownloadChooser(DownloadChooser chooser) { downloadChooser_ = std::move(chooser); }
    void setLoadTimeLimit(int milliseconds) { loadLimitMs_ = milliseconds; }
    KWGallerySocial& social() { return social_; }

    /// The folder a download is first proposed in: "downloads" beside the gallery storage
    /// root in local test mode, the user's download folder otherwise.
    static QString downloadFolder();

    // What the window shows (tests and the application's window handling).
    QWidget* window() const;
    QWebEngineView* webView() const { return web_; }
    QWebEngineProfile* profile() const { return profile_; }
    bool presenting() const { return presenting_; }
    bool loadError() const { return loadError_; }
    bool signInMode() const { return !callback_.isEmpty(); }
    QString statusText() const;
    QString headingText() const;
    QString feedbackHeadingText() const;
    QString feedbackMessageText() const;
    QString doneTitle() const;
    QString lastDownloadPath() const { return lastDownloadPath_; }

    /// Navigation decisions of the page (the page calls them).
    bool decideNavigation(const QUrl& url, int type, bool isMainFrame, bool newWindow);
    QStringList chooseFiles(int mode, const QStringList& acceptedTypes);
    void javaScriptAlert(const QString& message);
    bool javaScriptConfirm(const QString& message);

signals:
    void downloadFinished(const QString& path, bool saved);
    void presentationChanged();

private:
    KWGalleryWebPanel();
    void build();
    void present(const QString& url, const QString& title, const QString& explanation, QWidget* parent);
    void preparePortal(const QString& title, const QString& destination, QWidget* parent);
    void portalFailed(int code);
    void loadStartPage(const QUrl& url);
    void loadRequest(const QWebEngineHttpRequest& request);
    void showForParent(QWidget* parent);
    void showFeedback(const QString& heading, const QString& message, bool error);
    void showLoadError(const QString& heading, const QString& detail, bool renew);
    void showWebContent();
    void rememberPage(const QUrl& url);
    void rememberPending();
    void setStatus(const QString& text);
    void loadingChanged(const QWebEngineLoadingInfo& info);
    void loadTimedOut();
    void downloadRequested(QWebEngineDownloadRequest* download);
    std::optional<std::string> currentCallback() const;

    QWidget* window_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    KWGalleryWebPage* page_ = nullptr;
    QWebEngineView* web_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* explanation_ = nullptr;
    QLabel* status_ = nullptr;
    KWButton* back_ = nullptr;
    KWButton* reload_ = nullptr;
    KWButton* done_ = nullptr;
    KWButton* browser_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* bottomBar_ = nullptr;
    QWidget* feedback_ = nullptr;
    QLabel* feedbackHeading_ = nullptr;
    QLabel* feedbackMessage_ = nullptr;
    KWButton* feedbackReload_ = nullptr;
    KWButton* feedbackBrowser_ = nullptr;
    KWButton* feedbackDone_ = nullptr;
    QTimer* loadTimer_ = nullptr;

    QString callback_;
    QString portalRequestID_;
    QUrl initialURL_;
    QUrl browserURL_;
    QUrl pageURL_;
    QUrl pendingPageURL_;
    std::function<void()> retryPortal_;
    Cancelled cancelled_;
    std::set<QWebEngineDownloadRequest*> downloads_;
    KWGallerySocial social_;
    QPointer<QWidget> previewOwner_;
    bool presenting_ = false;
    bool loadError_ = false;
    bool loading_ = false;
    int loadLimitMs_ = 30000;
    DownloadChooser downloadChooser_;
    QString lastDownloadPath_;
};
