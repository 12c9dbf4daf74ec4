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
    bool repeating = false;
    for (size_t i = 0; i < c.Steps.size(); ++i) {
        const TStep& s = c.Steps[i];
        if (s.Kind == 'a') {
            policy.PhaseAnswered(w::kTDLBL_PutData, kReply, s.Micros);
        } else if (s.Kind == 'c') {
            policy.CommandAnswered(repeating);
        } else if (s.Kind == 'r' || s.Kind == 'n') {
            repeating = s.Kind == 'r';
            policy.SetRepetition(repeating);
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
    policy.CommandAnswered(false);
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
    // Another command, never sent: its confirmation as the link's, its reply at most the first-reply
    // wait (or its own time-out when shorter); the restart's reply always its own.
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_EraseSector, TRadioPhase::Confirmation, 1000), 12u);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_EraseSector, kReply, 1000),
              TLearnedRadioTimeOuts::kFirstReplyWaitMs);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_EraseSector, kReply, 50), 50u);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_ResetCPU, kReply, 1000), 1000u);
    // The station's acknowledgement is never waited for shorter than the command allows (a second at
    // most), however fast it came, and a time-out does not double it.
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_GetInfo, TRadioPhase::Acknowledgement, 7500), 1000u);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_EraseSector, TRadioPhase::Acknowledgement, 1000), 1000u);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_EraseSector, TRadioPhase::Acknowledgement, 100), 100u);
    policy.PhaseTimedOut(w::kTDLBL_EraseSector, TRadioPhase::Acknowledgement);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_EraseSector, TRadioPhase::Acknowledgement, 100), 100u);
}

TEST(LearnedTimeOutsKeys, ASlowLinkMeasuredByOneCommandLiftsTheWaitsOfAllOfThem) {
    TLearnedRadioTimeOuts policy(15);
    for (int i = 0; i < 8; ++i) {
        policy.PhaseAnswered(w::kTDLBL_PutData, TRadioPhase::Confirmation, 4000);
        policy.PhaseAnswered(w::kTDLBL_VerifySector, TRadioPhase::Confirmation, 4000);
        policy.PhaseAnswered(w::kTDLBL_VerifySector, kReply, 4000);
    }
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_PutData, TRadioPhase::Confirmation, 1000), 15u);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_VerifySector, kReply, 1000), 15u);
    // The handheld turns slow: one write is confirmed after 500 ms.
    policy.PhaseAnswered(w::kTDLBL_PutData, TRadioPhase::Confirmation, 500000);
    const uint32_t put = policy.PhaseWaitMs(w::kTDLBL_PutData, TRadioPhase::Confirmation, 1000);
    EXPECT_GT(put, 500u);
    EXPECT_GE(policy.PhaseWaitMs(w::kTDLBL_VerifySector, TRadioPhase::Confirmation, 1000), put);
    EXPECT_GE(policy.PhaseWaitMs(w::kTDLBL_VerifySector, kReply, 1000), put);
}

