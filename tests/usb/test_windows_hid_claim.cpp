// One program at a time on a Windows HID device: a connection claims its device interface path for
// its life, and a second open of that path (in this program or another one of the project, in any
// letter case) is refused as busy until the first has closed. Run against the HID devices the system
// (or wine) has; a device that the system keeps for itself is passed over.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <string>

#include "usb/HidBackend.h"

namespace tandrel::usb {
namespace {

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

TEST(WindowsHidClaim, ASecondOpenOfAnOpenInterfaceIsBusyUntilTheFirstCloses) {
    auto backend = CreateWindowsHidBackend();
    int tried = 0;
    for (const auto& d : backend->Enumerate()) {
        auto first = backend->Open(d.Path);
        if (!first) {
            continue; // held by the system (keyboards, mice on Windows)
        }
        ++tried;
        for (const std::string& path : {d.Path, Upper(d.Path)}) {
            HidOpenFailure failure;
            EXPECT_EQ(backend->Open(path, failure), nullptr) << path;
            EXPECT_EQ(failure.Reason, HidOpenError::Busy) << path;
            EXPECT_EQ(failure.SystemCode, int(ERROR_ALREADY_EXISTS)) << path;
        }
        first.reset();
        HidOpenFailure failure;
        EXPECT_NE(backend->Open(d.Path, failure), nullptr) << d.Path;
        EXPECT_EQ(failure.Reason, HidOpenError::None);
    }
    if (tried == 0) {
        GTEST_SKIP() << "no HID interface here can be opened";
    }
}

// A path that is no present device claims nothing that outlives the failed open.
TEST(WindowsHidClaim, AFailedOpenLeavesNoClaim) {
    auto backend = CreateWindowsHidBackend();
    const std::string missing = "\\\\?\\hid#vid_16d0&pid_04d3#missing#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    for (int attempt = 0; attempt < 2; ++attempt) {
        HidOpenFailure failure;
        EXPECT_EQ(backend->Open(missing, failure), nullptr);
        EXPECT_EQ(failure.Reason, HidOpenError::NotFound) << attempt;
    }
}

} // namespace
} // namespace tandrel::usb
