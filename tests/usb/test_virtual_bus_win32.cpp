// The virtual HID bus on Windows: pipe names and the bus rule, the registry listing (and entries
// whose device died), message boundaries, the one-host rule, the security of the pipe, the registry
// monitor and the host's view of an unplugged device.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <thread>

#include "tests/usb/TransportTestSupport.h"
#include "usb/VirtualHidBus.h"
#include "usb/WinSupport.h"

namespace tandrel::usb {
namespace {

using namespace std::chrono_literals;
using testing::PumpUntil;
using testing::TTempBus;
using testing::WaitUntil;

std::unique_ptr<IHidBackend> BackendOf(const TTempBus& bus, int helloTimeoutMs = 1000) {
    vhid::TBusOptions o;
    o.Directory = bus.Dir();
    o.HelloTimeoutMs = helloTimeoutMs;
    return vhid::CreateBackend(o);
}

// Waits for an input report on the connection (pipes deliver it a moment after it was sent).
HidIoResult ReadWithin(IHidConnection& c, std::span<uint8_t> buffer, size_t& length, int ms = 2000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    HidIoResult r = HidIoResult::WouldBlock;
    while (std::chrono::steady_clock::now() < deadline) {
        r = c.ReadReport(buffer, length);
        if (r != HidIoResult::WouldBlock) {
            break;
        }
        WaitHandleOrSignal(c.PollFd(), TReadiness::Readable, {}, 20);
    }
    return r;
}

TEST(WindowsBus, PipePathsAndTheBusRule) {
    const std::string bus = "\\\\.\\pipe\\tandrel-vhid-test";
    EXPECT_EQ(vhid::PipePath(bus, 0x16D0, 0x04D3, "vostrum"), bus + "\\hid#vid_16d0&pid_04d3#vostrum");
    uint16_t v = 0, p = 0;
    EXPECT_TRUE(vhid::ParsePipePath(bus, bus + "\\hid#vid_16d0&pid_04d3#vostrum", v, p));
    EXPECT_EQ(v, 0x16D0);
    EXPECT_EQ(p, 0x04D3);
    struct Case {
        const char* what;
        std::string bus;
        std::string name;
    } bad[] = {
        {"not in the pipe namespace", "C:\\temp\\bus", "vostrum"},
        {"no leaf", "\\\\.\\pipe\\", "vostrum"},
        {"leaf with a backslash", "\\\\.\\pipe\\a\\b", "vostrum"},
        {"leaf with a slash", "\\\\.\\pipe\\a/b", "vostrum"},
        {"name with a backslash", bus, "a\\b"},
        {"name with a hash", bus, "a#b"},
        {"empty name", bus, ""},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(vhid::PipePath(c.bus, 0x16D0, 0x04D3, c.name), "") << c.what;
    }
    EXPECT_FALSE(vhid::ParsePipePath(bus, bus + "\\hid#vid_16D0&pid_04d3#vostrum", v, p)) << "upper case";
    EXPECT_FALSE(vhid::ParsePipePath(bus, bus + "x\\hid#vid_16d0&pid_04d3#vostrum", v, p)) << "other bus";
    EXPECT_FALSE(vhid::ParsePipePath(bus, bus + "\\hid#vid_16d0&pid_04d3#a\\b", v, p)) << "deeper";
    EXPECT_FALSE(vhid::DirectoryUsable("\\\\.\\pipe\\" + std::string(201, 'x')));
    // A device on a bus that breaks the rule is not created; a backend on it lists and opens nothing.
    TTempBus tmp;
    auto config = tmp.Config();
    config.Directory = "C:\\not-a-bus";
    EXPECT_EQ(TVirtualHidDevice::Create(config), nullptr);
    vhid::TBusOptions o;
    o.Directory = "C:\\not-a-bus";
    auto backend = vhid::CreateBackend(o);
    EXPECT_TRUE(backend->Enumerate().empty());
    EXPECT_EQ(backend->CreateMonitor(), nullptr);
}

TEST(WindowsBus, DevicesAreListedWhilePluggedAndEntriesWithoutAPipeAreNot) {
    TTempBus bus;
    auto backend = BackendOf(bus);
    EXPECT_TRUE(backend->Enumerate().empty());
    auto b = TVirtualHidDevice::Create(bus.Config("b", "2"));
    auto a = TVirtualHidDevice::Create(bus.Config("a", "1", 0x1234, 0xABCD));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // A second device of the same name is refused while the first lives.
    EXPECT_EQ(TVirtualHidDevice::Create(bus.Config("b", "3")), nullptr);
    // An entry whose device ended without unplugging (no pipe behind it) is not listed.
    ASSERT_TRUE(vhid::RegisterDevice(bus.Dir(), vhid::PipePath(bus.Dir(), 0x16D0, 0x04D3, "stale")));
    auto list = backend->Enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Path, a->Path());
    EXPECT_EQ(list[0].VendorID, 0x1234);
    EXPECT_EQ(list[0].ProductID, 0xABCD);
    EXPECT_EQ(list[1].Path, b->Path());
    EXPECT_TRUE(backend->OwnsPath(a->Path()));
    EXPECT_FALSE(backend->OwnsPath("\\\\?\\hid#vid_16d0&pid_04d3#x"));
    a->Unplug();
    list = backend->Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Path, b->Path());
    EXPECT_EQ(backend->Open(a->Path()), nullptr);
    b.reset();
    EXPECT_TRUE(backend->Enumerate().empty());
}

