// Test entry: the process state an applet would have, then GoogleTest.
#include <gtest/gtest.h>

#include "applets.h"

int main(int argc, char **argv)
{
    lsv_prepare("strovek");
    // Death tests fork without re-executing: the emulator of the cross build
    // cannot re-run the test binary through /proc/self/exe.
    GTEST_FLAG_SET(death_test_style, "fast");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