// A busy host delays one confirmation to 20 ms among 4 ms ones. The variation forgets such a spike
// within a few answers, the host's load does not: the link's longest recent confirmation holds every
// wait above the spike for a while, and lets it sink back over some fifty answers.
TEST(LearnedTimeOutsKeys, ASpikeOnTheLinkHoldsTheWaitsUpForAWhile) {
    TLearnedRadioTimeOuts policy(1);
    auto confirmed = [&](uint64_t micros) {
        policy.PhaseAnswered(w::kTDLBL_PutData, TRadioPhase::Confirmation, micros);
    };
    for (int i = 0; i < 20; ++i) {
        confirmed(4000);
    }
    EXPECT_LT(policy.PhaseWaitMs(w::kTDLBL_VerifySector, TRadioPhase::Confirmation, 1000), 10u);
    confirmed(20000);
    for (int i = 0; i < 8; ++i) {
        confirmed(4000);
        EXPECT_GT(policy.PhaseWaitMs(w::kTDLBL_PutData, TRadioPhase::Confirmation, 1000), 20u) << i;
        EXPECT_GT(policy.PhaseWaitMs(w::kTDLBL_VerifySector, kReply, 1000), 20u) << i;
    }
    for (int i = 0; i < 60; ++i) {
        confirmed(4000);
    }
    EXPECT_LT(policy.PhaseWaitMs(w::kTDLBL_VerifySector, TRadioPhase::Confirmation, 1000), 10u);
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

// After one lost confirmation of a write, its repetition: whether the back-off ends with it or stays
// until a command sent once is answered. The link has shown 4 ms confirmations, so the wait without
// the back-off is the floor (15 ms) and with one doubling 30 ms.
struct RepetitionCase {
    const char* Name;
    bool LateAnswer;          // an answer of the lost request comes late before the repetition's
    uint64_t ConfirmedMicros; // the repetition's confirmation came after this long
    bool ReplyFirst;          // the repetition's reply came inside its confirmation's wait
    bool BackOffStays;
    uint32_t WaitAfterMs; // the write's confirmation wait after the repetition
};

void PrintTo(const RepetitionCase& c, std::ostream* os) {
    *os << c.Name;
}

class RepetitionAfterATimeOut : public ::testing::TestWithParam<RepetitionCase> {};

TEST_P(RepetitionAfterATimeOut, EndsTheBackOffOnlyWhenNothingSaysTheLinkGotSlow) {
    const RepetitionCase& c = GetParam();
    constexpr TRadioPhase kAck = TRadioPhase::Acknowledgement;
    constexpr TRadioPhase kConfirm = TRadioPhase::Confirmation;
    TLearnedRadioTimeOuts policy(15);
    auto exchange = [&](uint64_t confirmedMicros) {
        policy.PhaseWaitMs(w::kTDLBL_PutData, kAck, 1000);
        policy.PhaseAnswered(w::kTDLBL_PutData, kAck, 1000);
        policy.PhaseWaitMs(w::kTDLBL_PutData, kConfirm, 1000);
        if (confirmedMicros != 0) {
            policy.PhaseAnswered(w::kTDLBL_PutData, kConfirm, confirmedMicros);
        }
    };
    for (int i = 0; i < 8; ++i) {
        exchange(4000);
        policy.CommandAnswered(false);
    }
    ASSERT_EQ(policy.PhaseWaitMs(w::kTDLBL_PutData, kConfirm, 1000), 15u);
    // The request is lost: its confirmation's wait runs out.
    policy.PhaseWaitMs(w::kTDLBL_PutData, kAck, 1000);
    policy.PhaseAnswered(w::kTDLBL_PutData, kAck, 1000);
    policy.PhaseWaitMs(w::kTDLBL_PutData, kConfirm, 1000);
    policy.PhaseTimedOut(w::kTDLBL_PutData, kConfirm);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_PutData, kConfirm, 1000), 30u) << "doubled at once";
    policy.SetRepetition(true);
    if (c.LateAnswer) {
        policy.AnswerCameLate();
    }
    exchange(c.ReplyFirst ? 0 : c.ConfirmedMicros);
    policy.SetRepetition(false);
    policy.CommandAnswered(true);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_PutData, kConfirm, 1000), c.WaitAfterMs);
    EXPECT_EQ(policy.BackOffDoublings(), c.BackOffStays ? 1u : 0u);
    // A command sent once and answered ends it in every case; its round trip is learned again.
    exchange(4000);
    policy.CommandAnswered(false);
    EXPECT_EQ(policy.BackOffDoublings(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepetitionAfterATimeOut,
    ::testing::Values(
        // Answered as fast as ever and nothing came late: the request was lost, not slow.
        RepetitionCase{"AnsweredInTimeAfterALoss", false, 4000, false, false, 15},
        // The lost request's answer came after all: the wait was too short.
        RepetitionCase{"AnEarlierAnswerCameLate", true, 4000, false, true, 30},
        // Answered only within the doubled wait: the link is slower than the wait without it. And
        // whichever request that confirmation answered, the write needed at least its 20 ms: one and
        // a half times that (30 ms) before the back-off, 60 ms with it.
        RepetitionCase{"AnsweredOnlyThanksToTheBackOff", false, 20000, false, true, 60},
        // Its reply came before its confirmation: how long the phases took is not known.
        RepetitionCase{"PhaseTimesUnknown", false, 4000, true, true, 30}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LearnedTimeOutsKeys, ALateAnswerAfterTheBackOffEndedBacksOffAgain) {
    TLearnedRadioTimeOuts policy(15);
    policy.PhaseAnswered(w::kTDLBL_PutData, TRadioPhase::Confirmation, 4000);
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_PutData, TRadioPhase::Confirmation, 1000), 15u);
    policy.AnswerCameLate();
    EXPECT_EQ(policy.PhaseWaitMs(w::kTDLBL_PutData, TRadioPhase::Confirmation, 1000), 30u);
    // Only a command sent once ends it now, not a repetition answered in time.
    policy.SetRepetition(true);
    policy.PhaseWaitMs(w::kTDLBL_PutData, TRadioPhase::Acknowledgement, 1000);
    policy.PhaseAnswered(w::kTDLBL_PutData, TRadioPhase::Acknowledgement, 1000);
    policy.PhaseWaitMs(w::kTDLBL_PutData, TRadioPhase::Confirmation, 1000);
    policy.PhaseAnswered(w::kTDLBL_PutData, TRadioPhase::Confirmation, 4000);
    policy.SetRepetition(false);
    policy.CommandAnswered(true);
    EXPECT_EQ(policy.BackOffDoublings(), 1u);
    policy.CommandAnswered(false);
    EXPECT_EQ(policy.BackOffDoublings(), 0u);
}

} // namespace
} // namespace tandrel::device
