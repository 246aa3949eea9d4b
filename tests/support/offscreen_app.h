#pragma once

// The main of widget test binaries that run offscreen in a QApplication of their own, on one
// 1920 x 1200 display, with the Qt main queue installed and the core's work root in a
// temporary folder.

#include "platform/kit/KWQtMainQueue.h"
#include "tests/support/temp_folder.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace kw_test {

inline void quiet_offscreen_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The offscreen platform reports window operations it cannot perform.
    if (message.startsWith("This plugin does not support")) return;
    const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
}

inline int run_offscreen_tests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const TempFolder scratch;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::strcmp(platform, "offscreen") == 0) {
        const std::string config = scratch / "screens.json";
        std::ofstream(config) << R"({"screens": [{"name": "primary", "x": 0, "y": 0,
            "width": 1920, "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    }
    ::setenv("QUILLMAR_GALLERY_WORK_ROOT", (scratch / "work-root").c_str(), 1);
    qInstallMessageHandler(quiet_offscreen_messages);

    QApplication application(argc, argv);
    KWInstalledMainQueue mainQueue;
    return RUN_ALL_TESTS();
}

}  // namespace kw_test
