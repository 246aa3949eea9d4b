/*
 * Shows service pages, the photographer portal and the sign-in page in one shared window over an
 * in-memory web profile. openURL and signInURL go through present, while openPortal first gets a
 * session from the service and then posts its code; both routes load through loadRequest, which
 * arms the time limit. decideNavigation rules on what the page wants to open, and loadingChanged
 * replaces the waiting screen with the page or an error. dismiss resets what these steps share:
 * the callback, the remembered URLs, the retry and the portal request ID that marks late answers
 * as stale. Web content must be used from the main thread.
 */
#include "gallery/service/widgets/KWGalleryWebPanel.h"

#include "gallery/prep/KWGalleryStorage.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryError.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGalleryURL.h"
#include "gallery/service/KWGalleryWeb.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWPalette.h"
#include "platform/kit/KWWebEngineGL.h"
#include "ui/KWControls.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include "platform/kit/KWPalette.h"

#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QThread>
#include <QUuid>
#include <QWebEngineCookieStore>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include <cassert>
#include <filesystem>

namespace {

// The same path that KWGalleryPortalSession demands of the service's answer; the two must change
// together.
const char* const kPortalSessionPath = "/photographer/session.php";
// The payment provider's checkout host is a deployment setting, like the service's hosts.
const char* const kCheckoutHost = "checkout.payments.example";

// The fully encoded form is needed because KWSplitURL refuses spaces and non-ASCII bytes: a space
// in a path arrives there as "%20".
std::string text(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

bool servicePage(const QUrl& url) { return url.isValid() && KWGalleryWebServiceURL(text(url)); }

bool galleryPage(const QUrl& url) { return servicePage(url) && url.path().startsWith("/g/"); }

bool portalSessionPage(const QUrl& url) { return servicePage(url) && url.path() == kPortalSessionPath; }

void requireMainThread() {
    // Web content lives on the main thread; anything else is a programming fault.
    if (QThread::currentThread() != qApp->thread()) {
        std::fputs("Present web content on the main thread.\n", stderr);
        std::abort();
    }
}

// Falls back when there is no error object as well as when its message is empty, so a dialog does
// not come up blank. The fallback is read as UTF-8.
QString messageOf(const std::optional<KWError>& error, const char* fallback) {
    if (error && !error->message.empty()) return QString::fromStdString(error->message);
    return QString::fromUtf8(fallback);
}

// The window: closing it only dismisses the panel.
class PanelWindow final : public QWidget {
public:
    std::function<void()> onClose;
    PanelWindow() : QWidget(nullptr, Qt::Window) {}

protected:
    // The event is refused because dismiss(), reached through onClose, does the hiding together
    // with the rest of the clean-up. Without onClose the window would stay open.
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (onClose) onClose();
    }
};

}  // namespace

// The page routes every decision to the panel.
class KWGalleryWebPage final : public QWebEnginePage {
public:
    KWGalleryWebPage(QWebEngineProfile* profile, KWGalleryWebPanel* panel) : QWebEnginePage(profile, panel), panel_(panel) {}

protected:
    // Returning false stops the navigation. newWindow is false here because requests for a new
    // window arrive through newWindowRequested instead.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        return panel_->decideNavigation(url, int(type), isMainFrame, false);
    }
    // An empty list tells the page that nothing was chosen. The previously selected names are not
    // passed on.
    QStringList chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList& accepted) override {
        return panel_->chooseFiles(int(mode), accepted);
    }
    void javaScriptAlert(const QUrl&, const QString& message) override { panel_->javaScriptAlert(message); }
    bool javaScriptConfirm(const QUrl&, const QString& message) override { return panel_->javaScriptConfirm(message); }

private:
    KWGalleryWebPanel* panel_;
};

// --- social sign-in -------------------------------------------------------------------------

KWGallerySocial::KWGallerySocial() : opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}
KWGallerySocial::~KWGallerySocial() = default;

// webOrigin_ must be set before this is called; startURL does so ahead of its first request.
// KWGalleryFormBody escapes the values, so any text may be passed as a field.
QWebEngineHttpRequest KWGallerySocial::post(const std::string& path,
                                            const std::vector<std::pair<std::string, std::string>>& fields) const {
    QWebEngineHttpRequest request(QUrl(QString::fromStdString(webOrigin_ + path)), QWebEngineHttpRequest::Post);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setPostData(QByteArray::fromStdString(KWGalleryFormBody(fields)));
    return request;
}

// Reads ticket_, so it has to run before finish() clears it. Written as the argument of finish(),
// it does.
QWebEngineHttpRequest KWGallerySocial::cancelRequest() const {
    return post("/oauth/social/cancel", {{"ticket", ticket_.value_or("")}});
}

// Starts one social sign-in and reports its end through `completion`: with nothing for a URL that
// is no launch, with a cancel request when the provider cannot be shown. Once the browser has
// opened, the completion waits for complete() and is dropped if cancel() comes first. It may run
// before this method returns, so the caller must have its own state ready.
void KWGallerySocial::startURL(const QString& url, QWidget* parent, Completion completion) {
    if (QThread::currentThread() != qApp->thread()) {
        std::fputs("Authentication UI must use the main thread.\n", stderr);
        std::abort();
    }
    const std::string launchURL = url.toStdString();
    std::optional<std::map<std::string, std::string>> launch = KWGallerySocialLaunch(launchURL);
    if (!launch) {
        completion(std::nullopt);
        return;
    }
    // Drops an earlier sign-in without calling its completion. It comes after the launch check, so
    // a wrong URL leaves a waiting sign-in untouched.
    cancel();
    ticket_ = (*launch)["ticket"];
    parent_ = parent;
    completion_ = std::move(completion);
    // The finish and cancel requests go to the host that issued the launch, or to the loopback
    // origin in local mode. Dereferencing the split is valid because KWGallerySocialLaunch has
    // already split the same text.
    if (KWGalleryLocalMode()) webOrigin_ = KWGalleryServiceOrigin().value_or("");
    else webOrigin_ = "https://" + KWSplitURL(launchURL)->host;

    if (KWSplitURL(launchURL)->path == "/oauth/social/native") {
        // There is no native provider sheet on this system: the service hears at once that
        // it cannot run and offers the browser route.
        finish(cancelRequest());
        return;
    }
    // The provider runs in the user's own browser (its cookies are the user's); its
    // completion URL reaches this instance through the desktop entry of the scheme.
    if (!opener_ || !opener_(QUrl(url))) finish(cancelRequest());
}

