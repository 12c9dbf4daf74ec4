// vm-hidraw-check: checks of the transport (THidUsb over the hidraw backend) against real hidraw
// nodes, run inside the VM test bed where the kernel's hid, uhid and hid-generic drivers and
// systemd-udevd are at work. Each command prints what it measured and "check failed: ..." for
// every broken expectation; the exit code is 0 only when all held.
//
//   wait [--vid HEX] [--pid HEX] [--timeout MS]
//       Waits (arrival notifications, no polling) until a matching node is listed; prints its path.
//   gone [--vid HEX] [--pid HEX] [--timeout MS]
//       Waits (removal notifications, no polling) until no matching node is listed.
//   exchange PATH [--name TEXT] [--serial TEXT]
//       Opens PATH (vm-uhid-probe behind it) and checks report lengths, strings and the report
//       framing in both directions, then a run of exchanges in order.
//   hotplug [--vid HEX] [--pid HEX] -- COMMAND [ARGS...]
//       Starts COMMAND (a program that plugs a device in and unplugs it on SIGTERM), opens its
//       node, stops COMMAND while a read is pending, and measures how soon the removal is
//       reported (transport and udev monitor) and the read ends; then starts COMMAND again and
//       measures the arrival.
//   stall
//       With tandrel-sim --gadget --stall-after 0 behind the station's node (a USB device that takes
//       no output report): measures how long each write takes until it is written or counted lost,
//       a write waiting behind queued ones, and Close with a write stuck in the kernel, also while
//       another thread waits for its write.
//   reenumerate
//       With tandrel-sim --uhid (or --gadget) in bootloader mode behind the station's node: starts the
//       station's application and resets it (TDevice), each time following it off the bus and back under a
//       node the kernel may number anew, and checks its mode afterwards.
#include "device/VSM_ConfigCode.h"
#include "usb/HidBackend.h"
#include "usb/USB.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace tandrel::usb;
using Clock = std::chrono::steady_clock;

int gFailures = 0;

void Check(bool ok, const std::string& what) {
    if (!ok) {
        ++gFailures;
        std::printf("check failed: %s\n", what.c_str());
        std::fflush(stdout);
    }
}

long Millis(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

bool ParseHex16(std::string_view text, uint16_t& value) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > 0xFFFF) {
        return false;
    }
    value = static_cast<uint16_t>(v);
    return true;
}

