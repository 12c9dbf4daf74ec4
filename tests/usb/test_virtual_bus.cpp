// The virtual HID bus on its own: hello and socket names, the directory rule, enumeration, the one
// connection rule, the monitor and end-of-file on unplug.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>

#include <filesystem>

#include "tests/usb/TransportTestSupport.h"
#include "usb/VirtualHidBus.h"

namespace tandrel::usb {
namespace {

using testing::TTempBus;

// A SOCK_SEQPACKET socket bound to path (no device behind it).
int BindSocket(const std::string& path) {
    // Binding creates the socket file, and closing the descriptor later doesn't remove it. Tests
    // below rely on that to leave stale sockets behind. The socket doesn't listen until a caller
    // asks for it.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The two lengths differ so that swapped fields would show. The serial number has five characters
// but eight bytes in UTF-8, so a length counted in characters would not survive the round trip.
std::vector<uint8_t> GoodHello() {
    vhid::THello h;
    h.InputReportByteLength = 65;
    h.OutputReportByteLength = 33;
    h.Manufacturer = "Qrn";
    h.Product = "Vostrum Zentrale";
    h.SerialNumber = "ÄÖÜ-7";
    return vhid::EncodeHello(h);
}

TEST(VirtualBusHello, EncodesLittleEndianLengthsAndStringsAndDecodesThemBack) {
    auto bytes = GoodHello();
    ASSERT_GE(bytes.size(), 9u);
    // The header takes nine bytes: four of magic, one of version, then the input and output
    // lengths with the low byte first. 65 therefore appears as 65, 0 and 33 as 33, 0.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "VHID");
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[5], 65);
    EXPECT_EQ(bytes[6], 0);
    EXPECT_EQ(bytes[7], 33);
    EXPECT_EQ(bytes[8], 0);
    // Each string follows its own length byte. The manufacturer comes first, so byte 9 holds 3 for
    // "Qrn".
    EXPECT_EQ(bytes[9], 3);
    auto h = vhid::DecodeHello(bytes);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->InputReportByteLength, 65);
    EXPECT_EQ(h->OutputReportByteLength, 33);
    EXPECT_EQ(h->Manufacturer, "Qrn");
    EXPECT_EQ(h->Product, "Vostrum Zentrale");
    EXPECT_EQ(h->SerialNumber, "ÄÖÜ-7");
}

TEST(VirtualBusHello, LongStringIsCutAtACharacterBoundary) {
    vhid::THello h;
    // A one-byte length allows at most 255 bytes per string, and "ü" takes two bytes in UTF-8.
    // After 254 plain characters a cut at 255 would leave half of it, so the string shrinks to 254
    // bytes.
    h.InputReportByteLength = h.OutputReportByteLength = 65;
    h.Product = std::string(253, 'x') + "ü";      // 255 bytes: fits
    h.Manufacturer = std::string(254, 'x') + "ü"; // 256 bytes: the umlaut goes whole
    auto back = vhid::DecodeHello(vhid::EncodeHello(h));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Product, h.Product);
    EXPECT_EQ(back->Manufacturer, std::string(254, 'x'));
}

TEST(VirtualBusHello, RejectsBrokenHellos) {
    const auto good = GoodHello();
    struct Case {
        const char* what;
        // Each entry breaks one rule of an otherwise valid hello. Dropping the last byte, for
        // example, leaves the serial number's length byte promising 8 bytes with only 7 present.
        // The two lengths are little-endian, so 0x01, 0x80 is 0x8001, or 32769.
        std::function<void(std::vector<uint8_t>&)> mutate;
    } cases[] = {
        {"empty", [](auto& b) { b.clear(); }},
        {"short header", [](auto& b) { b.resize(8); }},
        {"no strings", [](auto& b) { b.resize(9); }},
        {"string past the end", [](auto& b) { b.resize(b.size() - 1); }},
        {"magic", [](auto& b) { b[0] = 'W'; }},
        {"version 2", [](auto& b) { b[4] = 2; }},
        {"input length 0", [](auto& b) { b[5] = 0, b[6] = 0; }},
        {"output length 0", [](auto& b) { b[7] = 0, b[8] = 0; }},
        {"input length 32769", [](auto& b) { b[5] = 0x01, b[6] = 0x80; }},
        {"output length 65535", [](auto& b) { b[7] = 0xFF, b[8] = 0xFF; }},
    };
    for (auto& c : cases) {
        // Every case starts from a fresh copy, so a rejection can come only from that case's own
        // change.
        auto b = good;
        c.mutate(b);
        EXPECT_FALSE(vhid::DecodeHello(b).has_value()) << c.what;
    }
    // The upper limit is checked from both sides: 32769 fails in the table above, while 0x00, 0x80
    // makes 32768 and must pass.
    auto max = good;
    max[5] = 0x00, max[6] = 0x80; // 32768 is still allowed
    EXPECT_TRUE(vhid::DecodeHello(max).has_value());
}