// False means that no sign-in is waiting and the URL was not used. A waiting sign-in is ended by
// whatever URL arrives: one that matches the ticket leads to the finish request, any other to the
// cancel request.
bool KWGallerySocial::complete(const QString& url) {
    if (!ticket_) return false;
    if (KWGallerySocialCallback(url.toStdString(), *ticket_)) {
        // The ticket passed the opaque-token check in startURL, so it goes into the query without
        // escaping. The request is built before finish() clears the ticket.
        QWebEngineHttpRequest request(
            QUrl(QString::fromStdString(webOrigin_ + "/oauth/social/finish?ticket=" + *ticket_)));
        finish(request);
    } else {
        finish(cancelRequest());
    }
    return true;
}

// Ends the sign-in silently: the completion is not called and the service gets no cancel request
// from here.
void KWGallerySocial::cancel() {
    completion_ = nullptr;
    ticket_.reset();
}

// The members are cleared before the completion runs, so a completion that starts another sign-in
// does not have its new ticket wiped afterwards. The explicit nullptr matters because a moved-from
// std::function has an unspecified state.
void KWGallerySocial::finish(std::optional<QWebEngineHttpRequest> request) {
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    ticket_.reset();
    if (completion) completion(std::move(request));
}

// --- the panel ------------------------------------------------------------------------------

namespace {
// The shared panel once made; the queries read it without making one, because making it
// starts the web engine (its processes, its OpenGL context), which a launch must not pay for.
KWGalleryWebPanel* g_panel = nullptr;
}  // namespace

// Made on first use and kept until the process ends, so callbacks may hold its plain pointer. The
// first call builds the window and the web engine objects.
KWGalleryWebPanel& KWGalleryWebPanel::shared() {
    if (g_panel == nullptr) g_panel = new KWGalleryWebPanel();
    return *g_panel;
}

// Null before the panel is first made and while it is dismissed; asking does not create it.
QWidget* KWGalleryWebPanel::activeWindow() {
    if (g_panel == nullptr) return nullptr;
    return g_panel->presenting_ ? g_panel->window_ : nullptr;
}

bool KWGalleryWebPanel::made() { return g_panel != nullptr; }

KWGalleryWebPanel::KWGalleryWebPanel() : QObject(nullptr) {
    // The chooser returns an empty string when the user cancels, which downloadRequested treats as
    // a cancelled download.
    downloadChooser_ = [](QWidget* window, const QString& proposed) {
        return QFileDialog::getSaveFileName(window, QString(), proposed);
    };
    build();
}

QWidget* KWGalleryWebPanel::window() const { return window_; }

