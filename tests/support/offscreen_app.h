#pragma once

// The mains of widget test binaries: offscreen in a QApplication of their own with the Qt
// main queue installed, either on one 1920 x 1200 display with the core's work root in a
// temporary folder (run_offscreen_tests), or on Qt's own offscreen screen with the folders
// a binary names in a temporary folder (run_widget_tests).

#include "platform/kit/KWQtMainQueue.h"
#include "platform/kit/KWWebEngineGL.h"
#include "tests/support/temp_folder.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>

namespace kw_test {

inline void quiet_offscreen_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The offscreen platform reports window operations it cannot perform.
    if (message.startsWith("This plugin does not support")) return;
    const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
}

/// When the web engine's OpenGL share context is made in a test binary.
enum class WebEngineGL {
    /// With the application, as Qt makes it when nothing is said.
    withTheApplication,
    /// With the first web page, as the application has it (KWDeferWebEngineGL).
    deferred,
};

/// Runs the tests in a QApplication with the Qt main queue installed and the offscreen
/// platform's noise left out of the log; the application goes before the caller's folders.
inline int run_in_application(int argc, char** argv, WebEngineGL gl = WebEngineGL::withTheApplication) {
    qInstallMessageHandler(quiet_offscreen_messages);
    if (gl == WebEngineGL::deferred) KWDeferWebEngineGL();
    QApplication application(argc, argv);
    KWInstalledMainQueue mainQueue;
    return RUN_ALL_TESTS();
}

/// The main of widget test binaries on one 1920 x 1200 display (when offscreen), with the
/// core's work root in a temporary folder.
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
    return run_in_application(argc, argv);
}

/// A variable a test binary points into its scratch folder before anything reads it: the
/// folder + "/" + `sub`, or the folder itself when `sub` is empty.
struct ScratchVariable {
    const char* name;
    const char* sub;
};

/// The main of widget test binaries on Qt's own offscreen screen (unless the environment
/// names another platform), with `variables` pointing into a temporary folder that goes
/// after the tests.
inline int run_widget_tests(int argc, char** argv, std::initializer_list<ScratchVariable> variables = {},
                            WebEngineGL gl = WebEngineGL::withTheApplication) {
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const TempFolder scratch;
    for (const ScratchVariable& variable : variables)
        ::setenv(variable.name, (*variable.sub ? scratch / variable.sub : scratch.path()).c_str(), 1);
    return run_in_application(argc, argv, gl);
}

}  // namespace kw_test
