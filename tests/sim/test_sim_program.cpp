// The simulator running for real: the pump's worker thread with its delays and its stop, and the
// program tandrel-sim on a temporary virtual bus directory, found and opened by the transport.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "sim/SimPump.h"
#include "tests/sim/SimFrames.h"
#include "usb/USB.h"

// Runs the simulator against the real clock in two ways. The SimPump tests drive a pump inside
// this process and look at what its sink receives on the worker thread. The SimProgram tests start
// the executable as a child, wait for its "serving" line before they look for the socket, talk to
// it through THidUsb, then signal it, collect its exit code and read the rest of its output. That
// order matters, because reading to the end of a pipe lasts until the child has closed it. environ
// is handed to the child as its environment.
extern char** environ;

namespace tandrel::sim::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One report as the sink saw it: the time of its arrival and its header byte.
struct TRecorded {
    Clock::time_point At;
    uint8_t Header;
};

// A sink that keeps reports for the test thread while the worker adds more. Its mutex makes it
// uncopyable, so the tests pass the pump a lambda that refers to it, and they declare it before
// the pump so that it is destroyed later.
class TRecorder {
public:
    void operator()(std::span<const uint8_t> r) {
        std::lock_guard lock(fLock);
        // The header is byte 2, after the report ID and the length. A shorter report is noted with
        // header 0 and not read past its end.
        fReports.push_back({Clock::now(), r.size() > 2 ? r[2] : uint8_t{0}});
    }
    std::vector<TRecorded> Reports() {
        std::lock_guard lock(fLock);
        // The copy is made while the lock is still held, so the caller gets a list that no longer
        // changes.
        return fReports;
    }

private:
    std::mutex fLock;
    std::vector<TRecorded> fReports;
};

TEST(SimPump, DeliversInOrderAfterTheModelledDelays) {
    TSimStationConfig c = FastStation({10});
    // 2 ms for a report over USB and 3 ms for a radio phase; the times expected below are sums of
    // these two.
    c.Latency = {2000, 3000};
    TSimStation station(c);
    TRecorder recorder;
    TSimPump pump(station, [&](std::span<const uint8_t> r) { recorder(r); });
    const auto start = Clock::now();
    pump.Submit(Radio(10, 0xF6, {5}));
    pump.Submit(Out(0x01));
    // Wait until the pump has nothing left to deliver; only then is the list complete.
    ASSERT_TRUE(pump.WaitIdle(5s));
    const auto reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].Header, 0x04);
    EXPECT_EQ(reports[1].Header, 0x06);
    EXPECT_EQ(reports[2].Header, 0x05);
    EXPECT_EQ(reports[3].Header, 0x01) << "the later exchange never overtakes the radio reply";
    // Report by report: 2 ms for the first, then a radio phase and a report each for the next two,
    // so 2 + 3 + 2 = 7 and 7 + 3 + 2 = 12. These are lower bounds alone, since a busy host may
    // deliver later.
    EXPECT_GE(reports[0].At - start, 2ms);
    EXPECT_GE(reports[1].At - start, 7ms);
    EXPECT_GE(reports[2].At - start, 12ms);
    // 12000 microseconds for the radio exchange and 2000 for the single report of the second
    // request. The station is read through the pump because the worker still runs.
    EXPECT_EQ(pump.WithStation([](TSimStation& s) { return s.LatencyImposedMicros(); }), 12000u + 2000u);
    EXPECT_EQ(pump.Delivered(), 4u);
}

TEST(SimPump, StopEndsAtOnceWithoutSendingWhatIsPending) {
    TSimStationConfig c = FastStation({});
    c.Latency = {10'000'000, 0}; // ten seconds per report
    TSimStation station(c);
    // Atomic because the sink would count on the worker thread while the test reads here.
    std::atomic<int> sent{0};
    TSimPump pump(station, [&](std::span<const uint8_t>) { ++sent; });
    pump.Submit(Out(0x01));
    EXPECT_EQ(pump.Pending(), 1u);
    const auto start = Clock::now();
    pump.Stop();
    EXPECT_LT(Clock::now() - start, 2s) << "not after the ten seconds (the bound allows a loaded host)";
    EXPECT_EQ(sent.load(), 0);
    EXPECT_EQ(pump.Pending(), 0u) << "what was pending is dropped";
    pump.Submit(Out(0x01));
    // The count stays at 1: the first request reached the station before the stop, the second did
    // not.
    EXPECT_EQ(pump.WithStation([](TSimStation& s) { return s.UsbExchanges(); }), 1u)
        << "nothing is taken after the stop";
}