// Runs once, from the constructor. The widgets made here are reused for each presentation; later
// methods change their texts, visibility and shortcuts but do not rebuild them.
void KWGalleryWebPanel::build() {
    auto* window = new PanelWindow();
    window->onClose = [this] { dismiss(); };
    window_ = window;
    window_->setWindowTitle(QString::fromUtf8("Velmor Select \xE2\x80\x94 Velmor Gallery"));
    window_->resize(1280, 900);
    window_->setAutoFillBackground(true);
    // The panel is a window of its own: without its own appearance its labels took the
    // application palette's dark text onto the black background.
    KWSetAppearance(window_, KWAppearance::dark);
    // Taken from the window after KWSetAppearance, so the background is the one role changed here
    // and the text colours stay as they were set.
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, Qt::black);
    window_->setPalette(palette);

    KWEnsureWebEngineGL();
    // Off the record: cookies and storage live in memory and vanish with the process.
    profile_ = new QWebEngineProfile(this);
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // Appended to the engine's own user agent, so sites still recognise the browser engine behind
    // the panel.
    profile_->setHttpUserAgent(profile_->httpUserAgent() + " " + QString::fromStdString(KWGalleryWebApplicationName()));
    connect(profile_, &QWebEngineProfile::downloadRequested, this, &KWGalleryWebPanel::downloadRequested);

    page_ = new KWGalleryWebPage(profile_, this);
    page_->setBackgroundColor(Qt::black);
    web_ = new QWebEngineView(window_);
    web_->setPage(page_);
    connect(page_, &QWebEnginePage::loadingChanged, this, &KWGalleryWebPanel::loadingChanged);
    // The request is given no page of its own, so no second window appears. It is judged as a
    // clicked link in the main frame, with newWindow set so that decideNavigation leaves the
    // loading to this handler.
    connect(page_, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        // A page that asks for a new window is shown in the panel itself.
        if (decideNavigation(request.requestedUrl(), QWebEnginePage::NavigationTypeLinkClicked, true, true))
            loadStartPage(request.requestedUrl());
    });
    // A renderer that ends normally, or while the panel is dismissed, is no error to show.
    connect(page_, &QWebEnginePage::renderProcessTerminated, this, [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
        if (presenting_ && status != QWebEnginePage::NormalTerminationStatus)
            showLoadError("Velmor Gallery stopped loading", "Reload to reopen the page, or open it in your browser.", false);
    });

    heading_ = new QLabel(window_);
    QFont headingFont = heading_->font();
    headingFont.setPointSizeF(21 * 0.75);
    headingFont.setWeight(QFont::DemiBold);
    heading_->setFont(headingFont);
    explanation_ = new QLabel(window_);
    explanation_->setWordWrap(true);
    explanation_->setForegroundRole(QPalette::PlaceholderText);
    status_ = new QLabel(window_);
    status_->setForegroundRole(QPalette::PlaceholderText);
    // Ignored lets the label be narrower than its text, so a long status message cannot widen the
    // window; the stretch in the bar gives it the space that is left.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    back_ = new KWButton("Back", window_);
    reload_ = new KWButton("Reload", window_);
    browser_ = new KWButton("Open in Browser", window_);
    done_ = new KWButton(QString::fromUtf8("Done \xE2\x80\x94 Back to Gallery"), window_);
    done_->setDefault(true);
    // Escape belongs to one button at a time. showFeedback moves it to feedbackDone_ on an error
    // and showWebContent moves it back, because Qt treats a shortcut held by two active buttons as
    // ambiguous and clicks neither.
    done_->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(back_, &QPushButton::clicked, this, &KWGalleryWebPanel::goBack);
    connect(reload_, &QPushButton::clicked, this, &KWGalleryWebPanel::reloadPage);
    connect(browser_, &QPushButton::clicked, this, &KWGalleryWebPanel::openBrowser);
    connect(done_, &QPushButton::clicked, this, &KWGalleryWebPanel::dismiss);

    // The screen shown in place of the web view while a page loads or after it failed. Its three
    // buttons are visible on errors and call the same methods as their counterparts in the bottom
    // bar.
    feedback_ = new QWidget(window_);
    feedbackHeading_ = new QLabel(feedback_);
    QFont feedbackFont = feedbackHeading_->font();
    feedbackFont.setPointSizeF(24 * 0.75);
    feedbackFont.setWeight(QFont::DemiBold);
    feedbackHeading_->setFont(feedbackFont);
    feedbackHeading_->setAlignment(Qt::AlignCenter);
    feedbackMessage_ = new QLabel(feedback_);
    feedbackMessage_->setWordWrap(true);
    feedbackMessage_->setAlignment(Qt::AlignCenter);
    feedbackMessage_->setFixedWidth(460);
    feedbackMessage_->setForegroundRole(QPalette::PlaceholderText);
    feedbackReload_ = new KWButton("Reload", feedback_);
    feedbackBrowser_ = new KWButton("Open in Browser", feedback_);
    feedbackDone_ = new KWButton("Return to Velmor Select", feedback_);
    connect(feedbackReload_, &QPushButton::clicked, this, &KWGalleryWebPanel::reloadPage);
    connect(feedbackBrowser_, &QPushButton::clicked, this, &KWGalleryWebPanel::openBrowser);
    connect(feedbackDone_, &QPushButton::clicked, this, &KWGalleryWebPanel::dismiss);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(12);
    actions->addStretch();
    actions->addWidget(feedbackReload_);
    actions->addWidget(feedbackBrowser_);
    actions->addWidget(feedbackDone_);
    actions->addStretch();
    auto* feedbackLayout = new QVBoxLayout(feedback_);
    feedbackLayout->setSpacing(16);
    feedbackLayout->addStretch();
    feedbackLayout->addWidget(feedbackHeading_, 0, Qt::AlignHCenter);
    feedbackLayout->addWidget(feedbackMessage_, 0, Qt::AlignHCenter);
    feedbackLayout->addLayout(actions);
    feedbackLayout->addStretch();

    // One of the two is visible at a time; the web view stays in the stack and goes on loading
    // behind the feedback screen.
    stack_ = new QStackedWidget(window_);
    stack_->addWidget(web_);
    stack_->addWidget(feedback_);

    bottomBar_ = new QWidget(window_);
    auto* bar = new QHBoxLayout(bottomBar_);
    bar->setContentsMargins(20, 0, 20, 0);
    bar->setSpacing(8);
    bar->addWidget(back_);
    bar->addWidget(reload_);
    bar->addWidget(browser_);
    bar->addSpacing(8);
    bar->addWidget(status_, 1);
    bar->addSpacing(12);
    bar->addWidget(done_);

    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 18, 0, 16);
    layout->setSpacing(0);
    auto* headingRow = new QVBoxLayout();
    headingRow->setContentsMargins(24, 0, 24, 0);
    headingRow->setSpacing(6);
    headingRow->addWidget(heading_);
    headingRow->addWidget(explanation_);
    layout->addLayout(headingRow);
    layout->addSpacing(16);
    layout->addWidget(stack_, 1);
    layout->addSpacing(12);
    layout->addWidget(bottomBar_);

    // One timer serves the page loads: loadRequest restarts it, and it fires once if no end of the
    // load has stopped it.
    loadTimer_ = new QTimer(this);
    loadTimer_->setSingleShot(true);
    connect(loadTimer_, &QTimer::timeout, this, &KWGalleryWebPanel::loadTimedOut);
}

// Nothing outside a sign-in, so KWGalleryWebAllowedURL then has no loopback address to admit.
std::optional<std::string> KWGalleryWebPanel::currentCallback() const {
    if (callback_.isEmpty()) return std::nullopt;
    return callback_.toStdString();
}

QString KWGalleryWebPanel::statusText() const { return status_->text(); }
QString KWGalleryWebPanel::headingText() const { return heading_->text(); }
QString KWGalleryWebPanel::feedbackHeadingText() const { return feedbackHeading_->text(); }
QString KWGalleryWebPanel::feedbackMessageText() const { return feedbackMessage_->text(); }
QString KWGalleryWebPanel::doneTitle() const { return done_->text(); }

void KWGalleryWebPanel::setStatus(const QString& value) { status_->setText(value); }