TEST(VirtualBusNames, ParsesOnlyTheBusPattern) {
    struct Case {
        const char* name;
        bool ok;
        // These are compared only for names that parse; the zeros in the failing rows are fillers.
        uint16_t vid, pid;
    } cases[] = {
        {"hid#vid_16d0&pid_04d3#vostrum.sock", true, 0x16D0, 0x04D3},
        {"hid#vid_000a&pid_ffff#a.sock", true, 0x000A, 0xFFFF},
        {"hid#vid_16D0&pid_04d3#vostrum.sock", false, 0, 0}, // upper-case digits
        {"hid#vid_16d0&pid_04d3#.sock", false, 0, 0},        // empty name
        {"hid#vid_16d0&pid_04d3#a#b.sock", false, 0, 0},
        {"hid#vid_16d0&pid_04d3#vostrum", false, 0, 0},
        {"hid#vid_16d0&pid_04d3_vostrum.sock", false, 0, 0},
        {"hid#vid_16d&pid_04d3#x.sock", false, 0, 0},
        {".vhid-1-0.tmp", false, 0, 0},
    };
    for (auto& c : cases) {
        uint16_t v = 0, p = 0;
        EXPECT_EQ(vhid::ParseSocketName(c.name, v, p), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(v, c.vid) << c.name;
            EXPECT_EQ(p, c.pid) << c.name;
        }
    }
    EXPECT_EQ(vhid::SocketName(0x16D0, 0x04D3, "vostrum"), "hid#vid_16d0&pid_04d3#vostrum.sock");
    // "#" separates the parts of a socket name and "/" separates directories, so a device name
    // with either in it gets no socket name. Neither does an empty one.
    EXPECT_EQ(vhid::SocketName(0x16D0, 0x04D3, "a/b"), "");
    EXPECT_EQ(vhid::SocketName(0x16D0, 0x04D3, "a#b"), "");
    EXPECT_EQ(vhid::SocketName(0x16D0, 0x04D3, ""), "");
}

TEST(VirtualBusDirectory, DefaultIsPerUser) {
    const std::string uid = std::to_string(::getuid());
    const std::string d = DefaultVirtualBusDirectory();
    // Which of the two places is chosen depends on the machine, so both are accepted. Either way
    // the user id is part of the path, which keeps the buses of different users apart.
    EXPECT_TRUE(d == "/run/user/" + uid + "/tandrel-vhid" || d == "/tmp/tandrel-vhid-" + uid) << d;
}

