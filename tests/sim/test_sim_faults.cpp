// The faults of the simulator, each driven with raw radio envelopes: lost phases, refusals, foreign
// replies, corrupt read-back, an erase that hangs, power loss and return, the station leaving the bus,
// the seed that makes them reproducible, and the latency the simulator imposes and sums.
#include <gtest/gtest.h>

#include <functional>

#include "tests/sim/SimFrames.h"

namespace tandrel::sim::testing {
namespace {

// Drives simulated stations through raw output reports and checks which reports come back, with
// which status bytes, and what the simulated handheld did. A test fills the fault settings of a
// station config, builds the station from it and sends exchanges through Send, RadioReply or
// Headers. Faults are placed by exchange number, counted from 1 on a new station, so adding,
// removing or reordering a send shifts where a fault strikes. The lock command F6 is the usual
// probe, because the handheld's LockTime afterwards shows whether it acted. The last tests check
// the text form of a trigger without a station.
constexpr uint16_t kA = 10;

// The headers of the reports one lock exchange (F6) produces.
Bytes Headers(TSimStation& station, uint8_t command = 0xF6, const Bytes& payload = {1}) {
    // A complete exchange gives {4, 6, 5}: acknowledgement, confirmation, reply. A lost phase
    // shows as an absent header. The default payload also sets the handheld's LockTime to 1, which
    // the phase test uses as its baseline.
    Bytes h;
    for (const TFrame& f : Send(station, Radio(kA, command, payload))) {
        h.push_back(f.Header);
    }
    return h;
}

// One fault and its visible result. A status or the address is compared only if its report
// arrives, so the ConfirmStatus of NakAck, which expects the acknowledgement alone, is never
// looked at.
struct TPhaseCase {
    const char* Name;
    std::function<void(TSimFaults&)> Arm; // the fault at radio exchange 2
    Bytes Expected;                       // report headers of exchange 2
    bool Executed;                        // the handheld ran the command
    uint8_t AckStatus;
    uint8_t ConfirmStatus;
    uint16_t ReplyAddress;
};

class SimPhaseFaults : public ::testing::TestWithParam<TPhaseCase> {};

TEST_P(SimPhaseFaults, StrikeTheNthExchangeOnly) {
    const TPhaseCase& c = GetParam();
    TSimStationConfig config = FastStation({kA});
    // The fault has to be in the config before the station is built from it.
    c.Arm(config.Faults);
    TSimStation station(config);
    EXPECT_EQ(Headers(station), (Bytes{4, 6, 5})) << "exchange 1 is untouched";

    // The payload 50 differs from the 1 sent in exchange 1, so LockTime tells the two exchanges
    // apart.
    const auto frames = Send(station, Radio(kA, 0xF6, {50}));
    Bytes headers;
    for (const TFrame& f : frames) {
        headers.push_back(f.Header);
        // These checks are skipped for a report that did not come; the comparison of the whole
        // header list below catches that.
        if (f.Header == 4) {
            EXPECT_EQ(f.Data.at(3), c.AckStatus);
        } else if (f.Header == 6) {
            EXPECT_EQ(f.Data.at(0), c.ConfirmStatus);
        } else if (f.Header == 5) {
            EXPECT_EQ(ReadLE16(f.Data, 0), c.ReplyAddress);
        }
    }
    EXPECT_EQ(headers, c.Expected);
    // Read before exchange 3, which sets LockTime back to 1 and would hide whether exchange 2 was
    // executed.
    EXPECT_EQ(station.Handheld(kA)->LockTime(), c.Executed ? 50 : 1);
    EXPECT_EQ(Headers(station), (Bytes{4, 6, 5})) << "exchange 3 is untouched";
}

// A dropped phase still leaves the command executed, while both refusals prevent it. NakAck ends
// the exchange at the acknowledgement with status 2; NakConfirm acknowledges with 1 and then
// confirms with 0. The foreign reply carries address 11 instead of 10, though handheld 10 did act.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SimPhaseFaults,
    ::testing::Values(
        TPhaseCase{"DropAck", [](TSimFaults& f) { f.DropAck.AtExchanges = {2}; }, {6, 5}, true, 1, 1, kA},
        TPhaseCase{
            "DropConfirm", [](TSimFaults& f) { f.DropConfirm.AtExchanges = {2}; }, {4, 5}, true, 1, 1, kA},
        TPhaseCase{"DropReply", [](TSimFaults& f) { f.DropReply.AtExchanges = {2}; }, {4, 6}, true, 1, 1, kA},
        TPhaseCase{"NakAck", [](TSimFaults& f) { f.NakAck.AtExchanges = {2}; }, {4}, false, 2, 0, kA},
        TPhaseCase{
            "NakConfirm", [](TSimFaults& f) { f.NakConfirm.AtExchanges = {2}; }, {4, 6}, false, 1, 0, kA},
        TPhaseCase{"ForeignReply",
                   [](TSimFaults& f) { f.ForeignReply.AtExchanges = {2}; },
                   {4, 6, 5},
                   true,
                   1,
                   1,
                   kA + 1}),
    [](const auto& info) { return info.param.Name; });

TEST(SimFaults, TriggerFiltersCountOnlyTheMatchingExchanges) {
    TSimStationConfig config = FastStation({kA, 11});
    // The 2 counts matches of header and address together. The fourth send below is exchange 4 of
    // the station but the second F5 to 10, so it loses its reply. Without the header filter the F6
    // would be hit, and without the address filter the F5 to 11.
    config.Faults.DropReply.AtExchanges = {2};
    config.Faults.DropReply.Header = 0xF5;
    config.Faults.DropReply.Address = kA;
    TSimStation station(config);
    EXPECT_EQ(Headers(station, 0xF5, Cat(LE32(0), {1})), (Bytes{4, 6, 5}));  // 1st F5 to 10
    EXPECT_EQ(Headers(station, 0xF6, {1}), (Bytes{4, 6, 5}));                // not an F5
    EXPECT_EQ(Send(station, Radio(11, 0xF5, Cat(LE32(0), {1}))).size(), 3u); // another address
    EXPECT_EQ(Headers(station, 0xF5, Cat(LE32(0), {1})), (Bytes{4, 6}));     // 2nd F5 to 10
}

TEST(SimFaults, ProbabilitiesAreReproducibleFromTheSeed) {
    // A fresh station per call starts the random sequence from the seed again; only the seed
    // differs between runs.
    auto pattern = [](uint64_t seed) {
        TSimStationConfig config = FastStation({kA});
        config.Faults.Seed = seed;
        config.Faults.DropReply.Probability = 0.3;
        TSimStation station(config);
        std::string lost;
        for (int i = 0; i < 200; ++i) {
            // Only the reply can be dropped here, so two reports mean a lost reply and three a
            // complete exchange.
            lost += Headers(station).size() == 2 ? 'x' : '.';
        }
        return lost;
    };
    const std::string a = pattern(7);
    EXPECT_EQ(a, pattern(7));
    EXPECT_NE(a, pattern(8));
    const auto dropped = std::count(a.begin(), a.end(), 'x');
    // About 200 x 0.3 = 60 losses are expected with a spread of about 6.5, so both bounds lie more
    // than four spreads away.
    EXPECT_GT(dropped, 30);
    EXPECT_LT(dropped, 90);
}

// Phase loss: which phase went (from the reports of one lock exchange) and whether the handheld acted.
std::string LossPattern(TSimStation& station, int exchanges) {
    std::string pattern;
    for (int i = 0; i < exchanges; ++i) {
        // Runs from 2 to 201, which fits the one-byte payload, and then starts again at 2.
        // Neighbouring exchanges never use the same value, so a LockTime equal to lock was set by
        // this exchange and not by the one before.
        const uint8_t lock = static_cast<uint8_t>(2 + i % 200);
        const Bytes h = Headers(station, 0xF6, {lock});
        const bool acted = station.Handheld(kA)->LockTime() == lock;
        if (h == Bytes{4}) {
            // Request lost (nothing after the acknowledgement), or both answers lost after acting.
            pattern += acted ? 'b' : 'q';
        } else if (h == Bytes{4, 5}) {
            pattern += acted ? 'c' : '?'; // confirmation lost, the reply still comes
        } else if (h == Bytes{4, 6}) {
            pattern += acted ? 'r' : '?'; // reply lost after the handheld acted
        } else if (h == Bytes{4, 6, 5}) {
            // A '?' marks a contradiction, such as a full set of answers from a handheld that did
            // not act, or a header list that phase loss must not produce, such as one without the
            // acknowledgement. The caller requires that none occurs.
            pattern += acted ? '.' : '?';
        } else {
            pattern += '?';
        }
    }
    return pattern;
}

TEST(SimFaults, PhaseLossTakesEachPhaseAtItsRateReproduciblyAndCountsIt) {
    // Hands back the loss pattern through the reference and the station's own counters as the
    // result, so that the two can be checked against each other.
    auto run = [](uint64_t seed, std::string& pattern) {
        TSimStationConfig config = FastStation({kA});
        config.Faults.Seed = seed;
        config.Faults.PhaseLoss = 0.1;
        TSimStation station(config);
        pattern = LossPattern(station, 3000);
        return station.LostPhases();
    };
    std::string a, again, other;
    const TSimLostPhases lost = run(5, a);
    run(5, again);
    run(6, other);
    EXPECT_EQ(a, again);
    EXPECT_NE(a, other);
    EXPECT_EQ(a.find('?'), std::string::npos) << "a lost request must not act, a lost answer must have acted";
    // Requests lost leave no answers to lose: about 3000 x 0.9 x 0.1 each for confirmation and reply.
    auto count = [&](char c) { return uint64_t(std::count(a.begin(), a.end(), c)); };
    EXPECT_EQ(count('q'), lost.Requests);
    // An exchange marked 'b' lost both answers and therefore counts once under confirmations and
    // once under replies.
    EXPECT_EQ(count('c') + count('b'), lost.Confirmations);
    EXPECT_EQ(count('r') + count('b'), lost.Replies);
    // About 3000 x 0.9 x 0.1 x 0.1 = 27 such exchanges are expected.
    EXPECT_GT(count('b'), 0u) << "both answers of one exchange can go";
    // 3000 requests at 10 %: each kind far from 0 and from 600 (binomial spread about 16).
    for (uint64_t n : {lost.Requests, lost.Confirmations, lost.Replies}) {
        EXPECT_GT(n, 200u);
        EXPECT_LT(n, 400u);
    }
}

TEST(SimFaults, PhaseLossLeavesTheOtherFaultsSequenceAsItWas) {
    auto dropped = [](double loss) {
        TSimStationConfig config = FastStation({kA});
        config.Faults.Seed = 7;
        // Runs with and without phase loss must refuse the same exchanges. If the loss draws took
        // numbers from the sequence NakAck uses, the refusals would move as soon as PhaseLoss is
        // above zero.
        config.Faults.NakAck.Probability = 0.3; // refused before anything is lost
        config.Faults.PhaseLoss = loss;
        TSimStation station(config);
        std::string refused;
        for (int i = 0; i < 300; ++i) {
            const auto frames = Send(station, Radio(kA, 0xF6, {1}));
            // The && binds before the ?:, so an exchange without any report counts as not refused.
            refused += !frames.empty() && frames[0].Data.at(3) == kSimAckBusy ? 'x' : '.';
        }
        return refused;
    };
    EXPECT_EQ(dropped(0.0), dropped(0.2));
}

TEST(SimFaults, CorruptPageFailsTheNextVerifiesThenReadsBackRight) {
    TSimStationConfig config = FastStation({kA});
    // Address 0x230A lies in page 3 of the sector at 0x2000, and the last number lets two verifies
    // fail. The third verify then answers 255, meaning that all pages match.
    config.Faults.CorruptPages.push_back({kA, 0x2000 + 3 * 256 + 10, 2});
    TSimStation station(config);
    // The flash was never written, so the host's page checks are those of 4096 bytes of 0xFF.
    const Bytes request = Cat(LE32(0x2000), PageChecks(Bytes(4096, 0xFF)));
    EXPECT_EQ(RadioReply(station, kA, 0xF2, request).at(4), 3);
    EXPECT_EQ(RadioReply(station, kA, 0xF2, request).at(4), 3);
    EXPECT_EQ(RadioReply(station, kA, 0xF2, request).at(4), 255);
    EXPECT_EQ(RadioReply(station, kA, 0xF5, Cat(LE32(0x2300), {4})).at(5), 0xFF)
        << "the flash itself is intact";
}

TEST(SimFaults, StuckEraseNeverCompletesUntilTheHandheldRestarts) {
    TSimStationConfig config = FastStation({kA});
    config.Faults.StuckErase.AtExchanges = {1};
    TSimHandheldConfig& h = config.Handhelds[0];
    // The sector must hold something other than 0xFF, since erasing a blank one takes no time and
    // could not be seen to hang.
    h.InitialFlash = Bytes(8192, 0x00);
    TSimStation station(config);
    uint64_t now = 0;
    // The clock reads the local variable, so simulated time moves only where the test adds to it:
    // ten steps of 500,000 microseconds, 5 seconds in all.
    station.SetClock([&] { return now; });
    auto empty = [&] { return RadioReply(station, kA, 0xF3, LE32(0x1000)).at(4); };
    EXPECT_EQ(RadioReply(station, kA, 0xF1, LE32(0x1000)), LE32(0x1000)) << "the request itself is echoed";
    for (int i = 0; i < 10; ++i) {
        now += 500'000;
        EXPECT_EQ(RadioReply(station, kA, 0xF1, LE32(0x1000)), LE32(0x1000));
        EXPECT_EQ(empty(), 0);
    }
    EXPECT_TRUE(station.Handheld(kA)->EraseRunning());
    // The reset ends the hanging erase. The trigger names exchange 1 only, so the request that
    // follows runs normally, and it must be done with no clock step in between.
    RadioReply(station, kA, 0xF7, {0});
    EXPECT_EQ(RadioReply(station, kA, 0xF1, LE32(0x1000)), LE32(0x1000));
    EXPECT_EQ(empty(), 1) << "after the restart the next erase works";
}

TEST(SimFaults, PowerLossSilencesTheHandheldAndItReturnsWithItsFlash) {
    TSimStationConfig config = FastStation({kA});
    // The two numbers are the first exchange without power and how many there are: 3 + 4 = 7 is
    // the first one answered again.
    config.Faults.PowerLosses.push_back({kA, 3, 4}); // exchanges 3..6 without power
    TSimStation station(config);
    RadioReply(station, kA, 0xF4, Cat(Cat(LE32(0x100), {2, 2}), {0x12, 0x34})); // 1
    RadioReply(station, kA, 0xF6, {50});                                        // 2
    for (int i = 3; i <= 6; ++i) {
        const auto frames = Send(station, Radio(kA, 0xF5, Cat(LE32(0x100), {2})));
        ASSERT_EQ(frames.size(), 2u) << "exchange " << i << ": acknowledged, not delivered";
        EXPECT_EQ(frames[0].Data.at(3), 1);
        EXPECT_EQ(frames[1].Data, Bytes{0});
        if (i == 3) {
            // This output report is not a radio exchange, so it does not use up one of the four
            // without power; otherwise the last pass of the loop would already be answered.
            EXPECT_EQ(Send(station, Out(0x87))[0].Data[0], 0) << "not logged on while without power";
        }
    }
    const Bytes back = RadioReply(station, kA, 0xF5, Cat(LE32(0x100), {2})); // 7
    // The reply starts with four address bytes and the count, so the data begins at index 5.
    EXPECT_EQ(Bytes(back.begin() + 5, back.end()), (Bytes{0x12, 0x34}));
    const TSimHandheld& h = *station.Handheld(kA);
    EXPECT_EQ(h.PowerCycles(), 1u);
    EXPECT_FALSE(h.Locked(station.Now())) << "the lock did not survive the power loss";
    // F5 was sent five times, but only the one after the power returned reached the handheld.
    EXPECT_EQ(h.CommandCount(0xF5), 1u) << "nothing reached it while without power";
}

TEST(SimFaults, StationVanishesAfterNOutputReports) {
    TSimStationConfig config = FastStation({kA});
    // Counts output reports of any kind, not only radio exchanges. The fourth report gets no
    // answer and leaves UsbExchanges at 3.
    config.Faults.VanishAfterExchanges = 3;
    TSimStation station(config);
    EXPECT_EQ(Send(station, Out(0x01)).size(), 1u);
    EXPECT_EQ(Send(station, Out(0x51)).size(), 1u);
    EXPECT_FALSE(station.Vanished());
    EXPECT_EQ(Send(station, Out(0x87)).size(), 1u) << "the last exchange is still answered";
    EXPECT_TRUE(station.Vanished());
    EXPECT_TRUE(Send(station, Out(0x01)).empty());
    EXPECT_EQ(station.UsbExchanges(), 3u);
}

TEST(SimFaults, LatencyPerReportAndRadioPhaseIsImposedAndSummed) {
    TSimStationConfig config = FastStation({kA});
    // 1000 per report and 3000 per radio phase, both in microseconds. The confirmation is due at
    // 1000 + 3000 + 1000 = 5000 and the reply another 3000 + 1000 later, at 9000.
    config.Latency = {1000, 3000};
    TSimStation station(config);
    auto delays = [&](const Report& r) {
        std::vector<uint64_t> d;
        for (const TTimedReport& t : station.Exchange(r)) {
            d.push_back(t.DelayMicros);
        }
        return d;
    };
    EXPECT_EQ(delays(Out(0x01)), (std::vector<uint64_t>{1000}));
    EXPECT_EQ(delays(Radio(kA, 0xF6, {1})), (std::vector<uint64_t>{1000, 5000, 9000}))
        << "ack at once, confirmation after the way out, reply after the way back";
    // The zero after the count asks for no verify echo, so the exchange ends with the
    // confirmation.
    EXPECT_EQ(delays(Radio(kA, 0xF4, Cat(LE32(0), {1, 0, 0}))), (std::vector<uint64_t>{1000, 5000}));
    EXPECT_TRUE(delays(Out(0x50, LE32(0))).empty());
    // Each exchange adds the delay of its last report, not the sum of its delays, and the 0x50
    // report, which has no answer, adds nothing.
    EXPECT_EQ(station.LatencyImposedMicros(), 1000u + 9000u + 5000u);

    TSimStationConfig fast = FastStation({kA});
    TSimStation zero(fast);
    for (const TTimedReport& t : zero.Exchange(Radio(kA, 0xF6, {1}))) {
        EXPECT_EQ(t.DelayMicros, 0u);
    }
    EXPECT_EQ(zero.LatencyImposedMicros(), 0u);
}

struct TTriggerText {
    const char* Text;
    bool Ok;
};

class SimTriggerText : public ::testing::TestWithParam<TTriggerText> {};

TEST_P(SimTriggerText, ParsesOrExplains) {
    TSimTrigger t;
    std::string error;
    EXPECT_EQ(ParseTrigger(GetParam().Text, t, error), GetParam().Ok) << error;
    // A refused text must leave an explanation and an accepted one must leave error empty.
    EXPECT_EQ(error.empty(), GetParam().Ok);
}

// The header is hexadecimal in either case and must fit one byte, so 100 is refused. The address
// must fit 16 bits, so 70000 is refused. A probability has to lie within 0 and 1, and exchange
// numbers start at 1.
INSTANTIATE_TEST_SUITE_P(Texts, SimTriggerText,
                         ::testing::Values(TTriggerText{"0.25", true}, TTriggerText{"@3", true},
                                           TTriggerText{"@2,5:F4", true}, TTriggerText{"1:f5/10", true},
                                           TTriggerText{"", false}, TTriggerText{"1.5", false},
                                           TTriggerText{"-0.1", false}, TTriggerText{"@0", false},
                                           TTriggerText{"@", false}, TTriggerText{"@3,", false},
                                           TTriggerText{"@3:G1", false}, TTriggerText{"@3:100", false},
                                           TTriggerText{"0.1/70000", false}, TTriggerText{"nan", false}));

TEST(SimFaults, TriggerTextMeansWhatItSays) {
    TSimTrigger t;
    std::string error;
    ASSERT_TRUE(ParseTrigger("@2,5:F4/10", t, error));
    EXPECT_EQ(t.AtExchanges, (std::set<uint64_t>{2, 5}));
    // The same digits would mean different things on each side of the slash: the header is read as
    // hexadecimal, the address as decimal.
    EXPECT_EQ(t.Header, 0xF4);
    EXPECT_EQ(t.Address, 10);
    EXPECT_EQ(t.Probability, 0.0);
}

} // namespace
} // namespace tandrel::sim::testing