// In local mode the folder lies beside the storage root: a root of "/tmp/run/store" gives
// "/tmp/run/downloads". A failure to create it is ignored and the path is returned all the same.
// Without a root, or outside local mode, the user's download folder is used.
QString KWGalleryWebPanel::downloadFolder() {
    if (KWGalleryLocalMode()) {
        if (std::optional<std::string> root = KWGalleryStorage::root()) {
            std::filesystem::path folder = std::filesystem::path(*root).parent_path() / "downloads";
            std::error_code ignored;
            std::filesystem::create_directories(folder, ignored);
            return QString::fromStdString(folder.string());
        }
    }
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

// --- opening --------------------------------------------------------------------------------

void KWGalleryWebPanel::openURL(const QString& url, const QString& title, const QString& explanation, QWidget* parent) {
    requireMainThread();
    // A waiting sign-in is not replaced: the request is dropped and the window brought to the
    // front.
    if (signInMode()) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    cancelled_ = nullptr;
    // Without its ID, a portal answer still on its way finds no match and is ignored, so it cannot
    // replace the page opened here.
    portalRequestID_.clear();
    retryPortal_ = nullptr;
    done_->setText(parent ? QString::fromUtf8("Done \xE2\x80\x94 Back to Velmor Select") : QString("Done"));
    present(QString::fromStdString(KWGalleryPageEntryURL(url.toStdString())), title, explanation, parent);
}

void KWGalleryWebPanel::signInURL(const QString& url, const QString& callback, bool renewing, QWidget* parent,
                                  Cancelled cancelled) {
    requireMainThread();
    // Set before present(), which checks the URL against the current callback. portalRequestID_ is
    // left alone because openPortal may be what started this sign-in and still waits for the
    // result.
    callback_ = callback;
    cancelled_ = std::move(cancelled);
    done_->setText("Cancel Sign-in");
    // With no portal retry left, Reload during the sign-in goes back to the sign-in page through
    // initialURL_.
    retryPortal_ = nullptr;
    if (renewing) {
        present(url, "Reconnect to Velmor Gallery",
                "Review the updated permissions to manage your galleries and print sales. After you connect, Velmor "
                "Select returns to your gallery automatically.",
                parent);
    } else {
        present(url, "Sign In to Velmor Gallery",
                "Sign in with your Velmor Gallery partner account to set your own print prices and earn from sales. "
                "Velmor Select returns to your gallery automatically.",
                parent);
    }
}

void KWGalleryWebPanel::present(const QString& url, const QString& title, const QString& explanation, QWidget* parent) {
    requireMainThread();
    const QUrl target(url);
    // A refused URL leaves the screen as it is; nothing is loaded or shown.
    if (!KWGalleryWebAllowedURL(text(target), currentCallback())) return;
    social_.cancel();
    reload_->setEnabled(true);
    reload_->setText("Reload");
    heading_->setText(title);
    explanation_->setText(explanation);
    setStatus(QString::fromUtf8("Loading\xE2\x80\xA6"));
    back_->setEnabled(false);
    // Must be set before showForParent, which looks at this URL to choose between a free window
    // and a sheet.
    initialURL_ = target;
    pendingPageURL_.clear();
    pageURL_.clear();
    // Set before showFeedback, which enables the browser buttons according to it. A page outside
    // the service leaves it invalid.
    browserURL_ = servicePage(target) ? target : QUrl();
    presenting_ = true;
    page_->triggerAction(QWebEnginePage::Stop);
    showFeedback("Opening Velmor Gallery", "Waiting for the page to load.", false);
    // Loading begins behind the waiting screen; loadingChanged brings the web view forward once
    // there is a result.
    loadStartPage(initialURL_);
    showForParent(parent);
    emit presentationChanged();
}

// Puts the panel into the portal's waiting state without loading anything. It runs when a portal
// is opened, again before the session page loads, and on failure, so it leaves portalRequestID_
// and retryPortal_ alone.
void KWGalleryWebPanel::preparePortal(const QString& title, const QString& destination, QWidget* parent) {
    page_->triggerAction(QWebEnginePage::Stop);
    loadTimer_->stop();
    social_.cancel();
    initialURL_.clear();
    pendingPageURL_.clear();
    pageURL_.clear();
    back_->setEnabled(false);
    // Off for the moment; showFeedback at the end turns it on again if the destination's URL is
    // valid.
    browser_->setEnabled(false);
    reload_->setEnabled(true);
    reload_->setText("Reload");
    done_->setText(parent ? QString::fromUtf8("Done \xE2\x80\x94 Back to Velmor Select") : QString("Done"));
    heading_->setText(title);
    KWGalleryPortalDestination row =
        KWGalleryPortalDestinationFor(destination.toStdString(), KWGalleryAccount::shared().hasPartnerSession());
    explanation_->setText(QString::fromStdString(row.explanation));
    browserURL_ = QUrl(QString::fromStdString(row.browserURL));
    presenting_ = true;
    showFeedback("Opening Velmor Gallery", "Connecting to your photographer account.", false);
}

// Opens a portal page in three steps: make sure there is a session, ask the service for a portal
// session off the main thread, then post the returned code to the session page. The later steps
// first compare the request ID, as the panel may have been dismissed or used for something else
// meanwhile.
void KWGalleryWebPanel::openPortal(const QString& destination, const std::map<std::string, std::string>& parameters,
                                   const QString& title, QWidget* parent) {
    requireMainThread();
    if (signInMode()) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    const QString requestID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    portalRequestID_ = requestID;
    // The parent may be destroyed while the service is being asked; the QPointer then reads as
    // null in the lambdas below.
    QPointer<QWidget> owner(parent);
    preparePortal(title, destination, parent);
    // Keeps the arguments so that Reload can repeat the whole exchange, which gives a new session
    // instead of a second use of the old code.
    retryPortal_ = [this, destination, parameters, title, owner] { openPortal(destination, parameters, title, owner); };
    showForParent(parent);
    emit presentationChanged();

    KWGalleryAccount& account = KWGalleryAccount::shared();
    auto connected = [this, requestID, destination, parameters, title, owner](std::optional<KWError> error) {
        if (portalRequestID_ != requestID) return;
        // Code 3072 closes the panel without an error screen; signInPartner likewise ends silently
        // on it.
        if (error && error->code == 3072) {
            dismiss();
            return;
        }
        if (error) {
            portalFailed(error->code);
            return;
        }
        nlohmann::json body = nlohmann::json::object();
        for (const auto& [name, value] : parameters) body[name] = value;
        // Written after the parameters, so a parameter that happens to be named "destination"
        // cannot override the real one.
        body["destination"] = destination.toStdString();
        const std::string key = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        // request() hands its result back directly, so it runs on a background queue to keep the
        // window responsive. The result returns through post_to_main because the panel's state and
        // widgets belong to the main thread.
        kw::global_queue(kw::QualityOfService::userInitiated).addOperation([this, requestID, body, key, title, destination, owner] {
            KWResult<nlohmann::json> answer =
                KWGalleryAccount::shared().request("POST", "/me/portal-session", body, std::nullopt, key);
            // Holds the service's error code, or 0 when an answer came but is not a valid portal
            // session; portalFailed shows its general message for 0.
            std::optional<int> failure;
            std::optional<std::pair<std::string, std::string>> session;
            if (!answer) failure = int(answer.error().code);
            else if (!(session = KWGalleryPortalSession(*answer))) failure = 0;
            kw::post_to_main([this, requestID, failure, session, title, destination, owner] {
                // Checked a second time because the user may have closed the panel or opened
                // another page during the request.
                if (portalRequestID_ != requestID) return;
                if (failure || !session) {
                    portalFailed(failure.value_or(0));
                    return;
                }
                // A sign-in in between replaces the heading, the explanation and the remembered
                // URLs, so they are set again for the portal.
                preparePortal(title, destination, owner);
                // The single-use code goes in the body only, never into a URL or history.
                QWebEngineHttpRequest request(QUrl(QString::fromStdString(session->first)), QWebEngineHttpRequest::Post);
                request.setHeader("Content-Type", "application/x-www-form-urlencoded");
                request.setHeader("Cache-Control", "no-cache");
                // The code passed the opaque-token check in KWGalleryPortalSession, whose
                // characters need no escaping in a form body.
                request.setPostData(QByteArray::fromStdString("code=" + session->second));
                loadRequest(request);
            });
        });
    };
    // These two destinations open without a partner account and are content with a device session.
    // The others, and these two once a partner session exists, go through the partner connection.
    if ((destination == "galleries" || destination == "partner") && !account.hasPartnerSession())
        account.ensureDeviceSession(connected);
    else
        account.connectFromWindow(static_cast<KWGalleryWindow>(parent), connected);
}

// The empty destination selects the default page, so "Open in Browser" leads to the photographer's
// start page. Code 61 gets the text and button for reconnecting; other codes, 0 among them, get
// the general message.
void KWGalleryWebPanel::portalFailed(int code) {
    preparePortal(heading_->text(), QString(), nullptr);
    if (code == 61) {
        showLoadError("Reconnect to Velmor Gallery",
                      "Approve the updated permissions to open your account in Velmor Select.", true);
    } else {
        showLoadError("Could not open the photographer portal",
                      "Check your connection, then reload or sign in through your browser.", false);
    }
}

// Closes the page at the end of a sign-in. cancelled_ is dropped first, or dismiss() would report
// a cancel by the user. The request ID is carried over dismiss(), since openPortal's callback may
// still be waiting and would otherwise take its own result for stale.
void KWGalleryWebPanel::finishAuthentication() {
    if (!signInMode()) return;
    cancelled_ = nullptr;
    const QString keep = portalRequestID_;
    dismiss();
    portalRequestID_ = keep;
}

// --- loading --------------------------------------------------------------------------------

void KWGalleryWebPanel::loadStartPage(const QUrl& url) {
    QWebEngineHttpRequest request(url);
    // Asks caches on the way to check with the server before they answer, so a reload does not
    // bring back a stale page.
    request.setHeader("Cache-Control", "no-cache");
    loadRequest(request);
}

// The one place that calls load(). The flag and the timer are set first, so the limit covers the
// request from its start.
void KWGalleryWebPanel::loadRequest(const QWebEngineHttpRequest& request) {
    loading_ = true;
    loadTimer_->start(loadLimitMs_);
    page_->load(request);
}

void KWGalleryWebPanel::loadTimedOut() {
    if (!presenting_ || !loading_) return;
    page_->triggerAction(QWebEnginePage::Stop);
    // The stop reaches loadingChanged as a stopped load, which changes nothing on screen, so the
    // error shown below stays.
    loading_ = false;
    if (!signInMode()) rememberPending();
    showLoadError("Could not load Velmor Gallery",
                  "Check your internet connection, then reload or open the page in your browser.", false);
}

// Turns the engine's load events into what the panel shows. A start arms the timer, a stop changes
// no screen, and a success or failure ends in the page or an error. Events that arrive after
// dismiss() are ignored.
void KWGalleryWebPanel::loadingChanged(const QWebEngineLoadingInfo& info) {
    if (!presenting_) return;
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        loading_ = true;
        // Navigations begun by the page itself do not pass through loadRequest and get their time
        // limit here. A running timer is not restarted, so further starts do not prolong a load.
        if (!loadTimer_->isActive()) loadTimer_->start(loadLimitMs_);
        return;
    }
    if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus) {
        loading_ = false;
        loadTimer_->stop();
        return;
    }
    loading_ = false;
    loadTimer_->stop();
    const QUrl url = info.url();
    // The session page was reached by a post with a single-use code, so its failures are handled
    // apart and its URL is not remembered for Reload.
    const bool portal = retryPortal_ && url.path() == kPortalSessionPath;
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            const int status = info.errorCode();
            if (portal && status >= 400) {
                showLoadError("Could not open the photographer portal",
                              "Reload to start a new secure session, or sign in through your browser.", false);
                return;
            }
            // A 404 under "/g/" is left to the service's own page, which is shown as content. The
            // same holds for other statuses below 500, such as 403, unless they come from the
            // portal session page.
            if (status == 404 && !galleryPage(url)) {
                rememberPending();
                showLoadError("Velmor Gallery could not find this page",
                              "Reload to try again, or open the page in your browser.", false);
                return;
            }
            if (status >= 500) {
                // Remembers the page that failed, so that Reload and "Open in Browser" go there
                // and not to the page shown before it.
                rememberPending();
                showLoadError("Velmor Gallery is temporarily unavailable",
                              "Reload in a moment, or check whether the page opens in your browser.", false);
                return;
            }
        } else {
            // A navigation this panel refused or replaced is no failure of the page.
            if (info.errorCode() == -3 || info.errorDomain() == QWebEngineLoadingInfo::NoErrorDomain) return;
            if (!signInMode()) rememberPending();
            showLoadError("Could not load Velmor Gallery",
                          "Check your internet connection, then reload or open the page in your browser.", false);
            return;
        }
    }
    // An error on screen stays until the user acts, even if an event of an earlier load comes in,
    // for example after decideNavigation has refused a redirect. Reloading clears loadError_ and
    // so lets the next result through.
    if (loadError_ && !stack_->isHidden() && stack_->currentWidget() == feedback_ && feedbackReload_->isVisible())
        return;
    if (!signInMode()) rememberPage(page_->url());
    showWebContent();
    back_->setEnabled(page_->history()->canGoBack());
    setStatus(signInMode() ? QString("Connect Velmor Select after you sign in.") : QString());
}

