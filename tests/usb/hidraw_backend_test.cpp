// The hidraw backend against emulated /dev/hidrawN nodes (umockdev test bed): enumeration,
// strings, report lengths from the descriptor, report round trips, unplug and arrival.
#include "tests/usb/umockdev_bed.h"
#include "usb/HidBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace tandrel::usb {
namespace {

using testbed::EmulatedHidraw;
using testbed::HidrawDeviceSetup;
using testbed::Report;
using testbed::UmockdevBed;

// Hang-up and error count as readable, so a wait also ends when the device goes, and the read that
// follows tells which it was. A timeout (poll returns 0) and a failed poll (-1) both give false.
bool WaitReadable(int fd, int timeoutMs = 2000) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

// Answers each output report with one input report: the same ID, then every data byte + 1.
std::vector<Report> Increment(std::span<const uint8_t> out) {
    // The copy keeps the length and the ID at index 0, which the loop skips. Data bytes wrap, so
    // 0xFF comes back as 0x00. The result is a list because the bed accepts several answers to one
    // output report.
    Report in(out.begin(), out.end());
    for (size_t i = 1; i < in.size(); ++i) {
        ++in[i];
    }
    return {in};
}

// The index is added from 1 on, so the first data byte is first + 1, not first: Numbered(0, 64,
// 0x10) is 0, 0x11, 0x12 and so on up to 0x50, 65 bytes in all. Sums past 255 wrap.
Report Numbered(uint8_t id, size_t dataBytes, uint8_t first) {
    Report r(dataBytes + 1);
    r[0] = id;
    for (size_t i = 1; i < r.size(); ++i) {
        r[i] = static_cast<uint8_t>(first + i);
    }
    return r;
}

// googletest builds a new fixture object for each test, so every test starts with its own bed and
// backend, and the first device added is expected at /dev/hidraw0.
class HidrawBackend : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fBed.Ok()); }

    // ASSERT_NE cannot be used here because it returns void from the enclosing function. A failed
    // open is therefore recorded and null is still returned, so the caller has to check the
    // pointer before using it.
    std::unique_ptr<IHidConnection> OpenOk(const std::string& path) {
        auto connection = fBackend->Open(path);
        EXPECT_NE(connection, nullptr) << path;
        return connection;
    }

    // Declared before the backend, so the bed is set up before the backend is created and outlives
    // it on destruction.
    UmockdevBed fBed;
    std::unique_ptr<IHidBackend> fBackend = CreateHidrawBackend();
};

TEST_F(HidrawBackend, ListsEveryHidrawNodeWithIdentityAndUsbStrings) {
    if (!UmockdevBed::Traits().UsbParent) {
        GTEST_SKIP() << "the bed's devices have no USB parent";
    }
    HidrawDeviceSetup station;
    station.Manufacturer = "Vostrum GmbH";
    station.Product = "Zentrale für Funkhandregler";
    station.SerialNumber = "VS-0042";
    HidrawDeviceSetup keyboard;
    keyboard.VendorID = 0x046D;
    keyboard.ProductID = 0xC52B;
    keyboard.Manufacturer = "Logitech";
    keyboard.Product = "USB Receiver";
    keyboard.SerialNumber = "";
    ASSERT_NE(fBed.Add(station), nullptr);
    ASSERT_NE(fBed.Add(keyboard), nullptr);

    const auto devices = fBackend->Enumerate();
    // Fatal on a wrong count, because the lines below index both entries. They also expect the
    // order of the nodes: hidraw0, then hidraw1.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].Path, "/dev/hidraw0");
    EXPECT_EQ(devices[0].VendorID, 0x16D0);
    EXPECT_EQ(devices[0].ProductID, 0x04D3);
    EXPECT_EQ(devices[0].Manufacturer, "Vostrum GmbH");
    EXPECT_EQ(devices[0].Product, "Zentrale für Funkhandregler");
    EXPECT_EQ(devices[0].SerialNumber, "VS-0042");
    EXPECT_EQ(devices[1].Path, "/dev/hidraw1");
    EXPECT_EQ(devices[1].VendorID, 0x046D);
    EXPECT_EQ(devices[1].ProductID, 0xC52B);
    EXPECT_EQ(devices[1].SerialNumber, "");
    for (const auto& device : devices) {
        EXPECT_TRUE(fBackend->OwnsPath(device.Path));
    }

    // The strings are checked a second time through an open connection, which has its own
    // accessors besides the enumerated entry.
    auto connection = OpenOk("/dev/hidraw0");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->ManufacturerString(), "Vostrum GmbH");
    EXPECT_EQ(connection->ProductString(), "Zentrale für Funkhandregler");
    EXPECT_EQ(connection->SerialNumberString(), "VS-0042");
}