TEST(WindowsBus, MessagesKeepTheirBoundariesBothWays) {
    TTempBus bus;
    auto device = TVirtualHidDevice::Create(bus.Config());
    ASSERT_NE(device, nullptr);
    auto backend = BackendOf(bus);
    auto c = backend->Open(device->Path());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->InputReportByteLength(), 65);
    EXPECT_EQ(c->SerialNumberString(), "0001");
    ASSERT_TRUE(WaitUntil([&] { return device->HostConnected(); }));

    // Host to device: two quick writes arrive as two reports.
    std::vector<uint8_t> one(65, 1), two(17, 2);
    ASSERT_EQ(c->WriteReport(one), HidIoResult::Ok);
    ASSERT_EQ(c->WriteReport(two), HidIoResult::Ok);
    std::vector<uint8_t> got;
    ASSERT_TRUE(device->ReceiveOutputReport(got, 2000));
    EXPECT_EQ(got, one);
    ASSERT_TRUE(device->ReceiveOutputReport(got, 2000));
    EXPECT_EQ(got, two);

    // Device to host: three reports sent at once come as three; a long one is cut to the buffer.
    ASSERT_TRUE(device->SendInputReport(std::vector<uint8_t>(65, 7)));
    ASSERT_TRUE(device->SendInputReport(std::vector<uint8_t>{0, 1, 2}));
    ASSERT_TRUE(device->SendInputReport(std::vector<uint8_t>(200, 9)));
    uint8_t buffer[65];
    size_t n = 0;
    ASSERT_EQ(ReadWithin(*c, buffer, n), HidIoResult::Ok);
    EXPECT_EQ(n, 65u);
    EXPECT_EQ(buffer[64], 7);
    ASSERT_EQ(ReadWithin(*c, buffer, n), HidIoResult::Ok);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(buffer[2], 2);
    ASSERT_EQ(ReadWithin(*c, std::span<uint8_t>(buffer, 10), n), HidIoResult::Ok);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(c->ReadReport(buffer, n), HidIoResult::WouldBlock);

    // A message longer than any report is cut, and the link goes on after it.
    ASSERT_TRUE(device->SendRaw(std::vector<uint8_t>(vhid::MAX_REPORT_LENGTH + 500, 5)));
    ASSERT_TRUE(device->SendInputReport(std::vector<uint8_t>{0, 42}));
    std::vector<uint8_t> big(vhid::MAX_REPORT_LENGTH + 1);
    ASSERT_EQ(ReadWithin(*c, big, n), HidIoResult::Ok);
    EXPECT_EQ(n, big.size());
    ASSERT_EQ(ReadWithin(*c, buffer, n), HidIoResult::Ok);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(buffer[1], 42);

    // Unplugged: the host sees the device go, for reads and writes.
    device->Unplug();
    EXPECT_EQ(ReadWithin(*c, buffer, n), HidIoResult::Gone);
    EXPECT_EQ(c->WriteReport(one), HidIoResult::Gone);
}

TEST(WindowsBus, OneHostAtATimeAndTheNextAfterIt) {
    TTempBus bus;
    auto device = TVirtualHidDevice::Create(bus.Config());
    ASSERT_NE(device, nullptr);
    auto backend = BackendOf(bus);
    auto first = backend->Open(device->Path());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return device->HostConnected(); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(backend->Open(device->Path()), nullptr);
    // Refused at once (the instance is disconnected), not after the hello's time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(device->RefusedCount(), 1u);
    first.reset();
    ASSERT_TRUE(WaitUntil([&] { return !device->HostConnected(); }));
    auto second = backend->Open(device->Path());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(device->ConnectionCount(), 2u);
}

