#include "gallery/service/widgets/KWGalleryWebPanel.h"

#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "tests/gallery/service/local_gallery_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <QLabel>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

bool waitFor(const std::function<bool()>& done, int milliseconds = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

QVariant runScript(KWGalleryWebPanel& panel, const QString& script) {
    QVariant result;
    bool answered = false;
    panel.webView()->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        answered = true;
    });
    waitFor([&] { return answered; }, 10000);
    return result;
}

QString pageHeading(KWGalleryWebPanel& panel) {
    return runScript(panel, "document.getElementById('heading') ? document.getElementById('heading').textContent : ''")
        .toString();
}

class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "gallery-web-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class Env {
public:
    Env(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~Env() { ::unsetenv(name_); }

private:
    const char* name_;
};

}  // namespace

// The whole way a photographer takes: the portal asks for a sign-in, the sign-in page of the
// local service is approved in the panel's own web view, the single-use portal session opens
// the portal, a link elsewhere is refused, a new-window link stays in the panel and a
// statement download lands in the folder beside the gallery storage.
TEST(GalleryWebPanel, signsInOpensThePortalRefusesOtherSitesAndSavesDownloads) {
    Folder folder;
    kw_test::LocalGalleryService service(folder.path() + "/service");
    ASSERT_TRUE(service.running());
    Env local(KWGalleryLocalURLVariable, service.origin());
    Env root(KWGalleryWorkRootVariable, folder.path() + "/Client Galleries");
    std::filesystem::create_directories(folder.path() + "/Client Galleries");

    KWGalleryAccount& account = KWGalleryAccount::shared();
    account.setSignInPresenter(KWGalleryWebPanel::signInPresenter());
    KWGalleryWebPanel& panel = KWGalleryWebPanel::shared();
    QString proposedDownload;
    panel.setDownloadChooser([&](QWidget*, const QString& proposed) {
        proposedDownload = proposed;
        return proposed;
    });

    QWidget parent;
    parent.resize(800, 600);
    parent.show();
    panel.openPortal("account", {}, "My Account", &parent);
    EXPECT_EQ(KWGalleryWebPanel::activeWindow(), panel.window());

    // The sign-in page of the service, shown in the panel itself.
    ASSERT_TRUE(waitFor([&] { return panel.signInMode() && pageHeading(panel) == "Velmor Gallery sign-in"; }))
        << panel.feedbackHeadingText().toStdString();
    EXPECT_EQ(panel.doneTitle(), "Cancel Sign-in");
    EXPECT_EQ(panel.headingText(), "Sign In to Velmor Gallery");
    EXPECT_TRUE(waitFor([&] { return panel.statusText() == "Connect Velmor Select after you sign in."; }))
        << panel.statusText().toStdString();
    runScript(panel, "document.getElementById('approve').click()");

    // After the callback the portal opens through its session page, which sets the cookie.
    ASSERT_TRUE(waitFor([&] { return !panel.signInMode() && pageHeading(panel) == "Your photographer account"; }))
        << panel.feedbackHeadingText().toStdString() << " / " << panel.statusText().toStdString();
    EXPECT_TRUE(account.hasPartnerSession());
    EXPECT_EQ(panel.headingText(), "My Account");
    EXPECT_FALSE(panel.loadError());
    const QUrl portal = panel.webView()->url();
    EXPECT_EQ(portal.path(), "/photographer/");
    EXPECT_FALSE(portal.toString().contains("code="));

    // The code went in a POST body once; a second use of the same session page is refused.
    nlohmann::json stats = service.call("GET", "/_control/stats");
    EXPECT_EQ(stats.value("counters", nlohmann::json::object()).value("portal_sessions", 0), 1) << stats.dump();

    // A link to another web site is refused and the portal stays.
    runScript(panel, "document.getElementById('outside').click()");
    ASSERT_TRUE(waitFor([&] { return panel.statusText() == "This link is outside your gallery service."; }));
    QApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_EQ(panel.webView()->url().path(), "/photographer/");

    // A download lands in "downloads" beside the storage root.
    runScript(panel, "document.getElementById('download').click()");
    ASSERT_TRUE(waitFor([&] { return panel.statusText() == "Download saved."; })) << panel.statusText().toStdString();
    const std::string expected = folder.path() + "/downloads/statement.csv";
    EXPECT_EQ(proposedDownload.toStdString(), expected);
    EXPECT_EQ(panel.lastDownloadPath().toStdString(), expected);
    std::ifstream saved(expected);
    std::stringstream content;
    content << saved.rdbuf();
    EXPECT_EQ(content.str(), "month,sales,earnings\n2026-11,3,42.00\n");

    // A service page that asks for a new window opens in the panel.
    runScript(panel, "document.getElementById('brand').click()");
    ASSERT_TRUE(waitFor([&] { return pageHeading(panel) == "Your brand"; }));
    EXPECT_EQ(panel.webView()->url().path(), "/photographer/brand.php");

    panel.dismiss();
    panel.setDownloadChooser(nullptr);
    EXPECT_EQ(KWGalleryWebPanel::activeWindow(), nullptr);
    EXPECT_FALSE(panel.window()->isVisible());
}