TEST_F(HidrawBackend, WithoutUsbParentStringsComeFromHidNameAndUniq) {
    HidrawDeviceSetup setup;
    // Without a USB parent there are no USB string attributes to read: the HID name must appear as
    // the product and the HID unique ID as the serial number.
    setup.UsbParent = false;
    setup.Product = "Vostrum Zentrale BT";
    setup.SerialNumber = "aa:bb:cc:dd:ee:ff";
    ASSERT_NE(fBed.Add(setup), nullptr);
    const auto devices = fBackend->Enumerate();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].VendorID, 0x16D0);
    EXPECT_EQ(devices[0].Manufacturer, "");
    EXPECT_EQ(devices[0].Product, "Vostrum Zentrale BT");
    EXPECT_EQ(devices[0].SerialNumber, "aa:bb:cc:dd:ee:ff");
}

TEST_F(HidrawBackend, OwnsOnlyHidrawNodes) {
    // Ownership goes by the form of the path: no such node exists here, and the path is still the
    // backend's. Whether the node is there shows at Open, as the last check of this test does.
    EXPECT_TRUE(fBackend->OwnsPath("/dev/hidraw12"));
    for (const char* path : {"/dev/hidraw", "/dev/hidrawX", "/dev/hidraw0/", "/dev/hidraw-1", "hidraw0",
                             "/tmp/tandrel-vhid-0/hid#vid_16d0&pid_04d3#a.sock", ""}) {
        // Each near miss breaks the form in one place, such as no number, a letter or a sign in
        // its place, or a trailing slash. Open must refuse these paths as well, not merely disown
        // them.
        EXPECT_FALSE(fBackend->OwnsPath(path)) << path;
        EXPECT_EQ(fBackend->Open(path), nullptr) << path;
    }
    // A well-formed node that is not there.
    EXPECT_EQ(fBackend->Open("/dev/hidraw7"), nullptr);
}

struct LengthCase {
    // Becomes the suffix of the generated test's name, so it must be unique among the cases and
    // made of characters googletest allows there, such as letters and digits.
    const char* Name;
    std::vector<uint8_t> Descriptor;
    // Expected lengths in bytes with the report ID counted, so one more than the data bytes the
    // descriptor declares.
    uint16_t Input, Output;
    bool KernelRefuses = false; // the kernel's parser rejects it: no driver, no node
};

class HidrawReportLengths : public HidrawBackend, public testing::WithParamInterface<LengthCase> {};

TEST_P(HidrawReportLengths, ComeFromTheReportDescriptor) {
    HidrawDeviceSetup setup;
    setup.ReportDescriptor = GetParam().Descriptor;
    // With real kernel drivers a rejected descriptor leaves no node, so there is nothing to open
    // and the test ends with that check. Elsewhere the node does appear, and the backend itself
    // has to cope with the descriptor.
    if (UmockdevBed::Traits().KernelDrivers && GetParam().KernelRefuses) {
        EXPECT_EQ(fBed.Add(setup), nullptr);
        EXPECT_TRUE(fBackend->Enumerate().empty());
        return;
    }
    ASSERT_NE(fBed.Add(setup), nullptr);
    auto connection = OpenOk("/dev/hidraw0");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->InputReportByteLength(), GetParam().Input);
    EXPECT_EQ(connection->OutputReportByteLength(), GetParam().Output);
}