TEST(WindowsBus, PipeAdmitsOnlyTheCurrentUserAndTheDeviceOwnsIt) {
    TTempBus bus;
    auto device = TVirtualHidDevice::Create(bus.Config());
    ASSERT_NE(device, nullptr);
    win::THandle pipe(::CreateFileW(win::Wide(device->Path()).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(pipe.Valid());
    EXPECT_TRUE(win::OwnedByCurrentUser(pipe.Get()));
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetSecurityInfo(pipe.Get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1) << "only the user's entry";
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    LPWSTR sid = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &sid));
    EXPECT_EQ(win::Narrow(sid), win::CurrentUserSid());
    ::LocalFree(sid);
    ::LocalFree(descriptor);
}

TEST(WindowsBus, MonitorReportsArrivalAndRemovalFromTheRegistry) {
    TTempBus bus;
    auto backend = BackendOf(bus);
    auto monitor = backend->CreateMonitor();
    ASSERT_NE(monitor, nullptr);
    auto next = [&](int ms) {
        std::vector<HidChange> all;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (all.empty() && std::chrono::steady_clock::now() < deadline) {
            WaitHandleOrSignal(monitor->PollFd(), TReadiness::Readable, {}, 50);
            for (auto& c : monitor->Drain()) {
                all.push_back(c);
            }
        }
        return all;
    };
    auto device = TVirtualHidDevice::Create(bus.Config());
    ASSERT_NE(device, nullptr);
    auto changes = next(3000);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].What, HidChange::Kind::Arrival);
    EXPECT_EQ(changes[0].Path, device->Path());
    const std::string path = device->Path();
    device.reset();
    changes = next(3000);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].What, HidChange::Kind::Removal);
    EXPECT_EQ(changes[0].Path, path);
    // A change of another bus is not this monitor's.
    TTempBus other;
    auto elsewhere = TVirtualHidDevice::Create(other.Config());
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_TRUE(next(200).empty());
}

TEST(WindowsBus, BrokenHelloIsRefusedAndDeviceSilenceTimesOut) {
    TTempBus bus;
    auto config = bus.Config("broken");
    config.RawHello = std::vector<uint8_t>{'V', 'H', 'I', 'D', 9};
    auto broken = TVirtualHidDevice::Create(config);
    ASSERT_NE(broken, nullptr);
    auto backend = BackendOf(bus, 300);
    EXPECT_EQ(backend->Open(broken->Path()), nullptr);
    // A pipe of the bus's form (and of this user) that never says hello: the open gives up after its
    // time-out.
    const std::string silent = vhid::PipePath(bus.Dir(), 0x16D0, 0x04D3, "silent");
    win::TUserOnlySecurity security;
    win::THandle pipe(::CreateNamedPipeW(win::Wide(silent).c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096, 0,
                                         security.Attributes()));
    ASSERT_TRUE(pipe.Valid());
    std::thread server([&] { ::ConnectNamedPipe(pipe.Get(), nullptr); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(backend->Open(silent), nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 3s);
    server.join();
}

// Windows cancels the I/O a thread started when that thread ends. A connection opened by a thread that
// has ended since (a worker that opens and hands over) still reads, writes and is not taken as gone;
// so is a connection whose read was started by a thread that ended.
TEST(WindowsBus, AConnectionOutlivesTheThreadsThatOpenedAndReadIt) {
    TTempBus bus;
    auto device = TVirtualHidDevice::Create(bus.Config());
    ASSERT_NE(device, nullptr);
    auto backend = BackendOf(bus);
    std::unique_ptr<IHidConnection> c;
    std::thread([&] { c = backend->Open(device->Path()); }).join();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return device->HostConnected(); }));
    uint8_t buffer[65];
    size_t n = 0;
    ASSERT_TRUE(device->SendInputReport(std::vector<uint8_t>{0, 1}));
    ASSERT_EQ(ReadWithin(*c, buffer, n), HidIoResult::Ok);
    EXPECT_EQ(buffer[1], 1);

    // A read started (and left outstanding) by a thread that then ends.
    HidIoResult onWorker = HidIoResult::Ok;
    std::thread([&] { onWorker = c->ReadReport(buffer, n); }).join();
    EXPECT_EQ(onWorker, HidIoResult::WouldBlock);
    ASSERT_TRUE(device->SendInputReport(std::vector<uint8_t>{0, 2}));
    ASSERT_EQ(ReadWithin(*c, buffer, n), HidIoResult::Ok);
    EXPECT_EQ(buffer[1], 2);
    const std::vector<uint8_t> out(65, 3);
    EXPECT_EQ(c->WriteReport(out), HidIoResult::Ok);
    std::vector<uint8_t> got;
    ASSERT_TRUE(device->ReceiveOutputReport(got, 2000));
    EXPECT_EQ(got, out);
    EXPECT_TRUE(device->HostConnected());
    EXPECT_EQ(device->ConnectionCount(), 1u);
}