bool ParseInt(std::string_view text, int& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

struct Options {
    uint16_t VendorID = 0x16D0;
    uint16_t ProductID = 0x04D3;
    int TimeoutMs = 10000;
    std::string Path;
    std::string Name;
    std::string Serial;
    bool HaveName = false;
    bool HaveSerial = false;
    std::vector<std::string> Command;
};

int Usage() {
    std::fputs("usage: vm-hidraw-check wait [--vid HEX] [--pid HEX] [--timeout MS]\n"
               "       vm-hidraw-check gone [--vid HEX] [--pid HEX] [--timeout MS]\n"
               "       vm-hidraw-check exchange PATH [--name TEXT] [--serial TEXT]\n"
               "       vm-hidraw-check hotplug [--vid HEX] [--pid HEX] -- COMMAND [ARGS...]\n"
               "       vm-hidraw-check reenumerate\n"
               "       vm-hidraw-check stall\n",
               stderr);
    return 2;
}

std::unique_ptr<THidUsb> MakeTransport(const Options& options) {
    TUsbOptions usbOptions;
    usbOptions.UseHidraw = true;
    usbOptions.UseVirtualBus = false;
    auto usb = std::make_unique<THidUsb>(usbOptions);
    usb->SetVendorID(options.VendorID);
    usb->SetProductID(options.ProductID);
    return usb;
}

// The first matching node, waiting for arrivals until the deadline. The component watches before
// the first look, so a node that appears in between is announced and not missed.
std::string WaitForNode(THidUsb& usb, Clock::time_point deadline) {
    for (;;) {
        int index = 0;
        std::string path;
        if (usb.GetDeviceList(index, path)) {
            return path;
        }
        const long left = Millis(Clock::now(), deadline);
        if (left <= 0) {
            return {};
        }
        usb.WaitForNotifications(static_cast<int>(left));
    }
}

int Wait(const Options& options) {
    auto usb = MakeTransport(options);
    const std::string path = WaitForNode(*usb, Clock::now() + std::chrono::milliseconds(options.TimeoutMs));
    if (path.empty()) {
        std::fprintf(stderr, "vm-hidraw-check: no %04x:%04x node within %d ms\n", options.VendorID,
                     options.ProductID, options.TimeoutMs);
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}

int Gone(const Options& options) {
    auto usb = MakeTransport(options);
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(options.TimeoutMs);
    for (;;) {
        int index = 0;
        std::string path;
        if (!usb->GetDeviceList(index, path)) {
            std::printf("gone: no %04x:%04x node after %ld ms\n", options.VendorID, options.ProductID,
                        Millis(start, Clock::now()));
            return 0;
        }
        const long left = Millis(Clock::now(), deadline);
        if (left <= 0) {
            std::fprintf(stderr, "vm-hidraw-check: %s still listed after %d ms\n", path.c_str(),
                         options.TimeoutMs);
            return 1;
        }
        usb->WaitForNotifications(static_cast<int>(left));
    }
}

int Exchange(const Options& options) {
    auto usb = MakeTransport(options);
    if (!usb->Open(options.Path)) {
        Check(false, "Open(" + options.Path + ")");
        return 1;
    }
    std::printf("exchange: %s open: input %u, output %u bytes; manufacturer \"%s\", product \"%s\", "
                "serial \"%s\"\n",
                options.Path.c_str(), usb->InputReportByteLength(), usb->OutputReportByteLength(),
                usb->ManufacturerStr().c_str(), usb->ProductStr().c_str(), usb->SerialNumberStr().c_str());
    // The station's layout: 64 data bytes each way behind the report-ID byte, which counts.
    Check(usb->InputReportByteLength() == 65, "input report length 65");
    Check(usb->OutputReportByteLength() == 65, "output report length 65");
    if (options.HaveName) {
        Check(usb->ProductStr() == options.Name, "product string \"" + options.Name + "\"");
    }
    if (options.HaveSerial) {
        Check(usb->SerialNumberStr() == options.Serial, "serial number \"" + options.Serial + "\"");
    }

    // One short frame: the device must get a whole report (ID byte 0, the frame, zeros up to 65
    // bytes), and its unnumbered 64-byte answer must reach the caller as 64 bytes from byte 0.
    const uint8_t frame[3] = {0x05, 0xA1, 0x42};
    uint8_t reply[64];
    std::memset(reply, 0xEE, sizeof reply);
    uint16_t size = 0;
    const bool exchanged = usb->WriteAndRead(1, frame, sizeof frame, 1, reply, sizeof reply, size, 2000);
    Check(exchanged, "a reply to a short frame");
    if (exchanged) {
        Check(size == 64, "reply of 64 bytes (got " + std::to_string(size) + ")");
        Check(reply[0] == 65, "the device got 65 bytes (got " + std::to_string(reply[0]) + ")");
        Check(std::equal(frame, frame + 3, reply + 1), "the frame arrived after the report-ID byte");
        Check(std::all_of(reply + 4, reply + 64, [](uint8_t b) { return b == 0; }),
              "the rest of the report is zero");
    }

    // A frame longer than the report: the bytes beyond it are not sent, nothing else breaks.
    std::vector<uint8_t> longFrame(80);
    for (size_t k = 0; k < longFrame.size(); ++k) {
        longFrame[k] = static_cast<uint8_t>(k + 1);
    }
    const bool longExchanged = usb->WriteAndRead(1, longFrame.data(), static_cast<uint16_t>(longFrame.size()),
                                                 1, reply, sizeof reply, size, 2000);
    Check(longExchanged, "a reply to a frame longer than the report");
    if (longExchanged) {
        Check(reply[0] == 65,
              "a long frame is cut to one report (device got " + std::to_string(reply[0]) + ")");
        Check(std::equal(longFrame.begin(), longFrame.begin() + 63, reply + 1),
              "the long frame's first bytes");
    }

    // A run of exchanges: every reply once, in order, none lost.
    constexpr int kRuns = 500;
    int good = 0;
    const auto start = Clock::now();
    for (int k = 0; k < kRuns; ++k) {
        const uint8_t counter[2] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8)};
        if (!usb->WriteAndRead(1, counter, sizeof counter, 1, reply, sizeof reply, size, 2000)) {
            break;
        }
        if (size != 64 || reply[1] != counter[0] || reply[2] != counter[1]) {
            break;
        }
        ++good;
    }
    const long elapsed = Millis(start, Clock::now());
    Check(good == kRuns, std::to_string(kRuns) + " exchanges in order (" + std::to_string(good) + " good)");
    std::printf("exchange: %d round trips in %ld ms (%.1f us each)\n", good, elapsed,
                good > 0 ? 1000.0 * static_cast<double>(elapsed) / good : 0.0);
    return gFailures == 0 ? 0 : 1;
}