// The descriptor helper takes input size, output size and an optional ID. 64 and 64 without an ID
// still give 65 and 65, because the zero ID byte is counted; 16 and 8 with ID 5 give 17 and 9.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, HidrawReportLengths,
    testing::Values(LengthCase{"Unnumbered64", testbed::VendorReportDescriptor(64, 64), 65, 65},
                    LengthCase{"Numbered", testbed::VendorReportDescriptor(16, 8, 5), 17, 9},
                    // An unreadable descriptor is no reason to refuse the device: lengths 0.
                    LengthCase{"Malformed", {0x75, 0x08, 0x95}, 0, 0, true},
                    LengthCase{"Empty", {}, 0, 0, true}),
    [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.Name); });

TEST_F(HidrawBackend, UnnumberedRoundTripPutsZeroIdInFront) {
    EmulatedHidraw* device = fBed.Add({}, Increment);
    ASSERT_NE(device, nullptr);
    auto connection = OpenOk(device->DevNode());
    ASSERT_NE(connection, nullptr);

    uint8_t buffer[65];
    // Starts at a value no read here would produce, so the check for 0 proves that ReadReport sets
    // the length even when nothing is waiting.
    size_t length = 99;
    EXPECT_EQ(connection->ReadReport(buffer, length), HidIoResult::WouldBlock);
    EXPECT_EQ(length, 0u);

    const Report out = Numbered(0, 64, 0x10);
    ASSERT_EQ(connection->WriteReport(out), HidIoResult::Ok);

    // The connection does not block, so a read straight after the write could come before the
    // answer and return WouldBlock.
    ASSERT_TRUE(WaitReadable(connection->PollFd()));
    ASSERT_EQ(connection->ReadReport(buffer, length), HidIoResult::Ok);
    // For unnumbered reports hidraw itself hands over just the 64 data bytes; the 65th is the zero
    // ID the backend puts in front.
    ASSERT_EQ(length, 65u);
    EXPECT_EQ(buffer[0], 0);
    for (size_t i = 1; i < 65; ++i) {
        ASSERT_EQ(buffer[i], static_cast<uint8_t>(out[i] + 1)) << i;
    }
    // The device saw the report exactly as written, ID byte included (a real device answers after
    // the write has returned: by its answer it has seen it).
    EXPECT_EQ(device->OutputReports(), std::vector<Report>{out});
    // One write brought exactly one answer: nothing else is queued.
    EXPECT_EQ(connection->ReadReport(buffer, length), HidIoResult::WouldBlock);
}

TEST_F(HidrawBackend, NumberedRoundTripKeepsTheDevicesId) {
    HidrawDeviceSetup setup;
    // Whole reports both ways: the kernel drops an input report shorter than its declaration.
    setup.ReportDescriptor = testbed::VendorReportDescriptor(16, 16, 5);
    EmulatedHidraw* device = fBed.Add(setup, Increment);
    ASSERT_NE(device, nullptr);
    auto connection = OpenOk(device->DevNode());
    ASSERT_NE(connection, nullptr);

    // Here the ID is part of what the node delivers, so nothing is put in front: 5, 1 to 16 goes
    // out, and 17 bytes come back as 5, 2 to 17.
    ASSERT_EQ(connection->WriteReport(Numbered(5, 16, 0)), HidIoResult::Ok);
    ASSERT_TRUE(WaitReadable(connection->PollFd()));
    uint8_t buffer[64];
    size_t length = 0;
    ASSERT_EQ(connection->ReadReport(buffer, length), HidIoResult::Ok);
    EXPECT_EQ(Report(buffer, buffer + length), Increment(Numbered(5, 16, 0))[0]);
    // An input report that answers no write takes the same way and keeps its ID too.
    ASSERT_TRUE(device->InjectInputReport(Numbered(5, 16, 0x40)));
    ASSERT_TRUE(WaitReadable(connection->PollFd()));
    ASSERT_EQ(connection->ReadReport(buffer, length), HidIoResult::Ok);
    EXPECT_EQ(Report(buffer, buffer + length), Numbered(5, 16, 0x40));
}

