// The repeating decorator: which failures it repeats, how often, what it counts, and that each
// handheld command of the update is among the repeated ones.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "device/RadioExchange.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/RetryingCommands.h"

namespace tandrel::update {
namespace {

using device::TWirelessOutcome;
using testing::TFakeHandheld;

// The scripted handheld behind a radio that takes the outcome of each radio command from a script
// (Ok, or the script is empty: the honest handheld answers; otherwise the command fails with that
// outcome and the handheld does nothing). Ok with Refuse set: the handheld answers no.
class TScriptedRadio : public IHandheldCommands {
public:
    explicit TScriptedRadio(TFakeHandheld& handheld) : fHandheld(handheld) {}
    // Each radio command takes one entry from the front, so a repetition takes the next one. Once
    // the script is empty, commands count as Ok. A script of a single loss therefore means "lost
    // once, then answered".
    std::deque<TWirelessOutcome> Script;
    // A refusal leaves the outcome at Ok and returns the command's failure value, and the fake
    // handheld is not called. This lets a test tell "answered no" from "lost".
    bool Refuse = false;
    std::vector<std::string> Sent; // radio commands that reached the radio, in order

    // The two flag calls bypass Radio(): they take no script entry, are not noted in Sent and
    // leave the last outcome as it was.
    bool VSM_GetAutoInformFlags(uint32_t& f) override { return fHandheld.VSM_GetAutoInformFlags(f); }
    bool VSM_SetAutoInformFlags(uint32_t f) override { return fHandheld.VSM_SetAutoInformFlags(f); }
    bool TDLBL_GetInfo(uint16_t a, device::TFlashInfo& i) override {
        return Radio("GetInfo", false, [&] { return fHandheld.TDLBL_GetInfo(a, i); });
    }
    // The failure value is -1 here and in TDLBL_PutData, because these two return a byte count and
    // not a bool.
    int TDLBL_GetData(uint16_t a, uint32_t adress, uint8_t* d, uint16_t n) override {
        return Radio("GetData", -1, [&] { return fHandheld.TDLBL_GetData(a, adress, d, n); });
    }
    bool TDL_TestVersion(uint16_t a, device::TTestVersion& v) override {
        return Radio("TestVersion", false, [&] { return fHandheld.TDL_TestVersion(a, v); });
    }
    bool TDLBL_LockUI(uint16_t a, uint8_t t) override {
        return Radio("Lock", false, [&] { return fHandheld.TDLBL_LockUI(a, t); });
    }
    bool TDLBL_ResetCPU(uint16_t a, bool e) override {
        return Radio("Reset", false, [&] { return fHandheld.TDLBL_ResetCPU(a, e); });
    }
    bool TDLBL_EraseSector(uint16_t a, uint32_t adress) override {
        return Radio("Erase", false, [&] { return fHandheld.TDLBL_EraseSector(a, adress); });
    }
    bool TDLBL_SectorEmpty(uint16_t a, uint32_t adress, bool& empty) override {
        return Radio("Empty", false, [&] { return fHandheld.TDLBL_SectorEmpty(a, adress, empty); });
    }
    int TDLBL_PutData(uint16_t a, uint32_t adress, const uint8_t* d, uint16_t n, bool v) override {
        return Radio("Put", -1, [&] { return fHandheld.TDLBL_PutData(a, adress, d, n, v); });
    }
    bool TDLBL_VerifySector(uint16_t a, uint32_t adress, const uint8_t* s, uint8_t& page) override {
        return Radio("Verify", false, [&] { return fHandheld.TDLBL_VerifySector(a, adress, s, page); });
    }
    TWirelessOutcome LastWirelessOutcome() const override { return fLast; }

private:
    // Common path of the radio commands. It notes the name, settles the outcome, and calls the
    // honest handheld only when the outcome is Ok and nothing is refused. On a scripted loss the
    // fake's flash and call list stay untouched, even for outcomes such as NoReply.
    template <typename T, typename F>
    T Radio(const char* name, T failed, F&& honest) {
        // Noted before the outcome is known, so lost exchanges count in Sent too.
        Sent.push_back(name);
        fLast = TWirelessOutcome::Ok;
        if (!Script.empty()) {
            fLast = Script.front();
            Script.pop_front();
        }
        // fLast keeps the scripted outcome, which the repeating layer reads through
        // LastWirelessOutcome() to tell a loss from a refusal; the return value is the same for
        // both.
        if (fLast != TWirelessOutcome::Ok) {
            return failed;
        }
        return Refuse ? failed : honest();
    }

