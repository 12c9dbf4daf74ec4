// GoogleTest main for programs that use the umockdev test bed: re-executes the program under
// umockdev's preload library first.
#include "tests/usb/umockdev_bed.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (!tandrel::testbed::RunUnderUmockdevPreload(argc, argv)) {
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
