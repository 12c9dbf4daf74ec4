// The learned radio time-outs: what the first exchange waits, what a measured round trip teaches,
// how each command and phase keeps its own, and how a time-out backs off.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "device/RadioTimeOuts.h"
#include "device/VSM_Wire.h"

namespace tandrel::device {
namespace {

namespace w = wire;
constexpr TRadioPhase kReply = TRadioPhase::Reply;

// One step: 'a' a phase answered after Micros, 't' a phase timed out, 'c' the command answered in every
// phase, 'r' / 'n' the exchanges that follow repeat a command / send a new one; then the wait expected
// next.
struct TStep {
    char Kind;
    uint64_t Micros;
    uint32_t ExpectedWaitMs;
};

struct LearnCase {
    const char* Name;
    uint32_t FloorMs;
    uint32_t FixedMs;
    uint32_t FirstWaitMs;
    std::vector<TStep> Steps;
};

void PrintTo(const LearnCase& c, std::ostream* os) {
    *os << c.Name;
}

class LearnedTimeOuts : public ::testing::TestWithParam<LearnCase> {};

TEST_P(LearnedTimeOuts, WaitFollowsTheRoundTrips) {
    const LearnCase& c = GetParam();
    TLearnedRadioTimeOuts policy(c.FloorMs);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_PutData, kReply, c.FixedMs), c.FirstWaitMs);
    for (size_t i = 0; i < c.Steps.size(); ++i) {
        const TStep& s = c.Steps[i];
        if (s.Kind == 'a') {
            policy.PhaseAnswered(w::kTDLBL_PutData, kReply, s.Micros);
        } else if (s.Kind == 'c') {
            policy.CommandAnswered();
        } else if (s.Kind == 'r' || s.Kind == 'n') {
            policy.SetRepetition(s.Kind == 'r');
        } else {
            policy.PhaseTimedOut(w::kTDLBL_PutData, kReply);
        }
        EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_PutData, kReply, c.FixedMs), s.ExpectedWaitMs) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, LearnedTimeOuts,
    ::testing::Values(
        // 4 ms: smoothed 4, variation 2, so 4 + 4 x 2 = 12 ms; steady answers shrink the variation
        // term towards the 1 ms granularity: 4 + 4 x 1.5 = 10, then 4 + 4 x 1.125 = 8.5 -> 9.
        LearnCase{"FirstWaitsTheCommandsOwnThenLearns",
                  1,
                  1000,
                  1000,
                  {{'a', 4000, 12}, {'a', 4000, 10}, {'a', 4000, 9}}},
        // The floor holds a fast phase up.
        LearnCase{"FloorHoldsAFastPhaseUp", 20, 1000, 1000, {{'a', 4000, 20}, {'a', 4000, 20}}},
        // A phase slower than the command's own time-out can ever be waited for gets that time-out.
        LearnCase{"NeverAboveTheCommandsOwn", 1, 100, 100, {{'a', 90000, 100}}},
        // A command whose own time-out is below the floor keeps it.
        LearnCase{"OwnBelowTheFloorWins", 20, 10, 10, {{'a', 1000, 10}}},
        // Every time-out doubles the wait, from the first one on and up to the command's own; an
        // answered phase teaches its round trip but keeps the back-off, the answered command ends it.
        LearnCase{"EachTimeOutDoublesUntilACommandIsAnswered",
                  1,
                  50,
                  50,
                  {{'a', 4000, 12}, {'t', 0, 24}, {'t', 0, 48}, {'t', 0, 50}, {'a', 4000, 50}, {'c', 0, 10}}},
        LearnCase{"AnAnsweredCommandEndsTheBackOff",
                  1,
                  1000,
                  1000,
                  {{'a', 4000, 12}, {'t', 0, 24}, {'c', 0, 12}, {'a', 4000, 10}, {'t', 0, 20}, {'c', 0, 10}}},
        // Karn's rule: an answer to a repeated command may be the first request's late answer. It
        // neither teaches a round trip (a 1 ms answer would lower the wait) nor ends the back-off;
        // the first command sent once and answered does both.
        LearnCase{"AnswersToRepetitionsTeachNothingAndKeepTheBackOff",
                  1,
                  1000,
                  1000,
                  {{'a', 4000, 12},
                   {'t', 0, 24},
                   {'r', 0, 24},
                   {'a', 1000, 24},
                   {'c', 0, 24},
                   {'t', 0, 48},
                   {'n', 0, 48},
                   {'c', 0, 12},
                   {'a', 4000, 10}}},
        // A slow handheld (300 ms a phase) after fast answers: a few doublings reach it, and once a
        // command is answered its round trip keeps the wait up.
        LearnCase{"ASlowedHandheldIsReachedByDoubling",
                  15,
                  1000,
                  1000,
                  {{'a', 4000, 15},
                   {'t', 0, 30},
                   {'t', 0, 60},
                   {'t', 0, 120},
                   {'t', 0, 240},
                   {'t', 0, 480},
                   {'a', 300000, 1000},
                   {'c', 0, 343}}},
        // Before any answer there is nothing to learn: the command's own time-out stays.
        LearnCase{"TimeOutBeforeAnyAnswerKeepsTheOwn", 1, 1000, 1000, {{'t', 0, 1000}, {'t', 0, 1000}}},
        // One slow answer among fast ones lifts the wait at once (variation), then it settles again.
        LearnCase{"OneSlowAnswerLiftsTheWait",
                  1,
                  1000,
                  1000,
                  {{'a', 4000, 12}, {'a', 4000, 10}, {'a', 40000, 49}, {'a', 4000, 43}}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LearnedTimeOutsKeys, OneTimeOutBacksOffEveryCommandAndPhase) {
    TLearnedRadioTimeOuts policy(1);
    for (int i = 0; i < 5; ++i) {
        policy.PhaseAnswered(w::kTDLBL_EraseSector, kReply, 400000);
        policy.PhaseAnswered(w::kTDLBL_PutData, TRadioPhase::Confirmation, 4000);
    }
    const uint32_t erase = policy.PhaseWaitMs(w::kTDLBL_EraseSector, kReply, 1000);
    const uint32_t put = policy.PhaseWaitMs(w::kTDLBL_PutData, TRadioPhase::Confirmation, 1000);
    policy.PhaseTimedOut(w::kTDLBL_PutData, TRadioPhase::Confirmation);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_PutData, TRadioPhase::Confirmation, 1000), 2 * put);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_EraseSector, kReply, 1000), std::min(2 * erase, 1000u));
    // Nothing measured: the command's own time-out, doubled or not.
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_GetInfo, kReply, 7500), 7500u);
    EXPECT_EQ(policy.BackOffDoublings(), 1u);
    EXPECT_EQ(policy.ExpiredWaits().Count[size_t(TLearnedRadioTimeOuts::TWaitKind::Learned)], 1u);
    policy.CommandAnswered();
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_PutData, TRadioPhase::Confirmation, 1000), put);
}

