// The sheets and controllers of the export widgets run offscreen in a widget application with
// the Qt main queue installed, so that their posted results and sheets work as in the
// application.

#include "platform/kit/KWQtMainQueue.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>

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
    // Test discovery runs without the CI environment: offscreen then too.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(quiet);
    QApplication app(argc, argv);
    KWInstalledMainQueue mainQueue;
    return RUN_ALL_TESTS();
}