// The transport opened on a thread that ends: its input thread reads, an exchange works, and neither
// a disconnection nor a removal is reported.
TEST(WindowsBus, TheTransportOpenedOnAThreadThatEndedExchangesAndReportsNoRemoval) {
    TTempBus bus;
    auto device = TVirtualHidDevice::Create(bus.Config());
    ASSERT_NE(device, nullptr);
    auto usb = bus.MakeUsb();
    int disconnected = 0;
    int removed = 0;
    usb->SetOnDisconnected([&](TUSB&) { ++disconnected; });
    usb->SetOnRemoval([&](TUSB&) { ++removed; });
    bool opened = false;
    std::thread([&] { opened = usb->Open(device->Path()); }).join();
    ASSERT_TRUE(opened);
    ASSERT_TRUE(WaitUntil([&] { return device->HostConnected(); }));
    for (uint8_t round = 1; round <= 3; ++round) {
        std::vector<uint8_t> reply(65, 0);
        reply[1] = static_cast<uint8_t>(0x40 + round);
        ASSERT_TRUE(device->SendInputReport(reply));
        uint8_t cmd[2] = {0x02, round};
        uint8_t answer[64];
        uint16_t n = 0;
        ASSERT_TRUE(usb->WriteAndRead(1, cmd, 2, 1, answer, 64, n, 2000)) << "round " << int(round);
        EXPECT_EQ(answer[0], 0x40 + round);
        std::vector<uint8_t> got;
        ASSERT_TRUE(device->ReceiveOutputReport(got, 2000));
        EXPECT_EQ(got[2], round);
    }
    EXPECT_FALSE(PumpUntil(
        *usb, [&] { return disconnected > 0 || removed > 0; }, 300));
    EXPECT_TRUE(usb->Connected());
    EXPECT_EQ(disconnected, 0);
    EXPECT_EQ(removed, 0);
}

// A client that connects to a fresh pipe instance and closes at once, before the server waits for it:
// ConnectNamedPipe then fails with ERROR_NO_DATA, which means "try the next client". The server goes on
// listening on that instance and the next client is served.
TEST(WindowsBus, ListeningGoesOnAfterAClientThatCameAndWentAtOnce) {
    TTempBus bus;
    const std::wstring name = win::Wide(vhid::PipePath(bus.Dir(), 0x16D0, 0x04D3, "flighty"));
    win::TUserOnlySecurity security;
    auto instance = [&] {
        return win::THandle(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 4, 4096, 4096, 0,
                                               security.Attributes()));
    };
    auto comeAndGo = [&] {
        win::THandle client(
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        return client.Valid();
    };
    win::THandle event(win::NewManualEvent());

    // The platform's own answer, so that the case below is the one that happens.
    win::THandle plain = instance();
    ASSERT_TRUE(plain.Valid());
    ASSERT_TRUE(comeAndGo());
    OVERLAPPED ov{};
    ov.hEvent = event.Get();
    EXPECT_FALSE(::ConnectNamedPipe(plain.Get(), &ov));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    plain.Reset();

    win::THandle server = instance();
    ASSERT_TRUE(server.Valid());
    ASSERT_TRUE(comeAndGo());
    ov = OVERLAPPED{};
    ov.hEvent = event.Get();
    ASSERT_EQ(win::ListenForClient(server.Get(), ov), win::TListenOutcome::Pending);
    win::THandle next(
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(next.Valid()) << ::GetLastError();
    ASSERT_EQ(::WaitForSingleObject(event.Get(), 2000), WAIT_OBJECT_0);
    DWORD n = 0;
    EXPECT_TRUE(::GetOverlappedResult(server.Get(), &ov, &n, FALSE));
    // The connection carries messages.
    const char hello[] = "hi";
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(next.Get(), hello, sizeof hello, &written, nullptr));
    char got[8] = {};
    OVERLAPPED rov{};
    rov.hEvent = event.Get();
    if (!::ReadFile(server.Get(), got, sizeof got, nullptr, &rov)) {
        ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    ASSERT_TRUE(::GetOverlappedResult(server.Get(), &rov, &n, TRUE));
    EXPECT_EQ(n, sizeof hello);
    EXPECT_STREQ(got, "hi");
    // A client already there when the wait begins is connected at once.
    win::THandle second = instance();
    ASSERT_TRUE(second.Valid());
    win::THandle early(
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(early.Valid());
    ov = OVERLAPPED{};
    ov.hEvent = event.Get();
    ::ResetEvent(event.Get());
    EXPECT_EQ(win::ListenForClient(second.Get(), ov), win::TListenOutcome::Connected);
    EXPECT_EQ(::WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
}

} // namespace
} // namespace tandrel::usb