// A child process that owns a device; stopped with SIGTERM and reaped by Stop().
class Child {
public:
    bool Start(const std::vector<std::string>& command) {
        std::vector<char*> argv;
        for (const auto& a : command) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        if (posix_spawnp(&fPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            fPid = -1;
            return false;
        }
        fPidFd = static_cast<int>(::syscall(SYS_pidfd_open, fPid, 0));
        return true;
    }
    void Signal() {
        if (fPid > 0) {
            ::kill(fPid, SIGTERM);
        }
    }
    // SIGTERM, then the exit status; -1 when it did not exit by itself within 5 s (it is killed).
    int Stop() {
        if (fPid <= 0) {
            return -1;
        }
        Signal();
        bool exited = true;
        if (fPidFd >= 0) {
            pollfd p{fPidFd, POLLIN, 0};
            int r;
            while ((r = ::poll(&p, 1, 5000)) < 0 && errno == EINTR) {
            }
            exited = r > 0;
            ::close(fPidFd);
            fPidFd = -1;
        }
        if (!exited) {
            ::kill(fPid, SIGKILL);
        }
        int status = 0;
        while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
        }
        fPid = -1;
        return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Child() { Stop(); }

private:
    pid_t fPid = -1;
    int fPidFd = -1; // readable once the child has ended
};

int Hotplug(const Options& options) {
    // The handlers write into events: it must outlive the component, whose destructor closes.
    std::vector<std::string> events;
    auto usb = MakeTransport(options);
    Clock::time_point removalAt{};
    usb->SetOnConnected([&](TUSB&) { events.push_back("connected"); });
    usb->SetOnDisconnected([&](TUSB&) { events.push_back("disconnected"); });
    usb->SetOnRemoval([&](TUSB&) {
        events.push_back("removal");
        if (removalAt == Clock::time_point{}) {
            removalAt = Clock::now();
        }
    });
    // A second, independent watcher: the udev monitor alone, without the endpoint's own view of
    // the vanished node, must report the removal in time too.
    auto backend = CreateHidrawBackend();
    auto monitor = backend->CreateMonitor();
    Check(monitor != nullptr, "a udev monitor of the hidraw backend");
    if (!monitor) {
        return 1;
    }

    Child child;
    const auto spawned = Clock::now();
    if (!child.Start(options.Command)) {
        Check(false, "start of " + options.Command[0]);
        return 1;
    }
    std::string path = WaitForNode(*usb, spawned + std::chrono::seconds(10));
    Check(!path.empty(), "the device's node appears");
    if (path.empty()) {
        return 1;
    }
    std::printf("hotplug: %s listed %ld ms after the start of %s\n", path.c_str(),
                Millis(spawned, Clock::now()), options.Command[0].c_str());
    monitor->Drain();
    if (!usb->Open(path)) {
        Check(false, "Open(" + path + ")");
        return 1;
    }

    // A read that waits far longer than the test: only the removal can end it early.
    std::atomic<bool> reading{false};
    std::atomic<bool> readResult{true};
    Clock::time_point readEndedAt{};
    std::thread reader([&] {
        uint8_t buffer[64];
        uint16_t size = 0;
        reading = true;
        readResult = usb->Read(1, buffer, sizeof buffer, size, 20000);
        readEndedAt = Clock::now();
    });
    // The reader is inside its wait once it has raised the input endpoint's direct-read count.
    const TEndPointPtr input = usb->EndPointList().FindByParams(1, dRead);
    const auto pendingSince = Clock::now();
    while (input && (!reading || input->DirectReadCount() == 0) &&
           Millis(pendingSince, Clock::now()) < 2000) {
        std::this_thread::yield();
    }
    Check(input && input->DirectReadCount() > 0, "a read is pending on the input endpoint");

    const auto stoppedAt = Clock::now();
    child.Signal();
    Clock::time_point monitorRemovalAt{};
    const auto deadline = stoppedAt + std::chrono::seconds(3);
    while ((removalAt == Clock::time_point{} || monitorRemovalAt == Clock::time_point{}) &&
           Clock::now() < deadline) {
        pollfd fds[2] = {{usb->NotificationFd(), POLLIN, 0}, {monitor->PollFd(), POLLIN, 0}};
        ::poll(fds, 2, static_cast<int>(std::max(1L, Millis(Clock::now(), deadline))));
        if (fds[0].revents & POLLIN) {
            usb->HandleNotifications();
        }
        if (fds[1].revents & POLLIN) {
            for (const auto& change : monitor->Drain()) {
                if (change.What == HidChange::Kind::Removal && change.Path == path &&
                    monitorRemovalAt == Clock::time_point{}) {
                    monitorRemovalAt = Clock::now();
                }
            }
        }
    }
    reader.join();
    const int status = child.Stop();

    const bool removed = removalAt != Clock::time_point{};
    const bool monitorSaw = monitorRemovalAt != Clock::time_point{};
    std::printf("hotplug: removal reported %ld ms after SIGTERM (transport), %ld ms (udev monitor); "
                "pending read ended after %ld ms\n",
                removed ? Millis(stoppedAt, removalAt) : -1L,
                monitorSaw ? Millis(stoppedAt, monitorRemovalAt) : -1L, Millis(stoppedAt, readEndedAt));
    Check(removed && Millis(stoppedAt, removalAt) < 1000, "the transport reports the removal within 1 s");
    Check(monitorSaw && Millis(stoppedAt, monitorRemovalAt) < 1000, "the udev monitor reports it within 1 s");
    Check(!readResult, "the pending read ends without data");
    Check(Millis(stoppedAt, readEndedAt) < 1000, "the pending read ends within 1 s");
    Check(events == std::vector<std::string>{"connected", "disconnected", "removal"},
          "events connected, disconnected, removal");
    Check(!usb->Connected() && usb->EndPointList().Count() == 0, "closed after the removal");
    Check(status == 0, options.Command[0] + " exits with 0 (got " + std::to_string(status) + ")");

    // Back again: announced, listed, and it opens.
    events.clear();
    bool arrived = false;
    usb->SetOnArrival([&](TUSB&) { arrived = true; });
    const auto restarted = Clock::now();
    if (!child.Start(options.Command)) {
        Check(false, "second start of " + options.Command[0]);
        return 1;
    }
    const auto arrivalDeadline = restarted + std::chrono::seconds(10);
    while (!arrived && Clock::now() < arrivalDeadline) {
        usb->WaitForNotifications(static_cast<int>(std::max(1L, Millis(Clock::now(), arrivalDeadline))));
    }
    Check(arrived, "OnArrival when the device comes back");
    std::printf("hotplug: arrival reported %ld ms after the new start\n", Millis(restarted, Clock::now()));
    path = WaitForNode(*usb, arrivalDeadline);
    Check(!path.empty() && usb->Open(path), "the device that came back opens");
    usb->Close();
    Check(child.Stop() == 0, options.Command[0] + " exits with 0 the second time");
    return gFailures == 0 ? 0 : 1;
}

// The station leaves the bus (its node goes) and comes back; true with the component closed and the
// station's new node opened. The component sees the removal before the arrival.
bool FollowRestart(THidUsb& usb, std::vector<std::string>& events, const char* what) {
    const auto issued = Clock::now();
    const auto deadline = issued + std::chrono::seconds(5);
    long removedAfter = -1;
    while (Clock::now() < deadline) {
        usb.WaitForNotifications(static_cast<int>(std::max(1L, Millis(Clock::now(), deadline))));
        if (removedAfter < 0 && !usb.Connected()) {
            removedAfter = Millis(issued, Clock::now());
        }
        if (removedAfter >= 0 && std::find(events.begin(), events.end(), "arrival") != events.end()) {
            break;
        }
    }
    const std::string path = WaitForNode(usb, deadline);
    std::printf("reenumerate: after %s the station left after %ld ms and is back on %s after %ld ms\n", what,
                removedAfter, path.empty() ? "(nothing)" : path.c_str(), Millis(issued, Clock::now()));
    Check(removedAfter >= 0 && removedAfter < 1000,
          std::string("the station leaves within 1 s after ") + what);
    Check(events.size() >= 3 && events[0] == "disconnected" && events[1] == "removal" &&
              events.back() == "arrival",
          std::string("disconnected, removal, then arrival after ") + what);
    events.clear();
    const bool opened = !path.empty() && usb.Open(path);
    Check(opened, std::string("the station opens again after ") + what);
    return opened;
}

int Reenumerate(const Options& options) {
    // The handlers write into events: it must outlive the component, whose destructor closes.
    std::vector<std::string> events;
    auto usb = MakeTransport(options);
    usb->SetOnDisconnected([&](TUSB&) { events.push_back("disconnected"); });
    usb->SetOnRemoval([&](TUSB&) { events.push_back("removal"); });
    usb->SetOnArrival([&](TUSB&) { events.push_back("arrival"); });
    const std::string path = WaitForNode(*usb, Clock::now() + std::chrono::seconds(10));
    if (path.empty() || !usb->Open(path)) {
        Check(false, "the station opens");
        return 1;
    }
    events.clear(); // its first arrival
    std::string error;
    {
        tandrel::device::TDevice station(usb.get(), nullptr);
        station.Update(false);
        Check(station.Mode() == tandrel::device::dmBootLoader, "the station starts in bootloader mode");
        Check(station.Start(error), "start of the application: " + error);
    }
    if (!FollowRestart(*usb, events, "the start")) {
        return 1;
    }
    {
        tandrel::device::TDevice station(usb.get(), nullptr);
        station.Update(false);
        Check(station.Mode() == tandrel::device::dmProgram, "program mode after the start");
        Check(station.Reset(false, error), "reset: " + error);
    }
    if (!FollowRestart(*usb, events, "the reset")) {
        return 1;
    }
    tandrel::device::TDevice station(usb.get(), nullptr);
    station.Update(false);
    Check(station.Mode() == tandrel::device::dmProgram, "program mode after the reset (firmware valid)");
    return gFailures == 0 ? 0 : 1;
}

// Writes to a station that takes no output reports: through usbhid each write() stays in the kernel
// until the device takes the report or the USB time-out (5 s) passes.
int Stall(const Options& options) {
    auto usb = MakeTransport(options);
    const std::string path = WaitForNode(*usb, Clock::now() + std::chrono::seconds(10));
    if (path.empty() || !usb->Open(path)) {
        Check(false, "the station opens");
        return 1;
    }
    const TEndPointPtr output = usb->EndPointList().FindByParams(1, dWrite);
    if (!output) {
        Check(false, "an output endpoint");
        return 1;
    }
    const uint8_t frame[2] = {0x05, 0x01};
    // One write at a time, each awaited: the first few fill the device's receive buffers, then every
    // one is counted lost after its limit.
    constexpr int kWrites = 10;
    long worstLost = 0;
    long sumLost = 0;
    int lost = 0;
    int written = 0;
    for (int k = 0; k < kWrites; ++k) {
        const uint32_t lostBefore = output->LostPackageCount();
        const auto t = Clock::now();
        const bool ok = usb->Write(1, frame, sizeof frame, true);
        const long took = Millis(t, Clock::now());
        Check(ok, "write " + std::to_string(k) + " is done (written or dropped)");
        if (output->LostPackageCount() != lostBefore) {
            ++lost;
            sumLost += took;
            worstLost = std::max(worstLost, took);
        } else {
            ++written;
        }
    }
    std::printf("stall: %d writes taken by the device, %d counted lost after %ld ms on average, %ld ms at "
                "most\n",
                written, lost, lost > 0 ? sumLost / lost : 0L, worstLost);
    Check(lost >= kWrites / 2,
          "the station that stopped reading loses most writes (" + std::to_string(lost) + " lost)");
    // The limit is 50 ms, the target 60 ms; under emulation on a busy machine a wake-up may come late,
    // so the single worst write only has to stay well below the kernel's own 5 s.
    Check(lost == 0 || sumLost / lost <= 60, "a stuck write is counted lost within 60 ms on average");
    Check(lost == 0 || worstLost <= 100, "no stuck write takes more than 100 ms");

    // A write waiting behind eight queued ones: each of them gets its 50 ms, none more.
    for (int k = 0; k < 8; ++k) {
        usb->Write(1, frame, sizeof frame, false);
    }
    auto t = Clock::now();
    Check(usb->Write(1, frame, sizeof frame, true), "the write behind eight queued ones is done");
    const long behind = Millis(t, Clock::now());
    std::printf("stall: a write behind 8 queued ones done after %ld ms\n", behind);
    Check(behind <= 9 * 60, "nine stuck writes are done within 9 x 60 ms");

    // Close while another thread waits for its write behind queued ones and one is in the kernel.
    for (int k = 0; k < 8; ++k) {
        usb->Write(1, frame, sizeof frame, false);
    }
    std::atomic<bool> waiterResult{true};
    Clock::time_point waiterEnd{};
    std::thread waiter([&] {
        waiterResult = usb->Write(1, frame, sizeof frame, true);
        waiterEnd = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t = Clock::now();
    usb->Close();
    const long closeTook = Millis(t, Clock::now());
    waiter.join();
    const long waiterTook = Millis(t, waiterEnd);
    std::printf("stall: Close with a write stuck in the kernel took %ld ms; the waiting Write ended %ld ms "
                "after Close began\n",
                closeTook, waiterTook);
    Check(closeTook <= 100, "Close returns within 100 ms");
    Check(!waiterResult, "the waiting Write ends with false");
    Check(waiterTook <= 100, "the waiting Write ends within 100 ms of Close");
    Check(!usb->Connected(), "closed");
    // Open again at once: the write still in the kernel holds nothing of the new connection.
    t = Clock::now();
    Check(usb->Open(path), "the station opens again");
    std::printf("stall: opened again after %ld ms\n", Millis(t, Clock::now()));
    usb->Close();
    return gFailures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string_view command = argv[1];
    Options options;
    int i = 2;
    if (command == "exchange") {
        if (argc < 3) {
            return Usage();
        }
        options.Path = argv[2];
        i = 3;
    }
    for (; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--") {
            for (++i; i < argc; ++i) {
                options.Command.emplace_back(argv[i]);
            }
            break;
        }
        if (i + 1 >= argc) {
            return Usage();
        }
        const char* value = argv[++i];
        bool ok = true;
        if (option == "--vid") {
            ok = ParseHex16(value, options.VendorID);
        } else if (option == "--pid") {
            ok = ParseHex16(value, options.ProductID);
        } else if (option == "--timeout") {
            ok = ParseInt(value, options.TimeoutMs);
        } else if (option == "--name") {
            options.Name = value;
            options.HaveName = true;
        } else if (option == "--serial") {
            options.Serial = value;
            options.HaveSerial = true;
        } else {
            ok = false;
        }
        if (!ok) {
            return Usage();
        }
    }
    if (command == "wait") {
        return Wait(options);
    }
    if (command == "exchange") {
        return Exchange(options);
    }
    if (command == "gone") {
        return Gone(options);
    }
    if (command == "reenumerate") {
        return Reenumerate(options);
    }
    if (command == "stall") {
        return Stall(options);
    }
    if (command == "hotplug" && !options.Command.empty()) {
        return Hotplug(options);
    }
    return Usage();
}