TEST(VirtualBusDirectory, OnlyAPrivateRealDirectoryOfThisUserIsUsed) {
    TTempBus bus;
    // Creating the device also creates the bus directory, which the mode check and the symlink
    // below need.
    auto device = TVirtualHidDevice::Create(bus.Config());
    ASSERT_TRUE(device);
    struct stat st {};
    ASSERT_EQ(::stat(bus.Dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the device creates the directory private";

    const std::string link = bus.Root() + "/link";
    std::filesystem::create_directory_symlink(bus.Dir(), link);
    // The mode is always applied to the real directory, whatever path the row opens. The symlink
    // row keeps 0700, so it can fail only because the path is a link, and the two bad modes each
    // add a single permission bit to 0700.
    struct Case {
        const char* what;
        std::string dir;
        mode_t mode;
        bool listed;
    } cases[] = {
        {"0700", bus.Dir(), 0700, true},
        {"group readable", bus.Dir(), 0740, false},
        {"other executable", bus.Dir(), 0701, false},
        {"symlink to it", link, 0700, false},
        {"missing", bus.Root() + "/none", 0700, false},
    };
    for (auto& c : cases) {
        ::chmod(bus.Dir().c_str(), c.mode);
        auto backend = CreateVirtualBusBackend(c.dir);
        auto list = backend->Enumerate();
        EXPECT_EQ(list.size(), c.listed ? 1u : 0u) << c.what;
        if (!list.empty()) {
            EXPECT_EQ(list[0].Path, bus.Dir() + "/hid#vid_16d0&pid_04d3#vostrum.sock");
        }
        // Not even a known path opens through a directory that breaks the rule.
        EXPECT_EQ(backend->Open(c.dir + "/hid#vid_16d0&pid_04d3#vostrum.sock") != nullptr, c.listed)
            << c.what;
    }
    ::chmod(bus.Dir().c_str(), 0700);
    // A device refuses a directory that others could plant sockets in.
    ::chmod(bus.Dir().c_str(), 0770);
    // The new name matters: with the first device still alive, reusing its name would be refused
    // for that reason and would prove nothing about the directory mode.
    EXPECT_FALSE(TVirtualHidDevice::Create(bus.Config("second")));
    ::chmod(bus.Dir().c_str(), 0700);
}

TEST(VirtualBusBackend, EnumeratesSocketsInNameOrderAndSkipsOtherFiles) {
    TTempBus bus;
    auto b = TVirtualHidDevice::Create(bus.Config("b"));
    // Created second but expected first: the vendor digits 1234 sort before 16d0, so the list
    // order can't be mistaken for creation order.
    auto a = TVirtualHidDevice::Create(bus.Config("a", "2", 0x1234, 0x0001));
    ASSERT_TRUE(a && b);
    // A regular file with the socket pattern and a foreign file are not devices.
    {
        // The name alone would pass the pattern, so this file is left out only because it is not a
        // socket.
        FILE* f = std::fopen((bus.Dir() + "/hid#vid_16d0&pid_04d3#fake.sock").c_str(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
    }
    {
        FILE* f = std::fopen((bus.Dir() + "/notes.txt").c_str(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
    }
    // The trailing slash must not end up doubled in the listed paths, since they are compared with
    // the devices' own paths below.
    auto backend = CreateVirtualBusBackend(bus.Dir() + "/");
    auto list = backend->Enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Path, a->Path());
    EXPECT_EQ(list[0].VendorID, 0x1234);
    EXPECT_EQ(list[0].ProductID, 0x0001);
    EXPECT_EQ(list[1].Path, b->Path());
    EXPECT_TRUE(backend->OwnsPath(a->Path()));
    EXPECT_FALSE(backend->OwnsPath("/dev/hidraw0"));
    // The file name is a valid one, but it lies in the parent of the bus directory. Ownership
    // depends on the directory as well as on the name.
    EXPECT_FALSE(backend->OwnsPath(bus.Root() + "/hid#vid_16d0&pid_04d3#b.sock"));
}

TEST(VirtualBusBackend, OneConnectionAtATimeAndReportsBothWays) {
    TTempBus bus;
    auto cfg = bus.Config();
    cfg.InputReportByteLength = 9;
    cfg.OutputReportByteLength = 5;
    auto device = TVirtualHidDevice::Create(cfg);
    ASSERT_TRUE(device);
    auto backend = CreateVirtualBusBackend(bus.Dir());
    auto conn = backend->Open(device->Path());
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->InputReportByteLength(), 9);
    EXPECT_EQ(conn->OutputReportByteLength(), 5);
    EXPECT_EQ(conn->ManufacturerString(), "Qrn");
    EXPECT_EQ(conn->ProductString(), "Vostrum");
    EXPECT_EQ(conn->SerialNumberString(), "0001");
    // The device may notice the connection only after Open has returned. Waiting here makes sure
    // the first host is registered before a second one tries.
    ASSERT_TRUE(testing::WaitUntil([&] { return device->HostConnected(); }));

    HidOpenError error = HidOpenError::None;
    EXPECT_EQ(backend->Open(device->Path(), error), nullptr) << "a second host is closed at once";
    EXPECT_EQ(error, HidOpenError::Busy);
    EXPECT_EQ(device->RefusedCount(), 1u);

    const uint8_t out[5] = {0, 1, 2, 3, 4};
    EXPECT_EQ(conn->WriteReport(out), HidIoResult::Ok);
    std::vector<uint8_t> got;
    ASSERT_TRUE(device->ReceiveOutputReport(got, 2000));
    EXPECT_EQ(got, std::vector<uint8_t>(out, out + 5));

    const uint8_t in[9] = {0, 9, 8, 7, 6, 5, 4, 3, 2};
    ASSERT_TRUE(device->SendInputReport(in));
    pollfd p{conn->PollFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    uint8_t buffer[4];
    // Starts at a value no read into this buffer can give, so the check below proves that
    // ReadReport set it.
    size_t n = 99;
    EXPECT_EQ(conn->ReadReport(buffer, n), HidIoResult::Ok);
    EXPECT_EQ(n, 4u) << "a longer report is cut to the buffer";
    EXPECT_EQ(buffer[1], 9);
    // The 9-byte report was cut to 4 bytes and the other 5 are dropped. They must not turn up as a
    // second report, so nothing is left to read.
    EXPECT_EQ(conn->ReadReport(buffer, n), HidIoResult::WouldBlock);

    device->Unplug();
    // End-of-file makes the descriptor readable, so a host waiting in poll wakes up and learns of
    // the unplug from the read, which returns Gone rather than WouldBlock.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_EQ(conn->ReadReport(buffer, n), HidIoResult::Gone);
    EXPECT_FALSE(std::filesystem::exists(device->Path())) << "unplug removes the socket file";
    EXPECT_EQ(conn->WriteReport(out), HidIoResult::Gone);
}

TEST(VirtualBusBackend, BrokenHelloFailsTheOpenAndAStaleSocketIsReplaced) {
    TTempBus bus;
    // Apart from the short one, each hello has a full 9-byte header and three zero length bytes
    // for empty strings, so a single field is wrong in each.
    struct Case {
        const char* what;
        std::vector<uint8_t> hello;
    } cases[] = {
        {"short", {'V', 'H', 'I', 'D', 1}},
        {"magic", {'X', 'H', 'I', 'D', 1, 65, 0, 65, 0, 0, 0, 0}},
        {"version", {'V', 'H', 'I', 'D', 2, 65, 0, 65, 0, 0, 0, 0}},
        {"zero length", {'V', 'H', 'I', 'D', 1, 0, 0, 65, 0, 0, 0, 0}},
    };
    auto backend = CreateVirtualBusBackend(bus.Dir());
    for (auto& c : cases) {
        // The label doubles as the device name, except that the one containing a space is
        // shortened to "zero".
        auto cfg = bus.Config(c.what[0] == 'z' ? "zero" : c.what);
        cfg.RawHello = c.hello;
        auto device = TVirtualHidDevice::Create(cfg);
        ASSERT_TRUE(device) << c.what;
        HidOpenError error = HidOpenError::None;
        EXPECT_EQ(backend->Open(device->Path(), error), nullptr) << c.what;
        EXPECT_EQ(error, HidOpenError::Refused) << c.what;
    }
    // A listener that never says hello fails the open after the hello time-out instead of hanging.
    vhid::TBusOptions quick;
    quick.Directory = bus.Dir();
    quick.HelloTimeoutMs = 50;
    auto quickBackend = vhid::CreateBackend(quick);
    const std::string silentPath = bus.Dir() + "/hid#vid_16d0&pid_04d3#silent.sock";
    int silent = BindSocket(silentPath);
    ASSERT_GE(silent, 0);
    // With a listen backlog the kernel completes the connection although nobody accepts it. The
    // open therefore gets as far as waiting for the hello.
    ASSERT_EQ(::listen(silent, 4), 0);
    const auto start = std::chrono::steady_clock::now();
    HidOpenError silentError = HidOpenError::None;
    EXPECT_EQ(quickBackend->Open(silentPath, silentError), nullptr);
    // The lower bound shows that the open really waited for the hello. It sits 5 ms under the
    // time-out to leave room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    EXPECT_EQ(silentError, HidOpenError::Refused);
    ::close(silent);
    // Nobody listens any more: the device has gone.
    EXPECT_EQ(quickBackend->Open(silentPath, silentError), nullptr);
    // The socket file is still on disk, but connecting to it fails. That counts as a missing
    // device, unlike the silent listener above, which was Refused.
    EXPECT_EQ(silentError, HidOpenError::NotFound);

    // A socket file left behind by a device that died (nobody listens) is taken over; a live one is not.
    auto cfg = bus.Config("again");
    int stale = BindSocket(bus.Dir() + "/" + vhid::SocketName(cfg.VendorID, cfg.ProductID, cfg.Name));
    ASSERT_GE(stale, 0);
    ::close(stale);
    auto first = TVirtualHidDevice::Create(cfg);
    ASSERT_TRUE(first);
    EXPECT_FALSE(TVirtualHidDevice::Create(cfg));
    // The failed second Create must not have disturbed the first device, whose socket still has to
    // accept a host.
    EXPECT_TRUE(backend->Open(first->Path()) != nullptr);
}

// What a killed device leaves behind (its socket file, and its lock file with nobody holding the lock)
// is not listed; a new device of the same name takes the name over and is listed once. A socket with
// its lock held is listed, and one without a lock file (another implementation) as well.
TEST(VirtualBusBackend, ASocketLeftByAKilledDeviceIsNotListed) {
    TTempBus bus;
    auto live = TVirtualHidDevice::Create(bus.Config("live")); // also makes the bus directory
    ASSERT_TRUE(live);
    auto cfg = bus.Config("killed");
    const std::string path = bus.Dir() + "/" + vhid::SocketName(cfg.VendorID, cfg.ProductID, cfg.Name);
    int stale = BindSocket(path);
    ASSERT_GE(stale, 0);
    ::close(stale);
    {
        // The lock file as the killed device left it: there, but no longer locked.
        FILE* f = std::fopen(vhid::LockPath(path).c_str(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
    }
    const std::string foreignPath = bus.Dir() + "/hid#vid_16d0&pid_04d3#foreign.sock";
    // Bound but never listening, and without a lock file. It is expected in the list all the same,
    // so listing can't depend on a successful connection.
    int foreign = BindSocket(foreignPath);
    ASSERT_GE(foreign, 0);
    // The leading dot and the ".lock" ending keep the lock file's name outside the socket pattern,
    // so it can't be taken for a device.
    EXPECT_EQ(vhid::LockPath(live->Path()), bus.Dir() + "/.hid#vid_16d0&pid_04d3#live.sock.lock");

    auto backend = CreateVirtualBusBackend(bus.Dir());
    std::vector<std::string> paths;
    for (const auto& info : backend->Enumerate()) {
        paths.push_back(info.Path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{foreignPath, live->Path()}));

    auto successor = TVirtualHidDevice::Create(cfg);
    ASSERT_TRUE(successor);
    paths.clear();
    for (const auto& info : backend->Enumerate()) {
        paths.push_back(info.Path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{foreignPath, path, live->Path()})); // in name order
    // The successor has to replace the dead socket file with one it listens on; the listing alone
    // would not show that.
    EXPECT_NE(backend->Open(path), nullptr);
    ::close(foreign);
}

TEST(VirtualBusMonitor, ReportsArrivalAndRemovalAlsoWhenTheDirectoryComesLater) {
    TTempBus bus; // the bus directory does not exist yet
    auto backend = CreateVirtualBusBackend(bus.Dir());
    auto monitor = backend->CreateMonitor();
    ASSERT_TRUE(monitor);
    // Gathers changes until at least the wanted number has arrived or WaitUntil gives up. Each
    // Drain is added whole, so surplus changes in a batch show up in the exact size checks below,
    // and a time-out shows as a list that is too short.
    auto drainFor = [&](size_t want) {
        std::vector<HidChange> all;
        testing::WaitUntil([&] {
            pollfd p{monitor->PollFd(), POLLIN, 0};
            ::poll(&p, 1, 10);
            for (auto& c : monitor->Drain()) {
                all.push_back(c);
            }
            return all.size() >= want;
        });
        return all;
    };
    auto device = TVirtualHidDevice::Create(bus.Config());
    ASSERT_TRUE(device);
    auto changes = drainFor(1);
    // The directory and the socket both appear after the monitor was made, yet a single arrival is
    // expected, for the device.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].What, HidChange::Kind::Arrival);
    EXPECT_EQ(changes[0].Path, device->Path());

    auto other = TVirtualHidDevice::Create(bus.Config("other"));
    ASSERT_TRUE(other);
    changes = drainFor(1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].What, HidChange::Kind::Arrival);

    // Kept from before the unplug, so the removal is compared with the path the device had while
    // it was present.
    const std::string path = device->Path();
    device->Unplug();
    changes = drainFor(1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].What, HidChange::Kind::Removal);
    EXPECT_EQ(changes[0].Path, path);
    EXPECT_TRUE(monitor->Drain().empty());
}

} // namespace
} // namespace tandrel::usb
