// The main of the test programs: runs the tests, or, started by a test as its
// helper process, one helper action (support/HelperProcess.h).
#include <gtest/gtest.h>

#include "tests/support/HelperProcess.h"

int main(int argc, char** argv) {
    if (const auto code = kimset::test::runHelperActionIfAsked(argc, argv)) return *code;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