// Pages the panel may not show are never loaded; service pages that fail show the feedback.
TEST(GalleryWebPanel, refusesOtherSitesAndShowsMissingPages) {
    Folder folder;
    kw_test::LocalGalleryService service(folder.path() + "/service");
    ASSERT_TRUE(service.running());
    Env local(KWGalleryLocalURLVariable, service.origin());
    KWGalleryWebPanel& panel = KWGalleryWebPanel::shared();

    panel.openURL("https://elsewhere.example/terms", "Terms", "", nullptr);
    EXPECT_FALSE(panel.presenting());
    EXPECT_EQ(KWGalleryWebPanel::activeWindow(), nullptr);

    panel.openURL(QString::fromStdString(service.origin() + "/terms/missing"), "Terms", "", nullptr);
    EXPECT_TRUE(panel.presenting());
    ASSERT_TRUE(waitFor([&] { return panel.loadError(); }));
    EXPECT_EQ(panel.feedbackHeadingText(), "Velmor Gallery could not find this page");
    // Light text on the panel's black, whatever the application's own palette.
    for (QLabel* label : panel.window()->findChildren<QLabel*>())
        if (label->text() == panel.feedbackHeadingText())
            EXPECT_GT(label->palette().color(QPalette::WindowText).lightnessF(), 0.8);
    panel.dismiss();
}

// The browser route of social sign-in: the launch opens the default browser; the provider's
// completion URL loads the finish request, any other URL the cancel request.
TEST(GalleryWebPanel, socialSignInFinishesOnlyForItsOwnCompletion) {
    Env local(KWGalleryLocalURLVariable, "http://127.0.0.1:45678");
    const std::string ticket(43, 'T');
    const std::string launch = "http://127.0.0.1:45678/oauth/social/launch?ticket=" + ticket;
    struct Case {
        std::string completion;
        std::string expectedPath;
    };
    const Case cases[] = {
        {"lt.ludro.quillmar.auth://social/complete?state=" + ticket, "/oauth/social/finish"},
        {"lt.ludro.quillmar.auth://social/complete?state=" + ticket + "&extra=1", "/oauth/social/cancel"},
        {"lt.ludro.quillmar.auth://social:99/complete?state=" + ticket, "/oauth/social/cancel"},
        {"lt.ludro.quillmar.auth://social/complete?state=" + std::string(43, 'U'), "/oauth/social/cancel"},
    };
    for (const Case& c : cases) {
        KWGallerySocial social;
        QUrl opened;
        social.setOpener([&](const QUrl& url) {
            opened = url;
            return true;
        });
        std::optional<QWebEngineHttpRequest> loaded;
        int calls = 0;
        social.startURL(QString::fromStdString(launch), nullptr, [&](std::optional<QWebEngineHttpRequest> request) {
            loaded = std::move(request);
            ++calls;
        });
        EXPECT_EQ(opened.toString().toStdString(), launch);
        EXPECT_TRUE(social.running());
        EXPECT_TRUE(social.complete(QString::fromStdString(c.completion)));
        ASSERT_EQ(calls, 1) << c.completion;
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->url().path().toStdString(), c.expectedPath) << c.completion;
        if (c.expectedPath == "/oauth/social/cancel") {
            EXPECT_EQ(loaded->method(), QWebEngineHttpRequest::Post);
            EXPECT_EQ(loaded->postData().toStdString(), "ticket=" + ticket);
        } else {
            EXPECT_EQ(loaded->url().query().toStdString(), "ticket=" + ticket);
        }
        // Late or repeated completions do nothing.
        EXPECT_FALSE(social.complete(QString::fromStdString(c.completion)));
        EXPECT_EQ(calls, 1);
    }

    // A browser that cannot open and the native route both answer the cancel request at once.
    KWGallerySocial failing;
    failing.setOpener([](const QUrl&) { return false; });
    std::optional<QWebEngineHttpRequest> loaded;
    failing.startURL(QString::fromStdString(launch), nullptr, [&](std::optional<QWebEngineHttpRequest> r) { loaded = r; });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->url().path(), "/oauth/social/cancel");
    loaded.reset();
    failing.startURL(QString::fromStdString("http://127.0.0.1:45678/oauth/social/native?ticket=" + ticket + "&nonce=" +
                                            std::string(43, 'n') + "&client_id=lt.ludro.quillmar"),
                     nullptr, [&](std::optional<QWebEngineHttpRequest> r) { loaded = r; });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->url().path(), "/oauth/social/cancel");
    // Not a launch URL: nothing to load.
    bool called = false;
    failing.startURL("http://127.0.0.1:45678/oauth/social/launch?ticket=short", nullptr,
                     [&](std::optional<QWebEngineHttpRequest> r) {
                         called = true;
                         EXPECT_FALSE(r);
                     });
    EXPECT_TRUE(called);
}
