// The Share command over a host of the test's own: when it is offered, what it answers for
// files that may not be handed out, and the menu's email item and applications, with a
// launch that fails reported as a notice.

#include "defaultapps/KWShareController.h"
#include "tests/support/temp_folder.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QStandardPaths>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

// Answers the controller from public fields that a test sets beforehand, and keeps its notices in
// the order they came. Each test declares it before the controller, so it is destroyed after it.
class Host final : public KWShareHost {
public:
    // Inside a const method the member is const too, while the interface wants a mutable widget.
    // The cast is valid because no Host here is itself declared const.
    QWidget* shareWindow() const override { return const_cast<QWidget*>(&window); }
    bool canTransferOriginals() const override { return transfers; }
    std::vector<std::string> sharingPaths() const override { return paths; }
    // All or nothing: the given list comes back unchanged, or an empty one stands for photos that
    // cannot be handed out. The disk is not consulted, so made-up paths will do.
    std::vector<std::string> originalFiles(const std::vector<std::string>& given) const override {
        return available ? given : std::vector<std::string>();
    }
    void shareNotice(const std::string& text) override { notices.push_back(text); }

    QWidget window;
    bool transfers = true;
    bool available = true;
    std::vector<std::string> paths;
    std::vector<std::string> notices;
};

TEST(ShareController, isOfferedOnlyWhenOriginalsMayGoOutAndSomethingIsChosen) {
    struct Case {
        bool transfers;
        bool chosen;
        bool offered;
    };
    for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        Host host;
        host.transfers = c.transfers;
        if (c.chosen) host.paths = {"/photos/A.JPG"};
        KWShareController sharing(host);
        EXPECT_EQ(sharing.canSharePhotos(), c.offered) << c.transfers << c.chosen;
    }
}

TEST(ShareController, aPhotoThatCannotBeHandedOutEndsWithANoticeAndNoMenu) {
    Host host;
    host.paths = {"/photos/A.JPG"};
    host.available = false;
    KWShareController sharing(host);
    sharing.sharePhotos(nullptr);
    EXPECT_EQ(host.notices, std::vector<std::string>{"A selected photo is unavailable. Refresh the folder and try again."});
    EXPECT_FALSE(sharing.pickerVisible());
}

// XDG_DATA_HOME and XDG_CONFIG_HOME in a scratch folder holding one application for JPEGs
// whose program does not exist; the system's own applications may be listed as well.
class ShareMenuTest : public testing::Test {
protected:
    // The old values must be read before the variables are replaced, since TearDown has no other
    // source for them.
    void SetUp() override {
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            // getenv gives null for a variable that is not set. Such a name gets no entry, which
            // keeps "unset" apart from "set but empty".
            if (const char* value = std::getenv(name)) saved_[name] = value;
        }
        setenv("XDG_DATA_HOME", (temp_.path() + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (temp_.path() + "/config").c_str(), 1);
        fs::create_directories(temp_.path() + "/data/applications");
        fs::create_directories(temp_.path() + "/config");
        entry_ = temp_.path() + "/data/applications/velmor-share-test.desktop";
        // The stream is a temporary, closed at the end of this statement, so the entry is complete
        // on disk before any menu is built.
        std::ofstream(entry_) << "[Desktop Entry]\nType=Application\nName=Velmor Share Test\n"
                                 "Exec=/nonexistent/velmor-share-test %F\nMimeType=image/jpeg;\n";
        photo_ = temp_.path() + "/A.jpg";
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::gray);
        // A fatal failure here skips the test body, but gtest still calls TearDown, so the
        // environment is restored.
        ASSERT_TRUE(image.save(QString::fromStdString(photo_), "JPEG"));
    }
    // The environment belongs to the whole process: without this, later tests would look for
    // applications in the scratch folder.
    void TearDown() override {
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            if (saved_.count(name))
                setenv(name, saved_[name].c_str(), 1);
            else
                unsetenv(name);
        }
    }

    kw_test::TempFolder temp_;
    std::map<std::string, std::string> saved_;
    std::string entry_, photo_;
};

TEST_F(ShareMenuTest, offersEmailThenTheApplicationsAndReportsALaunchThatFails) {
    Host host;
    KWShareController sharing(host);
    // The menu is also a child of host.window. Being declared later, it is deleted first and
    // detaches itself from its parent, so it is not deleted twice.
    std::unique_ptr<QMenu> menu(sharing.shareMenu({photo_}));
    EXPECT_EQ(menu->parent(), &host.window);
    const QList<QAction*> actions = menu->actions();
    // Email, separator and the scratch application make three; the check is fatal because the list
    // is indexed below.
    ASSERT_GE(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QString::fromUtf8("Email\u2026"));
    // The expectation follows the machine, so the test holds with or without xdg-email installed.
    EXPECT_EQ(actions[0]->isEnabled(), !QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty());
    EXPECT_TRUE(actions[1]->isSeparator());

    // The system's own applications may surround ours, so it is found by its tool tip, the path of
    // its desktop entry, and not by position.
    QAction* application = nullptr;
    for (QAction* action : actions)
        if (action->toolTip() == QString::fromStdString(entry_)) application = action;
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(application->text(), QStringLiteral("Velmor Share Test"));
    // The entry's Exec program does not exist. The notice is expected as soon as trigger returns,
    // with no event loop run in between.
    application->trigger();
    ASSERT_EQ(host.notices.size(), 1u);
    // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(host.notices.front().rfind("Could not share: ", 0), 0u) << host.notices.front();
}

}  // namespace
