// One application object for the whole test program, on the offscreen platform.
// The user's configuration folder is an empty temporary one, which tests check
// stays empty.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/widgets/qt/TApplication.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir configHome;
    if (!configHome.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    ::testing::InitGoogleTest(&argc, argv);
    kimset::widgets::qt::TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
