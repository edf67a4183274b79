// One application object for the whole test program: the system's controls and
// COM made ready, as for the program.
#include <gtest/gtest.h>

#include "platform/widgets/win32/TApplication.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kimset::widgets::win32::TApplication app;
    return RUN_ALL_TESTS();
}