TEST_F(HidrawBackend, ReportsStaySeparateAndALongOneIsCutToTheBuffer) {
    EmulatedHidraw* device = fBed.Add({});
    ASSERT_NE(device, nullptr);
    auto connection = OpenOk(device->DevNode());
    ASSERT_NE(connection, nullptr);
    for (uint8_t k = 0; k < 3; ++k) {
        // The three reports carry 1 to 64, 65 to 128 and 129 to 192, so any byte read shows which
        // report it came from.
        ASSERT_TRUE(device->InjectInputReport(Numbered(0, 64, static_cast<uint8_t>(k * 64))));
    }
    uint8_t buffer[65];
    size_t length = 0;
    // Nine bytes of room hold the zero ID and the data bytes 1 to 8.
    ASSERT_EQ(connection->ReadReport(std::span(buffer, 9), length), HidIoResult::Ok);
    const Report first = Numbered(0, 64, 0);
    EXPECT_EQ(Report(buffer, buffer + length), Report(first.begin(), first.begin() + 9));
    // The smallest buffer has room for the ID alone, yet the read must still use up the whole
    // second report. Otherwise the next read would not start at 129.
    ASSERT_EQ(connection->ReadReport(std::span(buffer, 1), length), HidIoResult::Ok);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(buffer[0], 0);
    // The rest of a cut report is gone; the next read is the next report, whole.
    ASSERT_EQ(connection->ReadReport(buffer, length), HidIoResult::Ok);
    EXPECT_EQ(Report(buffer, buffer + length), Numbered(0, 64, 128));
    EXPECT_EQ(connection->ReadReport(buffer, length), HidIoResult::WouldBlock);
}

TEST_F(HidrawBackend, WritesHidrawRefusesAreErrors) {
    EmulatedHidraw* device = fBed.Add({});
    ASSERT_NE(device, nullptr);
    auto connection = OpenOk(device->DevNode());
    ASSERT_NE(connection, nullptr);
    const uint8_t one[1] = {0};
    // hidraw refuses writes shorter than two bytes, so neither an empty report nor a bare ID goes
    // through. The result is Error and not Gone, since the device is still there.
    EXPECT_EQ(connection->WriteReport({}), HidIoResult::Error);
    EXPECT_EQ(connection->WriteReport(one), HidIoResult::Error);
    EXPECT_TRUE(device->OutputReports().empty());
}

// One program at a time: a node that another connection holds (its lock on the node; another program
// of the project takes the same) is refused as busy with the system's code, and free again once the holder
// has closed it. A program that opens the node without the lock (a desktop's input service) does not keep it
// from us.
TEST_F(HidrawBackend, ANodeHeldByAnotherConnectionIsBusyUntilItIsClosed) {
    EmulatedHidraw* device = fBed.Add({}, Increment);
    ASSERT_NE(device, nullptr);
    const std::string node = device->DevNode();

    // Opened before the backend's connection and held to the end, so both successful opens below
    // happen with this descriptor present.
    const int bystander = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(bystander, 0);
    auto first = OpenOk(node);
    ASSERT_NE(first, nullptr);

    HidOpenFailure failure;
    EXPECT_EQ(fBackend->Open(node, failure), nullptr);
    EXPECT_EQ(failure.Reason, HidOpenError::Busy);
    // The code a non-blocking lock attempt reports when somebody else holds the lock.
    EXPECT_EQ(failure.SystemCode, EWOULDBLOCK);

    // The holder still has the device to itself and working.
    ASSERT_EQ(first->WriteReport(Numbered(0, 64, 0)), HidIoResult::Ok);
    ASSERT_TRUE(WaitReadable(first->PollFd()));
    uint8_t buffer[65];
    size_t length = 0;
    ASSERT_EQ(first->ReadReport(buffer, length), HidIoResult::Ok);
    // Numbered with first = 1 equals the incremented Numbered with first = 0: both start 0, 2, 3.
    EXPECT_EQ(Report(buffer, buffer + length), Numbered(0, 64, 1));

    first.reset();
    // The same failure object is passed again on purpose: it still holds Busy from the refused
    // open, and a successful open must reset both the reason and the code.
    auto second = fBackend->Open(node, failure);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(failure.Reason, HidOpenError::None);
    EXPECT_EQ(failure.SystemCode, 0);
    ::close(bystander);
}