// Decides whether the engine may go to `url`. Mail links, the checkout page and social sign-in are
// handed elsewhere first and answer false; then the allowed list is asked. What remains is
// refused, with an error screen for a redirect and a status line otherwise.
bool KWGalleryWebPanel::decideNavigation(const QUrl& url, int type, bool isMainFrame, bool newWindow) {
    const std::string target = text(url);
    // Any type but a submitted form counts as a GET. A form's body would be lost if its URL were
    // opened elsewhere or loaded again, so such navigations are neither handed over nor
    // remembered.
    const bool get = type != QWebEnginePage::NavigationTypeFormSubmitted;
    if (url.scheme().compare("mailto", Qt::CaseInsensitive) == 0 && !signInMode()) {
        QDesktopServices::openUrl(url);
        setStatus("Opened formatted email in your e-mail app.");
        return false;
    }
    // The host must match exactly over https, with no port written and no user information. Frames
    // inside a page do not open the browser.
    if (get && !signInMode() && url.scheme() == "https" && url.port() == -1 && url.userInfo().isEmpty() &&
        url.host() == kCheckoutHost && (isMainFrame || newWindow)) {
        QDesktopServices::openUrl(url);
        setStatus("Continue the secure payment in your browser.");
        return false;
    }
    if (isMainFrame && get && KWGallerySocialLaunch(target)) {
        // The buttons are set before startURL because the completion may run inside it, as on the
        // native path; set afterwards, they would stay disabled.
        setStatus("Complete sign-in in the secure system window. Your gallery is saved.");
        back_->setEnabled(false);
        reload_->setEnabled(false);
        social_.startURL(url.toString(QUrl::FullyEncoded), window_, [this](std::optional<QWebEngineHttpRequest> request) {
            reload_->setEnabled(true);
            back_->setEnabled(page_->history()->canGoBack());
            if (request) {
                setStatus(QString::fromUtf8("Returning to your gallery\xE2\x80\xA6"));
                loadRequest(*request);
            } else {
                setStatus("Sign-in could not start. Click Back and try again.");
            }
        });
        return false;
    }
    if (KWGalleryWebAllowedURL(target, currentCallback())) {
        if (newWindow) return true;  // the caller loads it in this view
        if (isMainFrame) {
            // Remembers the page on its way, so that a failure can point Reload at it. Frames
            // leave the value alone, as they do not change which page the panel shows.
            if (get && servicePage(url)) pendingPageURL_ = url;
            else pendingPageURL_.clear();
        }
        return true;
    }
    // A refused redirect leaves the load without a page, so an error replaces the waiting screen.
    // After a refused link the current page is still there and a status line is enough.
    if (isMainFrame && type == QWebEnginePage::NavigationTypeRedirect && presenting_) {
        showLoadError("Could not open Velmor Gallery",
                      "Reload to start again from Velmor Gallery, or open the page in your browser.", false);
        return false;
    }
    setStatus("This link is outside your gallery service.");
    return false;
}

