// Radio exchanges under a time-out policy: the waits the policy hands out are the waits, it hears how
// each phase went, and an answer that comes after its wait has ended is never taken for the answer
// to a later request (stale input dropped before each request, foreign answers passed over).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "device/RadioTimeOuts.h"
#include "tests/device/DeviceTestSupport.h"

namespace tandrel::device::testing {
namespace {

namespace w = wire;

// Hands out one wait for every phase and records what it is told.
class TRecordingPolicy : public IRadioTimeOutPolicy {
public:
    explicit TRecordingPolicy(uint32_t waitMs) : fWaitMs(waitMs) {}
    struct TEvent {
        uint8_t Header;
        TRadioPhase Phase;
        bool Answered;
        uint32_t FixedMs; // of the wait asked for before
    };
    std::vector<TEvent> Events;
    int LateAnswers = 0;

    uint32_t PhaseWaitMs(uint8_t, TRadioPhase, uint32_t FixedMs) override {
        fLastFixed = FixedMs;
        return fWaitMs;
    }
    void PhaseAnswered(uint8_t Header, TRadioPhase Phase, uint64_t) override {
        Events.push_back({Header, Phase, true, fLastFixed});
    }
    void PhaseTimedOut(uint8_t Header, TRadioPhase Phase) override {
        Events.push_back({Header, Phase, false, fLastFixed});
    }
    void AnswerCameLate() override { ++LateAnswers; }

private:
    uint32_t fWaitMs;
    uint32_t fLastFixed = 0;
};

class DeviceRadioPolicy : public DeviceOnScriptedStation {
protected:
    void SetUp() override {
        DeviceOnScriptedStation::SetUp();
        fDevice->SetReceiveTimeOutCap(0); // the policy's waits alone decide
    }
    // Waits until n input reports have reached the transport's queue (the input thread takes them from
    // the device on its own time).
    bool WaitQueued(int n) {
        usb::TEndPointPtr input = fStation.USB().EndPointList().FindByParams(w::kInputEndpoint, usb::dRead);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (input && input->Packages().Count() < n) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return input != nullptr;
    }
};

// Answers of the scripted handheld: acknowledgement, confirmation and, unless held back, the reply.
void QueueAnswer(TScriptedStation& s, uint16_t address, uint8_t header, const Bytes& reply) {
    const auto lo = static_cast<uint8_t>(address & 0xFF);
    const auto hi = static_cast<uint8_t>(address >> 8);
    s.Queue(Frame(w::kHdrRadioAck, {lo, hi, header, 1}));
    s.Queue(Frame(w::kHdrRadioConfirm, {1}));
    Bytes r{lo, hi, header};
    r.insert(r.end(), reply.begin(), reply.end());
    s.Queue(Frame(w::kHdrRadioReply, r));
}

Bytes VerifyReply(uint32_t adress, uint8_t verdict) {
    Bytes r(4);
    w::PutU32LE(r, 0, adress);
    r.push_back(verdict);
    return r;
}

TEST_F(DeviceRadioPolicy, LostReplyCostsThePolicysWaitAndThePolicyHearsEveryPhase) {
    // The handheld acknowledges and confirms but its reply is lost.
    Serve(dmProgram, [](uint8_t, std::span<const uint8_t>) { return TRadioAnswer{}; });
    TRecordingPolicy policy(30);
    fDevice->SetRadioTimeOutPolicy(&policy);
    uint8_t flag[5];
    uint16_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(fDevice->TransferWireless(9, w::kTDLBL_SectorEmpty, nullptr, 0, flag, 5, &n, 1000));
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(elapsed, std::chrono::milliseconds(30));
    EXPECT_LT(elapsed, std::chrono::milliseconds(600)) << "the command's own 1000 ms were waited";
    EXPECT_EQ(fDevice->LastWirelessOutcome(), TWirelessOutcome::NoReply);
    ASSERT_EQ(policy.Events.size(), 3u);
    const std::pair<TRadioPhase, bool> expected[] = {
        {TRadioPhase::Acknowledgement, true}, {TRadioPhase::Confirmation, true}, {TRadioPhase::Reply, false}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(policy.Events[i].Header, w::kTDLBL_SectorEmpty);
        EXPECT_EQ(policy.Events[i].Phase, expected[i].first) << i;
        EXPECT_EQ(policy.Events[i].Answered, expected[i].second) << i;
        EXPECT_EQ(policy.Events[i].FixedMs, 1000u) << "the policy is told the command's own time-out";
    }
}

TEST_F(DeviceRadioPolicy, InputQueuedBeforeTheRequestIsDroppedOnlyUnderAPolicy) {
    Serve(dmProgram, [](uint8_t, std::span<const uint8_t>) { return ReplyWith(VerifyReply(0x2000, 255)); });
    // The whole late answer of an earlier verify of the same sector, still queued: page 3 is bad.
    QueueAnswer(fStation, 9, w::kTDLBL_VerifySector, VerifyReply(0x2000, 3));
    const std::vector<uint8_t> sector(4096, 0xFF);
    uint8_t page = 0;
    ASSERT_TRUE(fDevice->TDLBL_VerifySector(9, 0x2000, sector.data(), page));
    EXPECT_EQ(page, 3) << "without a policy the first queued answer is taken";

    QueueAnswer(fStation, 9, w::kTDLBL_VerifySector, VerifyReply(0x2000, 3));
    // The answer of the exchange above and the stale one: six reports.
    ASSERT_TRUE(WaitQueued(6));
    TFixedRadioTimeOuts policy(200);
    fDevice->SetRadioTimeOutPolicy(&policy);
    ASSERT_TRUE(fDevice->TDLBL_VerifySector(9, 0x2000, sector.data(), page));
    EXPECT_EQ(page, 255) << "the stale answer was dropped before the request";
}

// The delayed answer of the first request arrives in the middle of the second exchange, behind the
// second one's acknowledgement and confirmation and ahead of its reply: the queue cannot drop it.
struct DelayedCase {
    const char* Name;
    uint8_t FirstHeader;
    Bytes FirstReply;
};

void PrintTo(const DelayedCase& c, std::ostream* os) {
    *os << c.Name;
}

class DeviceDelayedReply : public DeviceRadioPolicy, public ::testing::WithParamInterface<DelayedCase> {
protected:
    // The first radio request is answered without its reply; the second one with the first one's late
    // reply in front of its own verify verdict for sector 0x3000.
    void ServeDelayed() {
        const DelayedCase c = GetParam();
        // Shared: the station may run copies of its script.
        auto requests = std::make_shared<int>(0);
        fStation.SetScript(
            StationScript(dmProgram, {}, [c, requests](TScriptedStation& s, std::span<const uint8_t> f) {
                if (f[1] != w::kHdrRadioRequest) {
                    return;
                }
                const uint16_t address = static_cast<uint16_t>(f[2] | f[3] << 8);
                const uint8_t header = f[4];
                if (++*requests == 1) {
                    s.Queue(Frame(w::kHdrRadioAck, {f[2], f[3], header, 1}));
                    s.Queue(Frame(w::kHdrRadioConfirm, {1}));
                    return;
                }
                s.Queue(Frame(w::kHdrRadioAck, {f[2], f[3], header, 1}));
                s.Queue(Frame(w::kHdrRadioConfirm, {1}));
                Bytes late{f[2], f[3], c.FirstHeader};
                late.insert(late.end(), c.FirstReply.begin(), c.FirstReply.end());
                s.Queue(Frame(w::kHdrRadioReply, late));
                Bytes own{static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8), header};
                const Bytes verdict = VerifyReply(0x3000, 255);
                own.insert(own.end(), verdict.begin(), verdict.end());
                s.Queue(Frame(w::kHdrRadioReply, own));
            }));
        fDevice->Update(true);
        fStation.ClearWritten();
    }
    // The first exchange, whose reply comes too late, then the verify of sector 0x3000.
    void FirstThenVerify(uint8_t& page, bool& verified) {
        const DelayedCase c = GetParam();
        uint8_t reply[8];
        uint16_t n = 0;
        EXPECT_FALSE(fDevice->TransferWireless(9, c.FirstHeader, nullptr, 0, reply, sizeof reply, &n, 1000));
        EXPECT_EQ(fDevice->LastWirelessOutcome(), TWirelessOutcome::NoReply);
        const std::vector<uint8_t> sector(4096, 0xFF);
        page = 0;
        verified = fDevice->TDLBL_VerifySector(9, 0x3000, sector.data(), page);
    }
};

TEST_P(DeviceDelayedReply, IsPassedOverUnderAPolicy) {
    ServeDelayed();
    TRecordingPolicy policy(40);
    fDevice->SetRadioTimeOutPolicy(&policy);
    uint8_t page = 0;
    bool verified = false;
    FirstThenVerify(page, verified);
    EXPECT_TRUE(verified);
    EXPECT_EQ(page, 255);
    EXPECT_EQ(fDevice->LastWirelessOutcome(), TWirelessOutcome::Ok);
    EXPECT_EQ(policy.LateAnswers, 1) << "the policy hears of the late reply";
    EXPECT_EQ(fDevice->LateRadioAnswers(), 1u);
}

TEST_P(DeviceDelayedReply, DecidesTheExchangeWithoutAPolicy) {
    ServeDelayed();
    fDevice->SetReceiveTimeOutCap(40);
    uint8_t page = 0;
    bool verified = true;
    FirstThenVerify(page, verified);
    EXPECT_FALSE(verified) << "the late reply is the first header-5 report of the verify";
    EXPECT_EQ(page, 255);
}

INSTANTIATE_TEST_SUITE_P(
    Late, DeviceDelayedReply,
    ::testing::Values(
        // Another command: the header tells them apart.
        DelayedCase{"ReplyToAnotherCommand", w::kTDLBL_SectorEmpty, VerifyReply(0x3000, 1)},
        // The same command for another sector, with a verdict that would send the caller to rewrite
        // page 7: only the echoed flash address tells them apart.
        DelayedCase{"VerifyOfAnotherSector", w::kTDLBL_VerifySector, VerifyReply(0x2000, 7)}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(DeviceRadioPolicy, AcknowledgementForAnotherCommandIsPassedOver) {
    // A late acknowledgement of an earlier put-data request comes first, then this request's own.
    fStation.SetScript(StationScript(dmProgram, {}, [](TScriptedStation& s, std::span<const uint8_t> f) {
        if (f[1] == w::kHdrRadioRequest) {
            s.Queue(Frame(w::kHdrRadioAck, {f[2], f[3], w::kTDLBL_PutData, 1}));
            QueueAnswer(s, static_cast<uint16_t>(f[2] | f[3] << 8), f[4], Bytes{50});
        }
    }));
    fDevice->Update(true);
    TFixedRadioTimeOuts policy(200);
    fDevice->SetRadioTimeOutPolicy(&policy);
    EXPECT_TRUE(fDevice->TDLBL_LockUI(9, 50));
    EXPECT_EQ(fDevice->LastWirelessOutcome(), TWirelessOutcome::Ok);
    fDevice->SetRadioTimeOutPolicy(nullptr);
    EXPECT_FALSE(fDevice->TDLBL_LockUI(9, 50)) << "without a policy the first acknowledgement decides";
    EXPECT_EQ(fDevice->LastWirelessOutcome(), TWirelessOutcome::AckRefused);
}

TEST_F(DeviceRadioPolicy, ReplyThatComesWithoutItsConfirmationProvesTheDelivery) {
    // The confirmation is lost on its way back; the handheld's reply comes.
    Serve(dmProgram, [](uint8_t, std::span<const uint8_t> payload) {
        TRadioAnswer a = ReplyWith(Bytes(payload.begin(), payload.end()));
        a.SendConfirm = false;
        return a;
    });
    TRecordingPolicy policy(500);
    fDevice->SetRadioTimeOutPolicy(&policy);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(fDevice->TDLBL_LockUI(9, 50));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400)) << "the wait ran out";
    EXPECT_EQ(fDevice->LastWirelessOutcome(), TWirelessOutcome::Ok);
    // Neither the confirmation nor the reply phase has a round trip to learn from.
    ASSERT_EQ(policy.Events.size(), 1u);
    EXPECT_EQ(policy.Events[0].Phase, TRadioPhase::Acknowledgement);

    fDevice->SetRadioTimeOutPolicy(nullptr);
    fDevice->SetReceiveTimeOutCap(40);
    EXPECT_FALSE(fDevice->TDLBL_LockUI(9, 50)) << "without a policy the confirmation is required";
    EXPECT_EQ(fDevice->LastWirelessOutcome(), TWirelessOutcome::NoConfirmation);
}

TEST_F(DeviceRadioPolicy, CommandThatFailsBeforeAnyExchangeReportsNone) {
    Serve(dmProgram, [](uint8_t, std::span<const uint8_t>) { return TRadioAnswer{}; });
    uint8_t flag[5];
    uint16_t n = 0;
    EXPECT_FALSE(fDevice->TransferWireless(9, w::kTDLBL_SectorEmpty, nullptr, 0, flag, 5, &n, 30));
    ASSERT_EQ(fDevice->LastWirelessOutcome(), TWirelessOutcome::NoReply);
    const uint8_t data[1] = {0};
    EXPECT_EQ(fDevice->TDLBL_PutData(9, 0x100, data, 0, false), -1);
    EXPECT_EQ(fDevice->LastWirelessOutcome(), TWirelessOutcome::None) << "not the earlier exchange's";
}

} // namespace
} // namespace tandrel::device::testing
