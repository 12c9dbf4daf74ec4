// The station presented through uhid, with the test in the kernel's place: the other end of a
// SOCK_SEQPACKET socket pair carries one uhid event per message, as /dev/uhid does per read and write.
#include <gtest/gtest.h>

#include <linux/uhid.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "device/VSM_Wire.h"
#include "sim/SimUhidServer.h"
#include "tests/sim/SimFrames.h"
#include "usb/HidReportDescriptor.h"

namespace tandrel::sim::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace w = tandrel::device::wire;

// The kernel's end of the descriptor.
class TFakeKernel {
public:
    TFakeKernel() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0) {
            fKernel = fds[0];
            fUser = fds[1];
        }
    }
    ~TFakeKernel() {
        Close();
        if (fUser >= 0) {
            ::close(fUser);
        }
    }
    // The user-space end, handed over to the server.
    int TakeUserEnd() { return std::exchange(fUser, -1); }
    void Close() {
        if (fKernel >= 0) {
            ::close(fKernel);
            fKernel = -1;
        }
    }

    // The next event from user space, zero-extended; type UINT32_MAX when none came in time.
    std::unique_ptr<uhid_event> Next(std::chrono::milliseconds limit = 2s, size_t* size = nullptr) {
        auto e = std::make_unique<uhid_event>();
        std::memset(e.get(), 0, sizeof(uhid_event));
        e->type = UINT32_MAX;
        pollfd p{fKernel, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) == 1) {
            const ssize_t n = ::read(fKernel, e.get(), sizeof(uhid_event));
            if (size != nullptr) {
                *size = n > 0 ? static_cast<size_t>(n) : 0;
            }
            if (n <= 0) {
                e->type = UINT32_MAX - 1; // end-of-file: the user side closed
            }
        }
        return e;
    }
    void Send(const void* event, size_t size) { ASSERT_EQ(::write(fKernel, event, size), ssize_t(size)); }
    void SendType(uint32_t type) { Send(&type, sizeof type); }
    // UHID_OUTPUT with these bytes, as hidraw passes a write on.
    void Output(const Bytes& data, uint8_t rtype = UHID_OUTPUT_REPORT) {
        auto e = std::make_unique<uhid_event>();
        std::memset(e.get(), 0, sizeof(uhid_event));
        e->type = UHID_OUTPUT;
        std::copy(data.begin(), data.end(), e->u.output.data);
        e->u.output.size = static_cast<uint16_t>(data.size());
        e->u.output.rtype = rtype;
        Send(e.get(), sizeof(uhid_event));
    }
    // The input report data of the next UHID_INPUT2, or empty.
    Bytes Input(std::chrono::milliseconds limit = 2s) {
        auto e = Next(limit);
        if (e->type != UHID_INPUT2) {
            return {};
        }
        return Bytes(e->u.input2.data, e->u.input2.data + std::min<size_t>(e->u.input2.size, UHID_DATA_MAX));
    }

private:
    int fKernel = -1;
    int fUser = -1;
};

// A frame of 64 bytes as the host's report carries it: length, header, payload, zeros.
Bytes Frame(uint8_t header, const Bytes& payload = {}) {
    const Report r = Out(header, payload);
    return Bytes(r.begin() + 1, r.end());
}

class SimUhid : public ::testing::Test {
protected:
    SimUhid() { fConfig.Latency = TSimLatency::Zero(); }
    void TearDown() override {
        fServer.reset();
        fStation.reset();
    }
    void Serve(bool reenumerate = false, std::chrono::milliseconds delay = 100ms) {
        fStation = std::make_unique<TSimStation>(fConfig);
        TSimUhidServer::TOptions options;
        options.Phys = "tandrel-sim/test";
        options.Reenumerate = reenumerate;
        options.RestartDelay = delay;
        options.OnVanish = [this] { ++fVanished; };
        int error = 0;
        fServer = TSimUhidServer::Create(*fStation, fKernel.TakeUserEnd(), options, &error);
        ASSERT_NE(fServer, nullptr) << error;
    }
    uint64_t Exchanges() {
        return fServer->Pump().WithStation([](TSimStation& s) { return s.UsbExchanges(); });
    }
    // Expects the next event to be UHID_CREATE2 and returns it.
    std::unique_ptr<uhid_event> ExpectCreate() {
        auto e = fKernel.Next();
        EXPECT_EQ(e->type, UHID_CREATE2);
        return e;
    }

    TSimStationConfig fConfig;
    TFakeKernel fKernel;
    std::unique_ptr<TSimStation> fStation;
    std::unique_ptr<TSimUhidServer> fServer;
    std::atomic<int> fVanished{0};
};