TEST(LearnedTimeOutsKeys, DeliveryPhasesOfANewCommandWaitAsTheLinkHasShown) {
    TLearnedRadioTimeOuts policy(1);
    // Nothing measured: the delivery at most a second, the reply the command's own time-out.
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_GetInfo, TRadioPhase::Confirmation, 7500), 1000u);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_GetInfo, kReply, 7500), 7500u);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_EraseSector, TRadioPhase::Acknowledgement, 1000), 1000u);
    policy.PhaseAnswered(w::kTDLBL_GetInfo, TRadioPhase::Acknowledgement, 1000);
    policy.PhaseAnswered(w::kTDLBL_GetInfo, TRadioPhase::Confirmation, 4000);
    policy.PhaseAnswered(w::kTDLBL_GetInfo, kReply, 4000);
    // Another command, never sent: its acknowledgement and confirmation as the link's, its reply its own.
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_EraseSector, TRadioPhase::Acknowledgement, 1000), 3u);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_EraseSector, TRadioPhase::Confirmation, 1000), 12u);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_EraseSector, kReply, 1000), 1000u);
}

TEST(LearnedTimeOutsKeys, EachCommandAndPhaseLearnsItsOwnWait) {
    TLearnedRadioTimeOuts policy(1);
    // Erases are answered after 400 ms, writes after 4 ms; the write's confirmation is not measured.
    for (int i = 0; i < 5; ++i) {
        policy.PhaseAnswered(w::kTDLBL_EraseSector, kReply, 400000);
        policy.PhaseAnswered(w::kTDLBL_PutData, kReply, 4000);
    }
    EXPECT_GE(policy.PhaseWaitMs(w::kTDLBL_EraseSector, kReply, 1000), 400u);
    EXPECT_LT(policy.PhaseWaitMs(w::kTDLBL_PutData, kReply, 1000), 20u);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_PutData, TRadioPhase::Confirmation, 1000), 1000u);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_GetInfo, kReply, 7500), 7500u);
    ASSERT_TRUE(policy.Estimate(w::kTDLBL_EraseSector, kReply).has_value());
    EXPECT_DOUBLE_EQ(policy.Estimate(w::kTDLBL_EraseSector, kReply)->SmoothedMicros, 400000.0);
    EXPECT_FALSE(policy.Estimate(w::kTDLBL_GetInfo, kReply).has_value());
}

} // namespace
} // namespace tandrel::device
