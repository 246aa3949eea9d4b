// Widget tests run offscreen in a QApplication of their own, on one 1920 x 1200 display,
// with the Qt main queue installed and the core's work root in a temporary folder.

#include "platform/kit/KWQtMainQueue.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

void quiet(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The offscreen platform reports window operations it cannot perform.
    if (message.startsWith("This plugin does not support")) return;
    const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    char pattern[] = "/tmp/kw-ui-test-XXXXXX";
    const char* scratch = ::mkdtemp(pattern);
    if (scratch == nullptr) return 2;
    const std::string folder = scratch;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::strcmp(platform, "offscreen") == 0) {
        const std::string config = folder + "/screens.json";
        std::ofstream(config) << R"({"screens": [{"name": "primary", "x": 0, "y": 0,
            "width": 1920, "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    }
    ::setenv("QUILLMAR_GALLERY_WORK_ROOT", (folder + "/work-root").c_str(), 1);
    qInstallMessageHandler(quiet);

    int result = 0;
    {
        QApplication application(argc, argv);
        KWInstalledMainQueue mainQueue;
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