TEST_F(SimUhid, CreatesAUsbHidDeviceWithTheStationsIdentityAndReportLayout) {
    fConfig.SerialNumber = 4711;
    Serve();
    auto e = ExpectCreate();
    const uhid_create2_req& c = e->u.create2;
    EXPECT_STREQ(reinterpret_cast<const char*>(c.name), "QRN Vostrum");
    EXPECT_STREQ(reinterpret_cast<const char*>(c.uniq), "4711");
    EXPECT_STREQ(reinterpret_cast<const char*>(c.phys), "tandrel-sim/test");
    EXPECT_EQ(c.bus, 0x03) << "BUS_USB";
    EXPECT_EQ(c.vendor, 0x16D0u);
    EXPECT_EQ(c.product, 0x04D3u);
    ASSERT_GT(c.rd_size, 0);
    ASSERT_LE(c.rd_size, HID_MAX_DESCRIPTOR_SIZE);
    const auto layout = usb::ParseHidReportDescriptor(std::span<const uint8_t>(c.rd_data, c.rd_size));
    ASSERT_TRUE(layout.has_value());
    EXPECT_FALSE(layout->Numbered);
    EXPECT_EQ(layout->InputReportByteLength, 65) << "64 data bytes and the report-ID byte";
    EXPECT_EQ(layout->OutputReportByteLength, 65);
    EXPECT_EQ(layout->FeatureReportByteLength, 0);
}

TEST_F(SimUhid, OutputReportsWithAndWithoutTheReportIdByteAreAnsweredWithInputReports) {
    Serve();
    ExpectCreate();
    fKernel.SendType(UHID_START);
    fKernel.SendType(UHID_OPEN);
    // As hidraw passes a 65-byte write: report ID 0 first.
    fKernel.Output(Cat({0x00}, Frame(0x01)));
    Bytes in = fKernel.Input();
    ASSERT_EQ(in.size(), 64u) << "the data bytes only, no report-ID byte";
    EXPECT_EQ(in[1], 0x01);
    EXPECT_EQ(in[2], 2) << "program mode";
    // The 64 data bytes alone, and a short write that leaves out the zero padding.
    fKernel.Output(Frame(0x10));
    in = fKernel.Input();
    ASSERT_EQ(in.size(), 64u);
    EXPECT_EQ(in[1], 0x10);
    EXPECT_EQ(ReadLE32(in, 2), 100123u) << "serial number";
    fKernel.Output({0x00, 0x02, 0x51});
    in = fKernel.Input();
    ASSERT_EQ(in.size(), 64u);
    EXPECT_EQ(in[1], 0x51) << "auto-inform flags";
    // SET_REPORT of an output report travels the same way and is acknowledged.
    auto set = std::make_unique<uhid_event>();
    std::memset(set.get(), 0, sizeof(uhid_event));
    set->type = UHID_SET_REPORT;
    set->u.set_report.id = 77;
    set->u.set_report.rtype = UHID_OUTPUT_REPORT;
    const Bytes info = Cat({0x00}, Frame(0x01));
    std::memcpy(set->u.set_report.data, info.data(), info.size());
    set->u.set_report.size = static_cast<uint16_t>(info.size());
    fKernel.Send(set.get(), sizeof(uhid_event));
    bool acknowledged = false, answered = false;
    for (int i = 0; i < 2; ++i) {
        auto e = fKernel.Next();
        if (e->type == UHID_SET_REPORT_REPLY) {
            acknowledged = e->u.set_report_reply.id == 77 && e->u.set_report_reply.err == 0;
        } else if (e->type == UHID_INPUT2) {
            answered = e->u.input2.size == 64 && e->u.input2.data[1] == 0x01;
        }
    }
    EXPECT_TRUE(acknowledged);
    EXPECT_TRUE(answered);
    EXPECT_EQ(Exchanges(), 4u);
}