TEST_F(HidrawBackend, UnplugOfTheOpenDevice) {
    // The monitor has to exist before the device is added, or the arrival would not be announced
    // to it.
    auto monitor = fBackend->CreateMonitor();
    ASSERT_NE(monitor, nullptr);
    EmulatedHidraw* device = fBed.Add({}, Increment);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(WaitReadable(monitor->PollFd()));
    monitor->Drain(); // the arrival
    auto connection = OpenOk(device->DevNode());
    ASSERT_NE(connection, nullptr);

    device->Unplug();
    ASSERT_TRUE(WaitReadable(monitor->PollFd()));
    const auto changes = monitor->Drain();
    // The arrival was drained above, so the removal must stand alone here.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].What, HidChange::Kind::Removal);
    EXPECT_EQ(changes[0].Path, "/dev/hidraw0");

    // A thread waiting in poll wakes up, and the reads and writes report the device gone.
    ASSERT_TRUE(WaitReadable(connection->PollFd()));
    uint8_t buffer[65];
    size_t length = 0;
    EXPECT_EQ(connection->ReadReport(buffer, length), HidIoResult::Gone);
    // A write to a vanished device must be told apart from a refused one, which gives Error.
    EXPECT_EQ(connection->WriteReport(Numbered(0, 64, 0)), HidIoResult::Gone);
    EXPECT_TRUE(fBackend->Enumerate().empty());
    EXPECT_EQ(fBackend->Open("/dev/hidraw0"), nullptr);
}

TEST_F(HidrawBackend, MonitorSeesArrivalAndTheNewNodeWorks) {
    auto monitor = fBackend->CreateMonitor();
    ASSERT_NE(monitor, nullptr);
    // Draining a monitor with nothing to report returns an empty list at once instead of waiting.
    EXPECT_TRUE(monitor->Drain().empty());
    EmulatedHidraw* device = fBed.Add({}, Increment);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(WaitReadable(monitor->PollFd()));
    auto changes = monitor->Drain();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].What, HidChange::Kind::Arrival);
    EXPECT_EQ(changes[0].Path, "/dev/hidraw0");

    // Unplugged and back: a new node, announced again, and the old one stays dead.
    auto old = OpenOk("/dev/hidraw0");
    device->Unplug();
    ASSERT_TRUE(device->Plug());
    ASSERT_TRUE(WaitReadable(monitor->PollFd()));
    changes = monitor->Drain();
    // Unplug and Plug both ran before the single wait, so one Drain is expected to return both
    // changes, in the order they happened.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].What, HidChange::Kind::Removal);
    EXPECT_EQ(changes[1].What, HidChange::Kind::Arrival);
    EXPECT_EQ(changes[1].Path, device->DevNode());
    // The old connection is still open at this point. The device comes back under another node, so
    // its path has to be asked for again after Plug.
    EXPECT_NE(device->DevNode(), "/dev/hidraw0");

    auto connection = OpenOk(device->DevNode());
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(connection->WriteReport(Numbered(0, 64, 1)), HidIoResult::Ok);
    ASSERT_TRUE(WaitReadable(connection->PollFd()));
    uint8_t buffer[65];
    size_t length = 0;
    EXPECT_EQ(connection->ReadReport(buffer, length), HidIoResult::Ok);
    // The return of the same device does not revive a connection to its former node.
    EXPECT_EQ(old->WriteReport(Numbered(0, 64, 1)), HidIoResult::Gone);
    // Just the write through the new connection arrived; the one through the old connection did
    // not reach the device.
    EXPECT_EQ(device->OutputReports().size(), 1u);
}

