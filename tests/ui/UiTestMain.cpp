// One application object for the whole test program, on the offscreen platform.
#include <gtest/gtest.h>

#include "widgets/TApplication.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    kimset::widgets::TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