    TFakeHandheld& fHandheld;
    TWirelessOutcome fLast = TWirelessOutcome::None;
};

struct RepeatCase {
    const char* Name;
    // Repetitions on top of the first exchange: with 2, a command goes out at most three times.
    unsigned Retries;
    std::vector<TWirelessOutcome> Outcomes; // of the successive exchanges
    bool Refuse;                            // the handheld answers no to what gets through
    bool Succeeds;
    // Commands that reach the scripted radio. This may differ from Expected.Exchanges: in
    // "NoExchange" the radio is called once, but with outcome None the statistics count 0.
    size_t Exchanges;
    // Given in the order exchanges, waits expired, not delivered, repeated, losses passed on.
    TRadioStatistics Expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const RepeatCase& c, std::ostream* os) {
    *os << c.Name;
}

// The instantiated suite is called "Outcomes/Repetition", so the plain TEST(Repetition, ...) cases
// further down form a separate suite and need no parameter.
class Repetition : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(Repetition, OnlyLostPhasesAreRepeatedAndOnlyAsOftenAsAllowed) {
    const RepeatCase& c = GetParam();
    TFakeHandheld handheld;
    TScriptedRadio radio(handheld);
    radio.Script.assign(c.Outcomes.begin(), c.Outcomes.end());
    radio.Refuse = c.Refuse;
    TRetryingCommands retrying(radio, c.Retries);
    // The lock command stands in for the others here; that they are repeated as well is checked in
    // its own test below.
    EXPECT_EQ(retrying.TDLBL_LockUI(9, 50), c.Succeeds);
    EXPECT_EQ(radio.Sent.size(), c.Exchanges);
    const TRadioStatistics& s = retrying.Statistics();
    // Already covered by the comparison of the whole struct; checked alone, it shows a wrong
    // exchange count directly.
    EXPECT_EQ(s.Exchanges, c.Expected.Exchanges);
    EXPECT_EQ(s, c.Expected) << "exchanges " << s.Exchanges << ", waits expired " << s.WaitsExpired
                             << ", not delivered " << s.NotDelivered << ", repeated " << s.Repeated
                             << ", passed on " << s.LossesPassedOn;
}

constexpr auto kOk = TWirelessOutcome::Ok;
constexpr auto kNoAck = TWirelessOutcome::NoAck;
constexpr auto kNoConfirmation = TWirelessOutcome::NoConfirmation;
constexpr auto kNotDelivered = TWirelessOutcome::NotDelivered;
constexpr auto kNoReply = TWirelessOutcome::NoReply;

// Worked example "RepetitionsUsedUp": 2 repetitions give three exchanges, all ending in NoReply,
// so three waits expired, two repeated and one loss passed on: {3, 3, 0, 2, 1}. The trailing kOk
// must stay unused; a fourth exchange would take it and succeed. In "EachLostPhaseKindIsRepeated"
// NoAck and NoConfirmation count as expired waits while NotDelivered has its own counter, hence
// {4, 2, 1, 3, 0}.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Repetition,
    ::testing::Values(
        RepeatCase{"FirstTimeRight", 2, {kOk}, false, true, 1, {1, 0, 0, 0, 0}},
        RepeatCase{"EachLostPhaseKindIsRepeated",
                   3,
                   {kNoAck, kNoConfirmation, kNotDelivered, kOk},
                   false,
                   true,
                   4,
                   {4, 2, 1, 3, 0}},
        RepeatCase{"LostReplyThenRight", 2, {kNoReply, kOk}, false, true, 2, {2, 1, 0, 1, 0}},
        RepeatCase{
            "RepetitionsUsedUp", 2, {kNoReply, kNoReply, kNoReply, kOk}, false, false, 3, {3, 3, 0, 2, 1}},
        RepeatCase{"NoRepetitionsAllowed", 0, {kNoReply, kOk}, false, false, 1, {1, 1, 0, 0, 1}},
        // A refusal is not a loss: one exchange, passed on.
        RepeatCase{"HandheldSaysNo", 2, {kOk}, true, false, 1, {1, 0, 0, 0, 0}},
        RepeatCase{
            "StationRefuses", 2, {TWirelessOutcome::AckRefused, kOk}, false, false, 1, {1, 0, 0, 0, 0}},
        RepeatCase{
            "ForeignReply", 2, {TWirelessOutcome::ForeignReply, kOk}, false, false, 1, {1, 0, 0, 0, 0}},
        RepeatCase{
            "RequestNotSent", 2, {TWirelessOutcome::SendFailed, kOk}, false, false, 1, {1, 0, 0, 0, 0}},
        // No exchange at all (the station is gone): nothing to repeat, nothing counted.
        RepeatCase{"NoExchange", 2, {TWirelessOutcome::None, kOk}, false, false, 1, {0, 0, 0, 0, 0}},
        // A loss, then a refusal: the refusal is what the caller sees.
        RepeatCase{"LossThenRefusal",
                   2,
                   {kNoReply, TWirelessOutcome::AckRefused},
                   false,
                   false,
                   2,
                   {2, 1, 0, 1, 0}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Repetition, EveryCommandOfTheUpdateButTheResetIsRepeatedAfterALoss) {
    TFakeHandheld handheld;
    TScriptedRadio radio(handheld);
    TRetryingCommands retrying(radio, 1);
    // All 0xFF, to match a sector of the fake flash that this test never writes.
    std::vector<uint8_t> sector(4096, 0xFF);
    // The order matters, since all entries share one fake handheld: "Empty" must see sector 0x1000
    // before "Put" writes to it, and "Verify" uses 0x2000, which "Put" leaves alone. The names
    // must equal those TScriptedRadio notes in Sent.
    const std::vector<std::pair<std::string, std::function<bool()>>> commands = {
        {"GetInfo",
         [&] {
             device::TFlashInfo i{};
             return retrying.TDLBL_GetInfo(9, i);
         }},
        {"GetData",
         [&] {
             uint8_t b[8];
             return retrying.TDLBL_GetData(9, 0, b, 8) == 8;
         }},
        {"TestVersion",
         [&] {
             device::TTestVersion v{};
             return retrying.TDL_TestVersion(9, v);
         }},
        {"Lock", [&] { return retrying.TDLBL_LockUI(9, 50); }},
        {"Erase", [&] { return retrying.TDLBL_EraseSector(9, 0x1000); }},
        {"Empty",
         [&] {
             bool e = false;
             return retrying.TDLBL_SectorEmpty(9, 0x1000, e) && e;
         }},
        {"Put",
         [&] {
             const uint8_t d[4] = {1, 2, 3, 4};
             return retrying.TDLBL_PutData(9, 0x1000, d, 4, false) == 4;
         }},
        {"Verify",
         [&] {
             uint8_t p = 0;
             // Page 255 means that no page differs. The bool alone says only that the compare was
             // answered.
             return retrying.TDLBL_VerifySector(9, 0x2000, sector.data(), p) && p == 255;
         }},
    };
    for (const auto& [name, call] : commands) {
        radio.Sent.clear();
        // Only the first exchange is lost. The second finds the script empty and reaches the
        // honest handheld, so the single allowed repetition is enough.
        radio.Script = {kNoReply};
        EXPECT_TRUE(call()) << name;
        EXPECT_EQ(radio.Sent, (std::vector<std::string>{name, name})) << name;
    }
    radio.Sent.clear();
    radio.Script = {kNoReply};
    EXPECT_FALSE(retrying.TDLBL_ResetCPU(9, true));
    // A repetition was allowed and would have been answered, so the count of one shows that the
    // EEPROM reset is held back on purpose.
    EXPECT_EQ(radio.Sent.size(), 1u) << "an EEPROM reset is not asked for twice";

    // The station's flags do not travel by radio: passed on, not counted.
    const uint64_t exchanges = retrying.Statistics().Exchanges;
    uint32_t flags = 0;
    EXPECT_TRUE(retrying.VSM_GetAutoInformFlags(flags));
    EXPECT_TRUE(retrying.VSM_SetAutoInformFlags(512));
    // Compared with the value taken just before, because the commands above have already raised
    // the counter.
    EXPECT_EQ(retrying.Statistics().Exchanges, exchanges);
}

// The plain restart is sent again only when the station says it never reached the handheld.
struct ResetCase {
    const char* Name;
    TWirelessOutcome Lost;
    // Total sends expected, the first included. It also decides the expected result: 2 means the
    // repetition got through, 1 that the loss was passed on.
    size_t Sent;
};

void PrintTo(const ResetCase& c, std::ostream* os) {
    *os << c.Name;
}

class ResetRepetition : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetRepetition, OnlyWhenItSurelyDidNotArrive) {
    TFakeHandheld handheld;
    TScriptedRadio radio(handheld);
    TRetryingCommands retrying(radio, 2);
    // Two repetitions are allowed and just one loss is scripted, so a single send comes from the
    // rule for resets and not from a used-up allowance.
    radio.Script = {GetParam().Lost};
    EXPECT_EQ(retrying.TDLBL_ResetCPU(9, false), GetParam().Sent == 2);
    EXPECT_EQ(radio.Sent.size(), GetParam().Sent);
}

// After NoAck, NoConfirmation or NoReply the restart may have reached the handheld, and a second
// one could restart it again. NotDelivered is the one loss here that rules this out.
INSTANTIATE_TEST_SUITE_P(Outcomes, ResetRepetition,
                         ::testing::Values(ResetCase{"NotDelivered", kNotDelivered, 2},
                                           ResetCase{"NoAcknowledgement", kNoAck, 1},
                                           ResetCase{"NoConfirmation", kNoConfirmation, 1},
                                           ResetCase{"NoReply", kNoReply, 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Records what the repeating layer tells the time-out policy around each exchange.
class TRepetitionLog : public device::IRadioTimeOutPolicy {
public:
    bool Repeating = false;
    int Answered = 0; // commands sent once and answered
    // Hands back the fixed wait unchanged, so the log observes without altering any timing.
    uint32_t PhaseWaitMs(uint8_t, device::TRadioPhase, uint32_t fixed) override { return fixed; }
    void PhaseAnswered(uint8_t, device::TRadioPhase, uint64_t) override {}
    void PhaseTimedOut(uint8_t, device::TRadioPhase) override {}
    void SetRepetition(bool repeated) override { Repeating = repeated; }
    void CommandAnswered(bool repeated) override { Answered += repeated ? 0 : 1; }
};

TEST(Repetition, ThePolicyHearsWhichExchangesRepeatACommand) {
    TFakeHandheld handheld;
    TScriptedRadio radio(handheld);
    TRepetitionLog log;
    std::vector<bool> seen;
    // The radio notes the policy's state as each exchange is made.
    class TNoting : public IHandheldCommands {
    public:
        TNoting(TScriptedRadio& r, TRepetitionLog& l, std::vector<bool>& s) : fR(r), fL(l), fS(s) {}
        bool VSM_GetAutoInformFlags(uint32_t& f) override { return fR.VSM_GetAutoInformFlags(f); }
        bool VSM_SetAutoInformFlags(uint32_t f) override { return fR.VSM_SetAutoInformFlags(f); }
        bool TDLBL_GetInfo(uint16_t a, device::TFlashInfo& i) override { return fR.TDLBL_GetInfo(a, i); }
        int TDLBL_GetData(uint16_t a, uint32_t d, uint8_t* p, uint16_t n) override {
            return fR.TDLBL_GetData(a, d, p, n);
        }
        bool TDL_TestVersion(uint16_t a, device::TTestVersion& v) override {
            return fR.TDL_TestVersion(a, v);
        }
        bool TDLBL_LockUI(uint16_t a, uint8_t t) override {
            fS.push_back(fL.Repeating);
            return fR.TDLBL_LockUI(a, t);
        }
        bool TDLBL_ResetCPU(uint16_t a, bool e) override { return fR.TDLBL_ResetCPU(a, e); }
        bool TDLBL_EraseSector(uint16_t a, uint32_t d) override { return fR.TDLBL_EraseSector(a, d); }
        bool TDLBL_SectorEmpty(uint16_t a, uint32_t d, bool& e) override {
            return fR.TDLBL_SectorEmpty(a, d, e);
        }
        int TDLBL_PutData(uint16_t a, uint32_t d, const uint8_t* p, uint16_t n, bool v) override {
            return fR.TDLBL_PutData(a, d, p, n, v);
        }
        bool TDLBL_VerifySector(uint16_t a, uint32_t d, const uint8_t* p, uint8_t& e) override {
            return fR.TDLBL_VerifySector(a, d, p, e);
        }
        TWirelessOutcome LastWirelessOutcome() const override { return fR.LastWirelessOutcome(); }

    private:
        TScriptedRadio& fR;
        TRepetitionLog& fL;
        std::vector<bool>& fS;
    } noting(radio, log, seen);
    TRetryingCommands retrying(noting, TRetryOptions{2, 0, &log, {}, {}});
    radio.Script = {kNoReply, kNoConfirmation, kOk, kOk};
    EXPECT_TRUE(retrying.TDLBL_LockUI(9, 50));
    EXPECT_TRUE(retrying.TDLBL_LockUI(9, 50));
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true, false}));
    EXPECT_FALSE(log.Repeating) << "a new command is no repetition";
    EXPECT_EQ(log.Answered, 1) << "only the command sent once ends the back-off";
    // A call that lost all its exchanges, then the caller's own next try of the same: a repetition too.
    seen.clear();
    radio.Script = {kNoReply, kNoReply, kNoReply, kOk, kOk};
    EXPECT_FALSE(retrying.TDLBL_LockUI(9, 50));
    EXPECT_TRUE(retrying.TDLBL_LockUI(9, 50));
    EXPECT_TRUE(retrying.TDLBL_LockUI(9, 1)); // another command
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true, true, false}));
    EXPECT_EQ(log.Answered, 2);
}