// The node answers the hidraw requests as the kernel does, for programs that ask it directly.
TEST_F(HidrawBackend, NodeAnswersHidrawRequestsLikeTheKernel) {
    HidrawDeviceSetup setup;
    setup.ReportDescriptor = testbed::VendorReportDescriptor(64, 64);
    ASSERT_NE(fBed.Add(setup), nullptr);
    // Opened with the system call and not through the backend, so the answers below are the node's
    // own.
    const int fd = ::open("/dev/hidraw0", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    hidraw_devinfo info{};
    EXPECT_EQ(::ioctl(fd, HIDIOCGRAWINFO, &info), 0);
    EXPECT_EQ(info.bustype, 3u); // BUS_USB
    // The kernel's struct holds both identifiers as signed 16-bit numbers. Without the cast, one
    // from 0x8000 up would compare as negative.
    EXPECT_EQ(static_cast<uint16_t>(info.vendor), 0x16D0);
    EXPECT_EQ(static_cast<uint16_t>(info.product), 0x04D3);
    int size = 0;
    EXPECT_EQ(::ioctl(fd, HIDIOCGRDESCSIZE, &size), 0);
    EXPECT_EQ(size, static_cast<int>(setup.ReportDescriptor.size()));
    hidraw_report_descriptor descriptor{};
    descriptor.size = 5; // a shorter request gets the first bytes
    EXPECT_EQ(::ioctl(fd, HIDIOCGRDESC, &descriptor), 0);
    EXPECT_EQ(std::vector<uint8_t>(descriptor.value, descriptor.value + 5),
              std::vector<uint8_t>(setup.ReportDescriptor.begin(), setup.ReportDescriptor.begin() + 5));
    // The kernel accepts sizes below this limit; the limit itself is already refused.
    descriptor.size = HID_MAX_DESCRIPTOR_SIZE;
    // Cleared first, so that the value checked afterwards must come from this request.
    errno = 0;
    EXPECT_EQ(::ioctl(fd, HIDIOCGRDESC, &descriptor), -1);
    EXPECT_EQ(errno, EINVAL);
    char name[64] = {};
    errno = 0;
    if (UmockdevBed::Traits().KernelDrivers) {
        // On success this request returns the number of bytes copied and not 0, hence the check
        // for a positive result.
        EXPECT_GT(::ioctl(fd, HIDIOCGRAWNAME(sizeof name), name), 0);
        // usbhid names a USB device by its manufacturer and product; uhid takes the name given.
        const std::string expected =
            UmockdevBed::Traits().UsbParent ? setup.Manufacturer + " " + setup.Product : setup.Product;
        EXPECT_STREQ(name, expected.c_str());
    } else {
        EXPECT_EQ(::ioctl(fd, HIDIOCGRAWNAME(sizeof name), name), -1); // not emulated
        EXPECT_EQ(errno, EINVAL);
    }
    ::close(fd);
}

// The transport reads on one thread and writes on another through the same connection.
TEST_F(HidrawBackend, ReadAndWriteFromTwoThreads) {
    EmulatedHidraw* device = fBed.Add({}, Increment);
    ASSERT_NE(device, nullptr);
    auto connection = OpenOk(device->DevNode());
    ASSERT_NE(connection, nullptr);
    // More than 256, so the one-byte sequence number wraps during the run. Report 255 goes out as
    // 0xFF and is expected back as 0x00, which the cast of k + 1 yields too.
    constexpr int kReports = 300;
    // Shared by both threads: the reader counts answers in it, and the writer uses the count to
    // hold itself back.
    std::atomic<int> received{0};
    std::atomic<bool> orderBroken{false};
    std::thread reader([&] {
        uint8_t buffer[65];
        while (received.load() < kReports) {
            if (!WaitReadable(connection->PollFd(), 5000)) {
                return;
            }
            size_t length = 0;
            // Takes everything that is queued before polling again, since one wake-up may stand
            // for several reports.
            while (connection->ReadReport(buffer, length) == HidIoResult::Ok) {
                // fetch_add returns the count before the increment, which is the index of this
                // report. With one answer per write, in order, it matches the writer's k, so the
                // first data byte must be k + 1.
                const int k = received.fetch_add(1);
                if (length != 65 || buffer[1] != static_cast<uint8_t>(k + 1)) {
                    orderBroken = true;
                }
            }
        }
    });
    for (int k = 0; k < kReports; ++k) {
        Report out(65, 0);
        out[1] = static_cast<uint8_t>(k);
        // Keep at most a few reports in flight so that the node never overflows.
        while (k - received.load() > 8) {
            // At k = 20 the writer stays here until 12 answers are in, so at most nine are
            // outstanding after the next write.
            std::this_thread::yield();
        }
        ASSERT_EQ(connection->WriteReport(out), HidIoResult::Ok);
    }
    // Joined before the results are read, so that the count and the flag are final.
    reader.join();
    EXPECT_EQ(received.load(), kReports);
    EXPECT_FALSE(orderBroken.load());
    // Shows that the bed itself dropped nothing, so a missing answer could not be put down to an
    // overflowing node.
    EXPECT_EQ(device->DroppedInputReports(), 0u);
}

} // namespace
} // namespace tandrel::usb