TEST(SimPump, UnsolicitedReportsAndTheVanishingStation) {
    TSimStationConfig c = FastStation({});
    c.Faults.VanishAfterExchanges = 2;
    TSimStation station(c);
    TRecorder recorder;
    std::atomic<int> vanished{0};
    // The third argument is called when the station vanishes.
    TSimPump pump(
        station, [&](std::span<const uint8_t> r) { recorder(r); }, [&] { ++vanished; });
    Report notification(65, 0);
    notification[1] = 16;
    notification[2] = 0x84;
    // Posted before the requests, so it must also arrive before their answers.
    pump.Post(notification);
    pump.Submit(Out(0x01));
    pump.Submit(Out(0x01));
    pump.Submit(Out(0x01));
    ASSERT_TRUE(pump.WaitIdle(5s));
    // The callback may come a little after the pump is idle, so it gets up to 500 sleeps of 1 ms
    // to arrive.
    for (int i = 0; i < 500 && vanished.load() == 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    const auto reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 3u) << "the notification and two answers; the third request finds no station";
    EXPECT_EQ(reports[0].Header, 0x84);
    EXPECT_EQ(vanished.load(), 1);
}

// ---- tandrel-sim as a process ----------------------------------------------------------------------

class TSimProcess {
public:
    explicit TSimProcess(std::vector<std::string> args) {
        int out[2], err[2];
        // O_CLOEXEC keeps the pipes' own descriptors out of the child; the copies made by dup2 as
        // 1 and 2 do not inherit the flag and stay open there. On failure fPid remains -1 and
        // Started is false.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        args.insert(args.begin(), TANDREL_SIM_EXE);
        std::vector<char*> argv;
        // By reference, so that the pointers lead into args itself. The program's path must
        // already be inserted, since a later insertion could move the strings.
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        // The error comes as the return value. fPid is then unspecified, so it is set back to -1.
        if (posix_spawn(&fPid, TANDREL_SIM_EXE, &actions, nullptr, argv.data(), environ) != 0) {
            fPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its writing ends: while one is open, read would never report the
        // end of the output.
        close(out[1]);
        close(err[1]);
        fOut = out[0];
        fErr = err[0];
    }
    ~TSimProcess() {
        // A test that ended early leaves its child running; it is killed and reaped here. After a
        // Wait fPid is -1 and this is skipped.
        if (fPid > 0) {
            kill(fPid, SIGKILL);
            Wait();
        }
        close(fOut);
        close(fErr);
    }
    // Reads stdout until a line contains `what` (true) or the time runs out.
    bool WaitFor(const std::string& what, std::chrono::milliseconds limit = 10s) {
        // One deadline for the whole call, so that output trickling in does not extend the limit.
        const auto deadline = Clock::now() + limit;
        // Searches everything read so far, so a text split over two reads is found, as is one that
        // an earlier call already took in.
        while (Output.find(what) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fOut, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t n = read(fOut, buffer, sizeof buffer);
            // End of output: the child has closed its stdout, so there is nothing more to wait
            // for.
            if (n <= 0) {
                return Output.find(what) != std::string::npos;
            }
            Output.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    std::string ReadAll(int fd) {
        std::string s;
        char buffer[4096];
        ssize_t n;
        // Ends when the writing side is closed, normally at the child's exit, so it belongs after
        // Wait.
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            s.append(buffer, static_cast<size_t>(n));
        }
        return s;
    }
    // Waits for the exit; the exit code, or -1.
    int Wait() {
        int status = 0;
        if (fPid <= 0 || waitpid(fPid, &status, 0) != fPid) {
            return -1;
        }
        // Forgets the process once it is reaped, so a second Wait gives -1 and the destructor
        // sends no signal.
        fPid = -1;
        // A child ended by a signal has no exit code and gives -1, which no regular exit yields.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Must come before Wait; from then on fPid no longer names a process.
    void Signal(int sig) { kill(fPid, sig); }
    // What WaitFor has already read plus the remainder. The remainder is not added to Output, so
    // the result is kept by the caller.
    std::string Rest() { return Output + ReadAll(fOut); }
    std::string Errors() { return ReadAll(fErr); }
    bool Started() const { return fPid > 0; }

    std::string Output;

private:
    pid_t fPid = -1;
    int fOut = -1, fErr = -1;
};

// Gives each test a new bus directory, so that sockets of other runs cannot be found in it.
class SimProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the chosen name in place of the X characters.
        char pattern[] = "/tmp/tandrel-sim-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload does not throw for a file system error, so cleaning up cannot
        // fail the test that way.
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};

// Looks at the virtual bus in dir and leaves hidraw out, so a real station plugged into the host
// is not picked up.
usb::TUsbOptions BusOnly(const std::string& dir) {
    usb::TUsbOptions o;
    o.UseHidraw = false;
    o.UseVirtualBus = true;
    o.VirtualBusDirectory = dir;
    return o;
}

TEST_F(SimProgram, IsFoundOpenedAndAnswersThenLeavesCleanlyOnSigterm) {
    TSimProcess sim(
        {"--bus", dir, "--handheld", "9:erased", "--handheld", "10:current", "--no-latency", "--verbose"});
    ASSERT_TRUE(sim.Started());
    ASSERT_TRUE(sim.WaitFor("serving")) << sim.Output << sim.Errors();
    const std::string socket = dir + "/hid#vid_16d0&pid_04d3#vostrum.sock";
    EXPECT_TRUE(std::filesystem::exists(socket));
    {
        usb::THidUsb usb(BusOnly(dir));
        usb.SetVendorID(0x16D0);
        usb.SetProductID(0x04D3);
        int index = 0;
        std::string path;
        ASSERT_TRUE(usb.GetDeviceList(index, path));
        EXPECT_EQ(path, socket);
        ASSERT_TRUE(usb.Open(path));
        EXPECT_EQ(usb.ProductStr(), "Vostrum");
        const uint8_t request[2] = {0x02, 0x01}; // length 2, device info, no payload
        uint8_t reply[64] = {};
        uint16_t n = 0;
        // Both buffers start with the length and lack the report ID, which is passed separately as
        // 1. The header is therefore at index 1 here, but at index 2 in the pump's reports.
        ASSERT_TRUE(usb.WriteAndRead(1, request, sizeof request, 1, reply, sizeof reply, n, 2000));
        ASSERT_GE(n, 12);
        EXPECT_EQ(reply[1], 0x01);
        EXPECT_EQ(reply[2], 2) << "program mode";
        EXPECT_EQ(reply[3], 1) << "firmware valid";
        usb.Close();
    }
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    // Read after the exit, when the summary has been written and the pipe comes to its end.
    const std::string out = sim.Rest();
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket is removed";
    EXPECT_NE(out.find("#1 01 +0 B -> 1 report(s)"), std::string::npos) << "the exchange's line: " << out;
    EXPECT_NE(out.find("summary: station mode program"), std::string::npos) << out;
    EXPECT_NE(out.find("handheld 9: firmware block FF FF"), std::string::npos) << out;
    // The block of the current product firmware: 05 01 00 00 is version 261, with the check word
    // FFFFFFFF after it.
    EXPECT_NE(out.find("handheld 10: firmware block 00 51 52 4E 05 01 00 00 FF FF FF FF 4E 52 51 00"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("firmware equals the product data, resources equal the product data"),
              std::string::npos)
        << out;
}

TEST_F(SimProgram, VanishingStationUnplugsItsSocket) {
    TSimProcess sim({"--bus", dir, "--vanish-after", "1", "--no-latency"});
    ASSERT_TRUE(sim.WaitFor("serving")) << sim.Errors();
    usb::THidUsb usb(BusOnly(dir));
    usb.SetVendorID(0x16D0);
    usb.SetProductID(0x04D3);
    int index = 0;
    std::string path;
    ASSERT_TRUE(usb.GetDeviceList(index, path));
    ASSERT_TRUE(usb.Open(path));
    const uint8_t request[2] = {0x02, 0x01};
    uint8_t reply[64] = {};
    uint16_t n = 0;
    // The one exchange allowed is still answered; the station leaves after it.
    EXPECT_TRUE(usb.WriteAndRead(1, request, sizeof request, 1, reply, sizeof reply, n, 2000));
    EXPECT_TRUE(sim.WaitFor("left the bus"));
    EXPECT_FALSE(std::filesystem::exists(path));
    usb.Close();
    // The program outlives its vanished station, so it has to be ended by a signal, and still
    // exits with 0.
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(), 0);
}

TEST_F(SimProgram, ResetTakesTheStationOffTheBusForItsRestartDelay) {
    TSimProcess sim({"--bus", dir, "--no-latency", "--restart-delay", "200"});
    ASSERT_TRUE(sim.WaitFor("serving")) << sim.Errors();
    usb::THidUsb usb(BusOnly(dir));
    usb.SetVendorID(0x16D0);
    usb.SetProductID(0x04D3);
    int index = 0;
    std::string path;
    ASSERT_TRUE(usb.GetDeviceList(index, path));
    ASSERT_TRUE(usb.Open(path));
    const uint8_t reset[3] = {0x03, 0x02, 0xA5}; // with the clear marker
    uint8_t reply[64] = {};
    uint16_t n = 0;
    // The reset is acknowledged before the station leaves the bus.
    ASSERT_TRUE(usb.WriteAndRead(1, reset, sizeof reset, 1, reply, sizeof reply, n, 2000));
    EXPECT_EQ(reply[2], 1);
    // The program's own lines set the pace: the socket is looked up right after each, without
    // guessing at sleeps.
    ASSERT_TRUE(sim.WaitFor("leaves the bus for 200 ms")) << sim.Output;
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(sim.WaitFor("back on the bus in bootloader mode")) << sim.Output;
    EXPECT_TRUE(std::filesystem::exists(path));
    usb.Close();
    // The old connection ended with the old socket, so the device is closed and opened again; the
    // path is the same as before.
    ASSERT_TRUE(usb.Open(path));
    const uint8_t info[2] = {0x02, 0x01};
    ASSERT_TRUE(usb.WriteAndRead(1, info, sizeof info, 1, reply, sizeof reply, n, 2000));
    EXPECT_EQ(reply[2], 1) << "bootloader mode";
    EXPECT_EQ(reply[3], 0) << "firmware no longer valid";
    usb.Close();
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

TEST_F(SimProgram, WithoutUhidItSaysSoAndExitsWithOne) {
    const std::string missing = dir + "/no-uhid";
    TSimProcess sim({"--uhid", "--uhid-device", missing, "--no-latency"});
    // No signal and no wait for "serving": without its device the program must end by itself.
    EXPECT_EQ(sim.Wait(), 1);
    const std::string errors = sim.Errors();
    EXPECT_NE(errors.find("cannot open " + missing + ": No such file or directory"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("uhid module"), std::string::npos) << errors;
    // A plain file would take the events without a word: refused before anything is written to it.
    const std::string plain = dir + "/plain";
    // Creates the empty file and closes it in one step; if open fails, close gets -1 and the
    // assertion catches that too.
    ASSERT_EQ(::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    TSimProcess notDevice({"--uhid", "--uhid-device", plain});
    EXPECT_EQ(notDevice.Wait(), 1);
    EXPECT_NE(notDevice.Errors().find(plain + " is not a character device"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(plain), 0u);
}

TEST_F(SimProgram, BadOptionExitsWithTwoAndHelpWithZero) {
    TSimProcess bad({"--handheld", "10:shiny"});
    // The exit code tells the cases apart: 2 for a bad command line, 1 for a device that cannot be
    // used, 0 for help.
    EXPECT_EQ(bad.Wait(), 2);
    EXPECT_NE(bad.Errors().find("ungültiger Zustand der Tandrel"), std::string::npos);
    TSimProcess help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    // Help goes to stdout, whereas the complaint about the bad option goes to stderr.
    EXPECT_NE(help.Rest().find("--handheld"), std::string::npos);
}

} // namespace
} // namespace tandrel::sim::testing
