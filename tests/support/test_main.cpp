/*
 * Runs the tests inside a themed Qt application that needs no display by default.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include "theme/application_theme.h"

int main(int argc, char **argv)
{
    // Set before QApplication, which picks its platform plugin when constructed; a value from the
    // caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quelto"));
    // The style and palette the application starts with, whatever the platform.
    quelto::installApplicationTheme();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