TEST(GiveUp, ASilentHandheldIsGivenUpAndWhatFollowsIsSentOnce) {
    TFakeHandheld handheld;
    TScriptedRadio radio(handheld);
    // Every exchange takes one second.
    auto now = [&] { return uint64_t(1000 * radio.Sent.size()); };
    TRetryingCommands retrying(radio, TRetryOptions{2, 10000, nullptr, now, {}});
    EXPECT_TRUE(retrying.TDLBL_LockUI(9, 50)); // the last answer
    radio.Script.assign(100, kNoConfirmation);
    const size_t answered = radio.Sent.size();
    for (int calls = 0; !retrying.GaveUp() && calls < 100; ++calls) {
        uint8_t b[8];
        EXPECT_EQ(retrying.TDLBL_GetData(9, 0, b, 8), -1);
    }
    ASSERT_TRUE(retrying.GaveUp());
    EXPECT_GE(retrying.SilentForMs(), 10000u);
    EXPECT_LE(radio.Sent.size() - answered, 11u) << "given up at the first exchange after ten seconds";
    // The clean-up: one exchange each, lost or not.
    radio.Sent.clear();
    EXPECT_FALSE(retrying.TDLBL_LockUI(9, 1));
    EXPECT_FALSE(retrying.TDLBL_ResetCPU(9, false));
    EXPECT_EQ(radio.Sent, (std::vector<std::string>{"Lock", "Reset"}));
}

TEST(GiveUp, AnAnsweringHandheldIsNeverGivenUpAndZeroMeansNever) {
    TFakeHandheld handheld;
    TScriptedRadio radio(handheld);
    uint64_t now = 0;
    TRetryingCommands answering(radio, TRetryOptions{2, 10000, nullptr, [&] { return now; }, {}});
    TRetryingCommands never(radio, TRetryOptions{2, 0, nullptr, [&] { return now; }, {}});
    for (int i = 0; i < 100; ++i) {
        now += 9000;
        EXPECT_TRUE(answering.TDLBL_LockUI(9, 50));
        radio.Script = {kNoConfirmation, kNoConfirmation, kNoConfirmation};
        EXPECT_FALSE(never.TDLBL_LockUI(9, 50));
    }
    EXPECT_FALSE(answering.GaveUp());
    EXPECT_FALSE(never.GaveUp());
}

} // namespace
} // namespace tandrel::update
