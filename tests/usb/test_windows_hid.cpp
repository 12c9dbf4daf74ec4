// The Windows HID backend against the HID devices the system (or wine) has: listing, opening and
// closing them, and the device-change messages of the notification window, fed by hand.
#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/usb/TransportTestSupport.h"
#include "usb/HidBackend.h"
#include "usb/USB.h"
#include "usb/WinSupport.h"

namespace tandrel::usb {
namespace {

using namespace std::chrono_literals;
using testing::PumpUntil;

TEST(WindowsHid, ListsThePresentInterfacesAndFindsNoStationAmongThem) {
    auto backend = CreateWindowsHidBackend();
    const auto devices = backend->Enumerate();
    // Wine has a virtual mouse and keyboard of its own, a Windows machine its own devices: any number.
    std::printf("HID interfaces present: %zu\n", devices.size());
    for (const auto& d : devices) {
        std::printf("  %s (%04x:%04x)\n", d.Path.c_str(), d.VendorID, d.ProductID);
        EXPECT_TRUE(backend->OwnsPath(d.Path)) << d.Path;
        EXPECT_FALSE(d.VendorID == 0x16D0 && d.ProductID == 0x04D3) << "no station is plugged in here";
    }
    TUsbOptions o;
    o.UseVirtualBus = false;
    THidUsb usb(o);
    usb.SetVendorID(0x16D0);
    usb.SetProductID(0x04D3);
    int index = 0;
    std::string path;
    EXPECT_FALSE(usb.GetDeviceList(index, path));
    // Every listed interface can be asked for by member index, and the walk ends after the last.
    usb.SetVendorID(0);
    usb.SetProductID(0);
    int beyond = static_cast<int>(devices.size());
    EXPECT_FALSE(usb.GetDeviceList(beyond, path));
}

TEST(WindowsHid, OpeningListedInterfacesEitherFailsOrClosesAtOnce) {
    auto backend = CreateWindowsHidBackend();
    const auto devices = backend->Enumerate();
    if (devices.empty()) {
        GTEST_SKIP() << "no HID interface on this machine to open";
    }
    int opened = 0;
    for (const auto& d : devices) {
        // The system may hold keyboards and mice for itself: then the open fails, which is fine.
        auto connection = backend->Open(d.Path);
        if (!connection) {
            continue;
        }
        ++opened;
        std::printf("  opened %s: '%s' '%s', reports %u/%u bytes\n", d.Path.c_str(),
                    connection->ManufacturerString().c_str(), connection->ProductString().c_str(),
                    connection->InputReportByteLength(), connection->OutputReportByteLength());
        EXPECT_LE(connection->InputReportByteLength(), 32768);
        EXPECT_LE(connection->OutputReportByteLength(), 32768);
        uint8_t buffer[64];
        size_t n = 0;
        // The first read starts one that waits for the device's next report (or finds one there).
        const HidIoResult r = connection->ReadReport(buffer, n);
        EXPECT_TRUE(r == HidIoResult::WouldBlock || r == HidIoResult::Ok)
            << d.Path << ": " << static_cast<int>(r);
        // A read is outstanding now; dropping the connection cancels it and waits for it.
        const auto start = std::chrono::steady_clock::now();
        connection.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
    EXPECT_GT(opened, 0) << "none of the " << devices.size() << " interfaces opened: nothing was checked";
}

TEST(WindowsHid, TheTransportOpensAndClosesASystemDeviceAtOnce) {
    // The transport's own threads on a real HID handle: the input thread keeps an overlapped read
    // outstanding on a device that sends nothing, and Close ends it at once.
    auto backend = CreateWindowsHidBackend();
    const auto devices = backend->Enumerate();
    if (devices.empty()) {
        GTEST_SKIP() << "no HID interface on this machine to open";
    }
    int opened = 0;
    for (const auto& d : devices) {
        TUsbOptions o;
        o.UseVirtualBus = false;
        THidUsb usb(o);
        int disconnected = 0;
        usb.SetOnDisconnected([&](TUSB& s) {
            ++disconnected;
            EXPECT_FALSE(s.Connected());
        });
        if (!usb.Open(d.Path)) {
            EXPECT_FALSE(usb.Connected());
            EXPECT_EQ(usb.EndPointList().Count(), 0);
            continue;
        }
        ++opened;
        EXPECT_EQ(usb.EndPointList().Count(), 2);
        EXPECT_FALSE(usb.ProductStr().empty()) << "the strings come from HID.dll";
        uint8_t buffer[64];
        uint16_t n = 0;
        const auto start = std::chrono::steady_clock::now();
        // Whether an input report comes or the time passes, the read ends (and Close after it).
        usb.Read(1, buffer, sizeof buffer, n, 100);
        usb.Close();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(disconnected, 1);
        EXPECT_EQ(usb.EndPointList().Count(), 0);
    }
    std::printf("opened through the transport: %d\n", opened);
    EXPECT_GT(opened, 0) << "none of the " << devices.size() << " interfaces opened: nothing was checked";
}

TEST(WindowsHid, ASystemDeviceOpenedOnAThreadThatEndedStaysOpen) {
    // Windows cancels the reads a thread started when it ends: a device opened by a worker that has
    // ended must neither read as gone nor be reported as unplugged (wine's mouse and keyboard send
    // nothing here, so every read stays outstanding).
    auto backend = CreateWindowsHidBackend();
    const auto devices = backend->Enumerate();
    if (devices.empty()) {
        GTEST_SKIP() << "no HID interface on this machine to open";
    }
    int opened = 0;
    for (const auto& d : devices) {
        std::unique_ptr<IHidConnection> connection;
        std::thread([&] { connection = backend->Open(d.Path); }).join();
        if (!connection) {
            continue;
        }
        uint8_t buffer[64];
        size_t n = 0;
        HidIoResult r = connection->ReadReport(buffer, n);
        EXPECT_NE(r, HidIoResult::Gone) << d.Path;
        // And a read left outstanding by a reader thread that ended.
        std::thread([&] { r = connection->ReadReport(buffer, n); }).join();
        EXPECT_NE(r, HidIoResult::Gone) << d.Path;
        WaitHandleOrSignal(connection->PollFd(), TReadiness::Readable, {}, 200);
        r = connection->ReadReport(buffer, n);
        EXPECT_NE(r, HidIoResult::Gone) << d.Path;
        // A connection claims its interface: the transport below opens it once this one has gone.
        connection.reset();

        connection.reset(); // one program at a time on an interface: the transport's own open follows
        TUsbOptions o;
        o.UseVirtualBus = false;
        THidUsb usb(o);
        int disconnected = 0;
        int removed = 0;
        usb.SetOnDisconnected([&](TUSB&) { ++disconnected; });
        usb.SetOnRemoval([&](TUSB&) { ++removed; });
        bool open = false;
        std::thread([&] { open = usb.Open(d.Path); }).join();
        if (!open) {
            continue;
        }
        ++opened;
        EXPECT_FALSE(PumpUntil(
            usb, [&] { return disconnected > 0 || removed > 0; }, 300))
            << d.Path;
        EXPECT_TRUE(usb.Connected()) << d.Path;
        usb.Close();
        EXPECT_EQ(disconnected, 1);
        EXPECT_EQ(removed, 0);
    }
    std::printf("opened on threads that ended: %d\n", opened);
    EXPECT_GT(opened, 0) << "none of the " << devices.size() << " interfaces opened: nothing was checked";
}

TEST(WindowsHid, PathsThatAreNoInterfacesAreNotOpened) {
    auto backend = CreateWindowsHidBackend();
    EXPECT_EQ(backend->Open("\\\\?\\hid#vid_16d0&pid_04d3#0&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}"),
              nullptr);
    EXPECT_EQ(backend->Open("\\\\.\\pipe\\tandrel"), nullptr);
    EXPECT_EQ(backend->Open(""), nullptr);
    EXPECT_FALSE(backend->OwnsPath("/dev/hidraw0"));
    TUsbOptions o;
    o.UseVirtualBus = false;
    THidUsb usb(o);
    EXPECT_FALSE(usb.Open("\\\\?\\hid#vid_16d0&pid_04d3#missing#{4d1e55b2-f16f-11cf-88cb-001111000030}"));
    EXPECT_FALSE(usb.Connected());
    EXPECT_EQ(usb.EndPointList().Count(), 0);
}

// A device-interface record as the system sends it with WM_DEVICECHANGE.
std::vector<uint8_t> Record(const std::wstring& name, DWORD type = DBT_DEVTYP_DEVICEINTERFACE) {
    const size_t size =
        offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(wchar_t);
    std::vector<uint8_t> bytes(size, 0);
    auto* r = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    r->dbcc_size = static_cast<DWORD>(size);
    r->dbcc_devicetype = type;
    std::memcpy(r->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return bytes;
}

// The transport with the Windows HID backend only; its notification window, found by its class.
class WindowsHidNotifications : public ::testing::Test {
protected:
    WindowsHidNotifications() {
        TUsbOptions o;
        o.UseVirtualBus = false;
        fUsb = std::make_unique<THidUsb>(o);
        // Message-only windows of other processes (tests running beside this one) are found too.
        HWND w = nullptr;
        while ((w = ::FindWindowExW(HWND_MESSAGE, w, L"TandrelHidNotify", nullptr)) != nullptr) {
            DWORD process = 0;
            ::GetWindowThreadProcessId(w, &process);
            if (process == ::GetCurrentProcessId()) {
                fWindow = w;
                break;
            }
        }
        fUsb->SetOnArrival([this](TUSB&) { ++fArrivals; });
        fUsb->SetOnRemoval([this](TUSB&) { ++fRemovals; });
    }
    void Send(WPARAM event, std::vector<uint8_t> record) {
        ::SendMessageW(fWindow, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record.data()));
    }
    std::unique_ptr<THidUsb> fUsb;
    HWND fWindow = nullptr;
    int fArrivals = 0;
    int fRemovals = 0;
};

TEST_F(WindowsHidNotifications, ArrivalAndRemovalOfAnyHidInterfaceAreReported) {
    ASSERT_NE(fWindow, nullptr) << "the notification window exists (RegisterDeviceNotificationW worked)";
    Send(DBT_DEVICEARRIVAL,
         Record(L"\\\\?\\HID#VID_1234&PID_5678#1&2&3&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"));
    ASSERT_TRUE(PumpUntil(*fUsb, [&] { return fArrivals == 1; }));
    Send(DBT_DEVICEREMOVECOMPLETE,
         Record(L"\\\\?\\HID#VID_1234&PID_5678#1&2&3&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"));
    ASSERT_TRUE(PumpUntil(*fUsb, [&] { return fRemovals == 1; }));
    EXPECT_FALSE(fUsb->Connected());
}

TEST_F(WindowsHidNotifications, OtherEventsTypesAndBrokenRecordsDoNothing) {
    ASSERT_NE(fWindow, nullptr);
    const std::wstring name = L"\\\\?\\hid#vid_16d0&pid_04d3#x#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    Send(DBT_DEVICEQUERYREMOVE, Record(name));
    Send(DBT_DEVICEARRIVAL, Record(name, DBT_DEVTYP_VOLUME));
    auto shortRecord = Record(name);
    reinterpret_cast<DEV_BROADCAST_HDR*>(shortRecord.data())->dbch_size = 4; // shorter than its header
    Send(DBT_DEVICEARRIVAL, shortRecord);
    ::SendMessageW(fWindow, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    // A name without its terminating zero is read only as far as the record's size says.
    auto unterminated = Record(name);
    reinterpret_cast<DEV_BROADCAST_HDR*>(unterminated.data())->dbch_size -= sizeof(wchar_t);
    Send(DBT_DEVICEARRIVAL, unterminated);
    ASSERT_TRUE(PumpUntil(
        *fUsb, [&] { return fArrivals == 1; }, 1000));
    EXPECT_FALSE(PumpUntil(
        *fUsb, [&] { return fArrivals > 1 || fRemovals > 0; }, 200));
    EXPECT_EQ(fArrivals, 1);
    EXPECT_EQ(fRemovals, 0);
}

} // namespace
} // namespace tandrel::usb
