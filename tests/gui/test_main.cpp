// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the GUI tests inside one QApplication, on the offscreen platform unless
// the environment names another.

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform says this for every shown window; tests that check
    // standard error exactly must not see it.
    static const QtMessageHandler default_handler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (!message.contains("does not support propagateSizeHints"))
                default_handler(type, context, message);
        });
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