TEST_F(SimUhid, RequestsWithoutAnAnswerAreRefusedAndMalformedEventsChangeNothing) {
    Serve();
    ExpectCreate();
    // GET_REPORT and a feature SET_REPORT: refused at once, so that the kernel does not wait.
    uhid_event request{};
    request.type = UHID_GET_REPORT;
    request.u.get_report.id = 5;
    request.u.get_report.rtype = UHID_INPUT_REPORT;
    fKernel.Send(&request, offsetof(uhid_event, u) + sizeof(uhid_get_report_req));
    auto e = fKernel.Next();
    ASSERT_EQ(e->type, UHID_GET_REPORT_REPLY);
    EXPECT_EQ(e->u.get_report_reply.id, 5u);
    EXPECT_EQ(e->u.get_report_reply.err, EIO);
    request = {};
    request.type = UHID_SET_REPORT;
    request.u.set_report.id = 6;
    request.u.set_report.rtype = UHID_FEATURE_REPORT;
    request.u.set_report.size = 1;
    fKernel.Send(&request, sizeof(uint32_t) + 16);
    e = fKernel.Next();
    ASSERT_EQ(e->type, UHID_SET_REPORT_REPLY);
    EXPECT_EQ(e->u.set_report_reply.id, 6u);
    EXPECT_EQ(e->u.set_report_reply.err, EIO);

    // Hostile or broken events: a stub shorter than the type, an unknown type, an output size beyond
    // the data array, an empty output, a feature output, 65 data bytes without a leading 0.
    const uint8_t stub[2] = {UHID_OUTPUT, 0};
    fKernel.Send(stub, sizeof stub);
    fKernel.SendType(999);
    auto bad = std::make_unique<uhid_event>();
    std::memset(bad.get(), 0, sizeof(uhid_event));
    bad->type = UHID_OUTPUT;
    bad->u.output.size = UHID_DATA_MAX + 1;
    fKernel.Send(bad.get(), sizeof(uhid_event));
    fKernel.Output({});
    fKernel.Output(Frame(0x01), UHID_FEATURE_REPORT);
    fKernel.Output(Cat({0x02}, Frame(0x01)));
    // None of them reached the station; the next good report is answered as the first.
    fKernel.Output(Cat({0x00}, Frame(0x01)));
    const Bytes in = fKernel.Input();
    ASSERT_EQ(in.size(), 64u);
    EXPECT_EQ(in[1], 0x01);
    EXPECT_EQ(Exchanges(), 1u);
    EXPECT_EQ(fServer->Device().IgnoredEvents(), 5u);
}

TEST_F(SimUhid, ResetDestroysTheDeviceAndCreatesItAgainInTheNewMode) {
    Serve(true, 150ms);
    auto first = ExpectCreate();
    fKernel.Output(Cat({0x00}, Frame(0x02, {w::kClearMarker})));
    Bytes in = fKernel.Input();
    ASSERT_EQ(in.size(), 64u) << "the reset's answer comes before the device goes";
    EXPECT_EQ(in[1], 0x02);
    EXPECT_EQ(in[2], 1);
    size_t size = 0;
    auto destroy = fKernel.Next(2s, &size);
    EXPECT_EQ(destroy->type, UHID_DESTROY);
    const auto gone = Clock::now();
    // During the delay nothing comes.
    EXPECT_EQ(fKernel.Next(50ms)->type, UINT32_MAX);
    EXPECT_FALSE(fServer->Present());
    auto again = ExpectCreate();
    EXPECT_GE(Clock::now() - gone, 130ms);
    EXPECT_EQ(std::memcmp(&first->u.create2, &again->u.create2, sizeof(uhid_create2_req)), 0)
        << "the same name, serial number and descriptor";
    fKernel.Output(Cat({0x00}, Frame(0x01)));
    in = fKernel.Input();
    ASSERT_EQ(in.size(), 64u);
    EXPECT_EQ(in[2], 1) << "bootloader mode";
    EXPECT_EQ(in[3], 0) << "firmware no longer valid";
    EXPECT_TRUE(fServer->Present());
}

TEST_F(SimUhid, AVanishingStationDestroysTheDeviceForGood) {
    fConfig.Faults.VanishAfterExchanges = 1;
    Serve(true, 50ms);
    ExpectCreate();
    fKernel.Output(Cat({0x00}, Frame(0x01)));
    ASSERT_EQ(fKernel.Input().size(), 64u) << "the last answer still comes";
    EXPECT_EQ(fKernel.Next(2s)->type, UHID_DESTROY);
    const auto deadline = Clock::now() + 2s;
    while (fVanished.load() == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(fVanished.load(), 1);
    EXPECT_FALSE(fServer->Present());
    EXPECT_EQ(fKernel.Next(200ms)->type, UINT32_MAX) << "and it does not come back";
}

TEST_F(SimUhid, StopDestroysTheDeviceAndTheKernelSideGoingIsReported) {
    Serve(true, 10s);
    ExpectCreate();
    // Stopping during a restart delay ends at once.
    fKernel.Output(Cat({0x00}, Frame(0x02, {0})));
    ASSERT_EQ(fKernel.Input().size(), 64u);
    ASSERT_EQ(fKernel.Next()->type, UHID_DESTROY);
    const auto start = Clock::now();
    fServer.reset();
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(fKernel.Next()->type, UINT32_MAX - 1) << "the descriptor is closed, no second destroy";
    EXPECT_EQ(fVanished.load(), 0);
}

TEST_F(SimUhid, KernelSideClosingIsReportedOnceAndTheServerStillStops) {
    Serve();
    ExpectCreate();
    fKernel.Close();
    const auto deadline = Clock::now() + 2s;
    while (fVanished.load() == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(fVanished.load(), 1);
    EXPECT_FALSE(fServer->Present());
    fServer.reset();
    EXPECT_EQ(fVanished.load(), 1);
}

} // namespace
} // namespace tandrel::sim::testing