// --- feedback -------------------------------------------------------------------------------

void KWGalleryWebPanel::showFeedback(const QString& heading, const QString& message, bool error) {
    // Read by loadingChanged, which keeps an error on screen, and by the download messages, which
    // stay silent while one is shown.
    loadError_ = error;
    feedbackHeading_->setText(heading);
    feedbackMessage_->setText(message);
    stack_->setCurrentWidget(feedback_);
    // An error brings its own buttons, so the bar with the same actions is hidden.
    bottomBar_->setVisible(!error);
    setStatus(QString());
    browser_->setEnabled(browserURL_.isValid());
    feedbackBrowser_->setEnabled(browserURL_.isValid());
    feedbackReload_->setVisible(error);
    feedbackBrowser_->setVisible(error);
    feedbackDone_->setVisible(error);
    if (error) {
        // Escape is taken from one button before the other gets it, so the two do not hold it
        // together.
        done_->setShortcut(QKeySequence());
        feedbackReload_->setDefault(true);
        feedbackDone_->setShortcut(QKeySequence(Qt::Key_Escape));
        // Works because the button was made visible above; a hidden widget cannot take the focus.
        feedbackReload_->setFocus();
        // Screen readers hear the failure at once, as an alert.
        feedback_->setAccessibleName(QString("%1. %2").arg(heading, message));
        QAccessibleEvent event(feedback_, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    } else {
        feedbackDone_->setShortcut(QKeySequence());
        done_->setShortcut(QKeySequence(Qt::Key_Escape));
    }
}

// `renew` changes the button's caption alone; a click still goes to reloadPage(). The extra
// sentence is added when the panel is a sheet that blocks its parent, where the user may wonder
// how to get back.
void KWGalleryWebPanel::showLoadError(const QString& heading, const QString& detail, bool renew) {
    feedbackReload_->setText(renew ? QString::fromUtf8("Reconnect\xE2\x80\xA6") : QString("Reload"));
    QString message = detail;
    if (window_->windowModality() == Qt::WindowModal) message += " You can return to your work in Velmor Select.";
    showFeedback(heading, message, true);
}

// Undoes what showFeedback changed for an error: the bottom bar returns and Escape goes back to
// its Done button.
void KWGalleryWebPanel::showWebContent() {
    loadError_ = false;
    stack_->setCurrentWidget(web_);
    bottomBar_->setVisible(true);
    feedbackDone_->setShortcut(QKeySequence());
    done_->setShortcut(QKeySequence(Qt::Key_Escape));
    browser_->setEnabled(browserURL_.isValid());
}

void KWGalleryWebPanel::rememberPage(const QUrl& url) {
    // The portal session page carries a single-use code: it is never reloaded or reopened.
    if (!servicePage(url) || url.path() == kPortalSessionPath) return;
    pageURL_ = url;
    browserURL_ = url;
}

// Does nothing during a sign-in or when no page is on its way, so the page remembered earlier
// remains the target for Reload.
void KWGalleryWebPanel::rememberPending() {
    if (!signInMode() && pendingPageURL_.isValid()) rememberPage(pendingPageURL_);
}

// --- actions --------------------------------------------------------------------------------

void KWGalleryWebPanel::reloadPage() {
    // The last remembered page comes first, then a new portal session, then the URL first opened.
    // preparePortal clears pageURL_, so the portal retry is used until one of the portal's
    // ordinary pages has loaded.
    if (!signInMode() && pageURL_.isValid()) {
        showFeedback("Opening Velmor Gallery", "Waiting for the page to load.", false);
        loadStartPage(pageURL_);
    } else if (retryPortal_) {
        // Called through a copy, because openPortal assigns a new function to retryPortal_ and
        // would destroy the one that is running.
        std::function<void()> retry = retryPortal_;
        retry();
    } else if (initialURL_.isValid()) {
        showFeedback("Opening Velmor Gallery", "Waiting for the page to load.", false);
        loadStartPage(initialURL_);
    }
}

void KWGalleryWebPanel::goBack() {
    if (page_->history()->canGoBack()) page_->triggerAction(QWebEnginePage::Back);
}

void KWGalleryWebPanel::openBrowser() {
    // Checked again at the click: the session page is of no use in the browser, which does not
    // have its posted code.
    if (servicePage(browserURL_) && !portalSessionPage(browserURL_)) QDesktopServices::openUrl(browserURL_);
}

// Ends the presentation and returns the panel to its idle state; the window and the web view are
// kept for the next use. It serves the close box, the Done buttons, a finished sign-in and signing
// out, and may be called when nothing is shown.
void KWGalleryWebPanel::dismiss() {
    social_.cancel();
    // Taken out now but called last, when the state is cleared and the window hidden, so a
    // callback that opens the panel again does not have its work undone.
    Cancelled cancelled = std::move(cancelled_);
    cancelled_ = nullptr;
    callback_.clear();
    retryPortal_ = nullptr;
    portalRequestID_.clear();
    // Cleared before the load is stopped, so the events that follow the stop are ignored.
    presenting_ = false;
    loading_ = false;
    loadTimer_->stop();
    initialURL_.clear();
    browserURL_.clear();
    pendingPageURL_.clear();
    pageURL_.clear();
    page_->triggerAction(QWebEnginePage::Stop);
    window_->hide();
    // Comes after hide() because Qt does not apply a change of modality to a visible window.
    window_->setWindowModality(Qt::NonModal);
    if (window_->windowHandle()) window_->windowHandle()->setTransientParent(nullptr);
    // Set for a gallery preview alone; its owner was not blocked and may have gone behind other
    // windows by now.
    if (previewOwner_ && previewOwner_->isVisible()) {
        previewOwner_->raise();
        previewOwner_->activateWindow();
    }
    emit presentationChanged();
    if (cancelled) cancelled();
}

// The return value tells the caller whether a sign-in was waiting for this URL.
bool KWGalleryWebPanel::handleSocialCompletion(const QString& url) { return social_.complete(url); }

void KWGalleryWebPanel::showForParent(QWidget* parent) {
    // A window already on screen keeps its size, its place and its relation to its parent, even if
    // another parent is given.
    if (window_->isVisible()) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    // Prefers the parent's screen, then the active window's, then the primary one, so the panel
    // opens where the user is working.
    QScreen* screen = parent ? parent->screen() : nullptr;
    if (!screen && QApplication::activeWindow()) screen = QApplication::activeWindow()->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry().adjusted(16, 16, -16, -16) : QRect(0, 0, 1280, 930);
    // Kept 16 pixels inside the usable area: 1366 by 768 leaves 1334 by 736, so the window becomes
    // 1280 by 736. The minimum is capped in the same way, as it would otherwise force the window
    // off a small screen.
    QSize size(std::min(1280, area.width()), std::min(930, area.height()));
    window_->setMinimumSize(std::min(700, area.width()), std::min(480, area.height()));
    window_->resize(size);
    window_->move(area.center() - QPoint(size.width() / 2, size.height() / 2));

    // A client gallery opens as a free window, so the user can go on working in the parent; other
    // pages block it when there is one.
    const bool preview = !signInMode() && galleryPage(initialURL_);
    previewOwner_ = nullptr;
    QWidget* parentWindow = parent ? parent->window() : nullptr;
    // The window is never a child of its parent (a closed parent must not take the one
    // panel with it): a sheet is a transient window that keeps its parent waiting.
    window_->winId();
    // The panel's own window can be passed as parent when a command starts while it is active; a
    // window cannot be its own transient parent.
    if (preview || !parentWindow || parentWindow == window_) {
        if (preview) previewOwner_ = parentWindow;
        window_->windowHandle()->setTransientParent(nullptr);
        window_->setWindowModality(Qt::NonModal);
    } else {
        // winId() makes sure that the native window exists; before that, windowHandle() may be
        // null.
        parentWindow->winId();
        window_->windowHandle()->setTransientParent(parentWindow->windowHandle());
        window_->setWindowModality(Qt::WindowModal);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// --- downloads, choosers, script panels -------------------------------------------------------

void KWGalleryWebPanel::downloadRequested(QWebEngineDownloadRequest* download) {
    // The navigation turned into a download, so its URL must not be remembered as a page to
    // reload.
    pendingPageURL_.clear();
    // Checked without the callback, so a download from the loopback address is refused even during
    // a sign-in.
    if (!KWGalleryWebAllowedURL(text(download->url()), std::nullopt)) {
        download->cancel();
        return;
    }
    // Reduces the suggested name to its last part, so "a/b.zip" is proposed as "b.zip" in the
    // download folder.
    QString name = QFileInfo(download->suggestedFileName()).fileName();
    if (name.isEmpty()) name = "Gallery download";
    const QString proposed = QDir(downloadFolder()).filePath(name);
    const QString chosen = downloadChooser_ ? downloadChooser_(window_, proposed) : QString();
    if (chosen.isEmpty()) {
        download->cancel();
        if (presenting_ && !loadError_) setStatus("Download cancelled.");
        emit downloadFinished(QString(), false);
        return;
    }
    const QFileInfo target(chosen);
    // Directory and name have to be set before accept(), after which Qt no longer lets them
    // change.
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    downloads_.insert(download);
    // Connected before accept(), so the end of even a very short download is not missed.
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download] {
        if (!download->isFinished()) return;
        downloads_.erase(download);
        const bool saved = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
        const QString path = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
        if (saved) lastDownloadPath_ = path;
        if (presenting_ && !loadError_) {
            if (saved) setStatus("Download saved.");
            else if (download->state() == QWebEngineDownloadRequest::DownloadCancelled) setStatus("Download cancelled.");
            else setStatus("Download failed. Try downloading again.");
        }
        // The path is sent for a saved file alone; a cancelled or failed download reports an empty
        // one.
        emit downloadFinished(saved ? path : QString(), saved);
    });
    download->accept();
}

QStringList KWGalleryWebPanel::chooseFiles(int mode, const QStringList&) {
    // File selection is offered to service pages alone; another page in the panel, such as the
    // sign-in callback, gets an empty list.
    if (!servicePage(page_->url())) return {};
    const bool folders = mode == QWebEnginePage::FileSelectUploadFolder;
    const bool multiple = mode == QWebEnginePage::FileSelectOpenMultiple;
    QFileDialog dialog(window_);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setFileMode(folders ? QFileDialog::Directory : multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (folders) dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, folders ? "Choose Folder" : "Choose Photos");
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

// exec() returns once the box is closed, so the page's script waits for the user. The box blocks
// the panel and not the application's other windows.
void KWGalleryWebPanel::javaScriptAlert(const QString& message) {
    QMessageBox box(QMessageBox::NoIcon, "Velmor Gallery", message, QMessageBox::Ok, window_);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

bool KWGalleryWebPanel::javaScriptConfirm(const QString& message) {
    QMessageBox box(QMessageBox::NoIcon, "Velmor Gallery", message, QMessageBox::NoButton, window_);
    QPushButton* proceed = box.addButton("Continue", QMessageBox::AcceptRole);
    box.addButton("Cancel", QMessageBox::RejectRole);
    box.setDefaultButton(proceed);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    // Closing the box without a choice counts as Cancel, so the script is told to go on only after
    // a click on Continue.
    return box.clickedButton() == proceed;
}

// --- the gallery commands -------------------------------------------------------------------

void KWGalleryWebPanel::openAccount() {
    shared().openPortal("galleries", {}, "My Galleries", QApplication::activeWindow());
}

void KWGalleryWebPanel::applyAsPartner() {
    shared().openPortal("partner", {}, "Apply as Partner", QApplication::activeWindow());
}

// Signs in without opening a portal page. The window is held by a QPointer because the user may
// close it during the sign-in; the message then appears without a parent.
void KWGalleryWebPanel::signInPartner() {
    QPointer<QWidget> parent(QApplication::activeWindow());
    KWGalleryAccount::shared().connectFromWindow(static_cast<KWGalleryWindow>(parent.data()),
                                                 [parent](std::optional<KWError> error) {
        if (!error || error->code == 3072) return;
        QMessageBox box(QMessageBox::Warning, "Could Not Sign In",
                        messageOf(error, "Check your connection and try again."), QMessageBox::Ok,
                        parent && parent->isVisible() ? parent.data() : nullptr);
        if (parent && parent->isVisible()) box.setWindowModality(Qt::WindowModal);
        box.exec();
    });
}

void KWGalleryWebPanel::disconnectAccount() {
    QPointer<QWidget> parent(QApplication::activeWindow());
    KWGalleryAccount::shared().disconnect([parent](std::optional<KWError> error) {
        QWidget* owner = parent && parent->isVisible() ? parent.data() : nullptr;
        if (error) {
            QMessageBox::warning(owner, "Could Not Sign Out", messageOf(error, "Check your connection and try again."));
            return;
        }
        // On success the panel is closed first, which stops its page, and then the cookies, cache
        // and visited links are removed, so the next sign-in does not meet the old session's
        // cookies. On an error nothing is cleared, as the account has not been signed out.
        KWGalleryWebPanel& panel = shared();
        panel.dismiss();
        panel.profile_->clearHttpCache();
        panel.profile_->cookieStore()->deleteAllCookies();
        panel.profile_->clearAllVisitedLinks();
        QMessageBox::information(owner, "Signed Out of Partner Account",
                                 "You can still share client galleries (framed prints sold by Velmor Gallery), or "
                                 "sign in again anytime.");
    });
}

namespace {

// Passes the account's sign-in calls on to the shared panel and keeps no state. The parent travels
// as void* and must have started as a QWidget*, since the cast back to QWidget* is not checked.
class PanelPresenter final : public KWGallerySignInPresenter {
public:
    void signIn(const std::string& url, const std::string& callback, bool renewing, KWGalleryWindow parent,
                std::function<void()> cancelled) override {
        KWGalleryWebPanel::shared().signInURL(QString::fromStdString(url), QString::fromStdString(callback), renewing,
                                              static_cast<QWidget*>(parent), std::move(cancelled));
    }
    void finishAuthentication() override { KWGalleryWebPanel::shared().finishAuthentication(); }
};

}  // namespace

// Making a presenter does not create the panel; that happens at the first call made through it.
std::shared_ptr<KWGallerySignInPresenter> KWGalleryWebPanel::signInPresenter() {
    return std::make_shared<PanelPresenter>();
}
