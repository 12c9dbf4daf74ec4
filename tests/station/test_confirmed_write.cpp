// A write read back until the station shows it took: a failed write reads nothing, a station that
// shows the old value for a moment is read again after a pause, and one that never answers or keeps
// another value is told apart from one that took the write.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "station/ConfirmedWrite.h"

namespace tandrel::station {
namespace {

struct TCase {
    const char* Name;
    bool WriteSent;
    std::vector<std::optional<bool>> Answers; // what each read shows (nullopt: no answer)
    int Reads;                                // allowed
    TConfirmedWrite Result;
    size_t ReadsMade;
};

void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

class ConfirmedWrite : public ::testing::TestWithParam<TCase> {};

TEST_P(ConfirmedWrite, ReadsUntilTheValueShowsOrTheReadsAreUsedUp) {
    const TCase& c = GetParam();
    size_t reads = 0;
    std::vector<uint32_t> pauses;
    const TConfirmedWrite result =
        WriteAndReadBack([&] { return c.WriteSent; },
                         [&]() -> std::optional<bool> {
                             const size_t at = reads++;
                             return at < c.Answers.size() ? c.Answers[at] : std::nullopt;
                         },
                         {c.Reads, 100, [&](uint32_t ms) { pauses.push_back(ms); }});
    EXPECT_EQ(result, c.Result);
    EXPECT_EQ(reads, c.ReadsMade);
    // A pause between two reads, none before the first.
    EXPECT_EQ(pauses, std::vector<uint32_t>(c.ReadsMade > 0 ? c.ReadsMade - 1 : 0, 100));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ConfirmedWrite,
    ::testing::Values(TCase{"TakenAtOnce", true, {true}, 3, TConfirmedWrite::Confirmed, 1},
                      TCase{
                          "OldValueForAMoment", true, {false, false, true}, 3, TConfirmedWrite::Confirmed, 3},
                      TCase{"NotSent", false, {true}, 3, TConfirmedWrite::NotSent, 0},
                      TCase{"NeverTaken", true, {false, false, false, true}, 3, TConfirmedWrite::Differs, 3},
                      // The last read decides: no answer after another value is no answer.
                      TCase{"NoAnswerAtTheEnd", true, {false, std::nullopt}, 2, TConfirmedWrite::NotRead, 2},
                      TCase{"AnswerAfterNone", true, {std::nullopt, true}, 2, TConfirmedWrite::Confirmed, 2},
                      TCase{"OneReadAtLeast", true, {false}, 0, TConfirmedWrite::Differs, 1}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

// Without a pause function the reads follow each other at once.
TEST(ConfirmedWriteWithoutPause, ReadsAgainAtOnce) {
    int reads = 0;
    EXPECT_EQ(WriteAndReadBack([] { return true; }, [&]() -> std::optional<bool> { return ++reads == 2; },
                               {2, 100, {}}),
              TConfirmedWrite::Confirmed);
    EXPECT_EQ(reads, 2);
}

} // namespace
} // namespace tandrel::station
