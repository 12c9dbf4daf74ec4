// tandrel-tool update over a lossy radio: the simulator drops radio phases at random (--loss of
// tandrel-sim, here its library setting), the tool runs with its defaults (repetitions after a lost
// phase, learned phase waits). After every run the simulator's flash is checked: a run that ends on
// success has written exactly the images, and a valid control block always stands for a complete
// region. Also the radio options themselves and an interrupted run followed by --resume.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/SimHandheld.h"
#include "tests/tools/HandheldCases.h"
#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

using namespace std::chrono_literals;
using sim::THandheldState;

constexpr uint16_t kHandheld = 9;
// The host's waits are capped (hidden test setting) so that a lost phase of a command's first
// exchange, which waits the command's own time-out (up to 7.5 s), costs a quarter of a second here.
const std::vector<std::string> kCap = {"--receive-timeout-cap", "250"};

std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

sim::TSimStationConfig LossyStation(double loss, uint64_t seed) {
    sim::TSimStationConfig config =
        QuickStation({ProductHandheld(kHandheld, THandheldState::Erased, THandheldState::Erased)});
    config.Faults.PhaseLoss = loss;
    config.Faults.Seed = seed;
    return config;
}

struct TFlashVerdict {
    bool Complete = false;              // exactly the images with their control blocks
    bool BlockWithoutItsRegion = false; // a valid control block over a region unlike its image
};

TFlashVerdict Judge(TToolStation& station) {
    return station.With([](sim::TSimStation& s) {
        const sim::TSimHandheld& h = *s.Handheld(kHandheld);
        const uint32_t total = h.Config().TotalSize;
        const uint32_t offset = h.Config().ResourceOffset;
        const std::vector<uint8_t> expected = sim::MakeHandheldFlash(
            THandheldState::Current, THandheldState::Current, Product(), total, offset);
        const auto flash = h.Flash();
        const sim::THandheldSummary summary = sim::Summarize(h, Product());
        TFlashVerdict v;
        v.Complete = std::equal(flash.begin(), flash.end(), expected.begin(), expected.end());
        v.BlockWithoutItsRegion =
            (summary.FirmwareBlock == sim::MakeFirmwareControlBlock(sim::kProductFirmwareVersion) &&
             !summary.FirmwareEqual) ||
            (summary.ResourceBlock == sim::MakeResourceControlBlock(sim::kProductResourceVersion) &&
             !summary.ResourcesEqual);
        return v;
    });
}

uint64_t RadioRequests(TToolStation& station) {
    return station.With([](sim::TSimStation& s) { return s.RadioExchanges(); });
}

// One `update 9 --json` run and its summary line.
struct TRun {
    TToolRun Tool;
    nlohmann::json Line;
    uint64_t StationRequests = 0;
};

TRun Update(TToolBus& bus, TToolStation& station, const std::vector<std::string>& options = {}) {
    TRun r;
    const uint64_t before = RadioRequests(station);
    r.Tool = RunTool(bus.Args(Cat(Cat(kCap, {"update", "9", "--json"}), options)), {}, 120s);
    r.StationRequests = RadioRequests(station) - before;
    const auto doc = nlohmann::json::parse(r.Tool.Out, nullptr, false);
    if (!doc.is_discarded() && doc.contains("results") && doc["results"].size() == 1) {
        r.Line = doc["results"][0];
    }
    return r;
}

struct CampaignCase {
    double Loss;
    uint64_t Seed;
    int RunsAllowed; // the run by which the update must have succeeded
};

void PrintTo(const CampaignCase& c, std::ostream* os) {
    *os << c.Loss * 100 << "% seed " << c.Seed;
}

class ToolLossCampaign : public ::testing::TestWithParam<CampaignCase> {};

TEST_P(ToolLossCampaign, SucceedsInTimeAndNeverWithAWrongFlash) {
    const CampaignCase& c = GetParam();
    TToolBus bus;
    TToolStation& station = bus.Add(LossyStation(c.Loss, c.Seed));
    bool failedBefore = false;
    int succeededIn = 0;
    for (int run = 1; run <= 3 && succeededIn == 0; ++run) {
        const TRun r = Update(bus, station);
        ASSERT_FALSE(r.Tool.TimedOut);
        ASSERT_TRUE(r.Line.is_object()) << r.Tool.Out << r.Tool.Err;
        const auto& stats = r.Line.at("statistics");
        std::printf(
            "loss %.0f%% seed %llu run %d: %s, %s radio exchanges, %s waits expired, %s repeated, %s s\n",
            c.Loss * 100, (unsigned long long)c.Seed, run, r.Line.at("result").get<std::string>().c_str(),
            stats.at("radio_exchanges").dump().c_str(), stats.at("waits_expired").dump().c_str(),
            stats.at("commands_repeated").dump().c_str(), stats.at("seconds").dump().c_str());
        const TFlashVerdict flash = Judge(station);
        EXPECT_FALSE(flash.BlockWithoutItsRegion) << "run " << run << ": " << r.Line.dump();
        // Every exchange the run made is one the station took, each counted once.
        EXPECT_EQ(stats.at("radio_exchanges").get<uint64_t>(), r.StationRequests);
        if (r.Line.at("result") == "done") {
            EXPECT_EQ(r.Tool.Exit, 0);
            EXPECT_TRUE(flash.Complete)
                << "run " << run << " ended on success with a flash unlike the images";
            succeededIn = run;
        } else {
            EXPECT_FALSE(failedBefore) << "a failed run must be followed by one that succeeds";
            failedBefore = true;
        }
    }
    ASSERT_NE(succeededIn, 0) << "no success in three runs";
    EXPECT_LE(succeededIn, c.RunsAllowed);
    EXPECT_GT(station.With([](sim::TSimStation& s) { return s.LostPhases().Total(); }), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, ToolLossCampaign,
                         ::testing::Values(CampaignCase{0.01, 1, 1}, CampaignCase{0.01, 2, 1},
                                           CampaignCase{0.01, 3, 1}, CampaignCase{0.05, 1, 1},
                                           CampaignCase{0.05, 2, 1}, CampaignCase{0.05, 3, 1},
                                           CampaignCase{0.10, 1, 2}, CampaignCase{0.10, 2, 2},
                                           CampaignCase{0.10, 3, 2}),
                         [](const auto& info) {
                             return "Loss" + std::to_string(std::lround(info.param.Loss * 100)) + "Seed" +
                                    std::to_string(info.param.Seed);
                         });

// What the radio options do to a run whose first flash-information reply is lost.
struct OptionCase {
    const char* Name;
    std::vector<std::string> Options;
    bool Capped; // with the test's cap on the waits
    std::function<void(const TRun& run)> Check;
};

void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.Name;
}

class ToolRadioOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ToolRadioOptions, ReachTheRun) {
    const OptionCase& c = GetParam();
    TToolBus bus;
    sim::TSimStationConfig config = LossyStation(0.0, 1);
    config.Faults.DropReply.AtExchanges = {1};
    config.Faults.DropReply.Header = 0xF0; // TDLBL_GetInfo, the run's first radio command
    TToolStation& station = bus.Add(config);
    TRun r;
    const uint64_t before = RadioRequests(station);
    r.Tool =
        RunTool(bus.Args(Cat(Cat(c.Capped ? kCap : std::vector<std::string>{}, {"update", "9", "--json"}),
                             c.Options)),
                {}, 60s);
    r.StationRequests = RadioRequests(station) - before;
    const auto doc = nlohmann::json::parse(r.Tool.Out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.Tool.Out << r.Tool.Err;
    r.Line = doc.at("results").at(0);
    c.Check(r);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ToolRadioOptions,
    ::testing::Values(
        OptionCase{"DefaultsRepeatTheLostQuery",
                   {},
                   true,
                   [](const TRun& r) {
                       EXPECT_EQ(r.Line.at("result"), "done");
                       const auto& s = r.Line.at("statistics");
                       EXPECT_EQ(s.at("waits_expired"), 1);
                       EXPECT_EQ(s.at("commands_repeated"), 1);
                       EXPECT_FALSE(s.contains("sectors_skipped")) << "only with --resume";
                   }},
        OptionCase{"NoRetriesLetTheLossEndTheRun",
                   {"--retries", "0"},
                   true,
                   [](const TRun& r) {
                       EXPECT_EQ(r.Tool.Exit, 1);
                       EXPECT_EQ(r.Line.at("text"),
                                 "Die FlashInfo konnte nicht ausgelesen werden oder ist ungültig");
                       EXPECT_EQ(r.Line.at("statistics").at("commands_repeated"), 0);
                       EXPECT_EQ(r.StationRequests, 1u) << "nothing after the failed query";
                   }},
        // Without the cap the first exchange of the flash information would wait its own 7.5 s;
        // a fixed wait replaces that too.
        OptionCase{"FixedWaitAlsoForTheFirstExchange",
                   {"--radio-timeout", "40", "-v"},
                   false,
                   [](const TRun& r) {
                       EXPECT_EQ(r.Line.at("result"), "done");
                       // The first flash-information query, whose reply is lost, as -v
                       // times it: far below the 7.5 s it would wait on its own. The
                       // whole run's time is no measure (a loaded host under wine).
                       const std::string& err = r.Tool.Err;
                       const size_t at = err.find("TDLBL_GetInfo");
                       ASSERT_NE(at, std::string::npos) << err;
                       const size_t end = err.find(" ms", at);
                       const size_t begin = err.rfind(' ', end - 1);
                       ASSERT_TRUE(end != std::string::npos && begin != std::string::npos && begin > at)
                           << err;
                       const long ms = std::stol(err.substr(begin + 1, end - begin - 1));
                       EXPECT_LT(ms, 5000) << err.substr(at, end - at);
                   }}),
    [](const auto& info) { return std::string(info.param.Name); });

class ToolBadRadioOptions : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ToolBadRadioOptions, AreRefusedBeforeAnythingIsSent) {
    TToolBus bus;
    TToolStation& station = bus.Add(LossyStation(0.0, 1));
    std::vector<std::string> args = {"update", "9"};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    const TToolRun run = bus.Run(args);
    EXPECT_EQ(run.Exit, 2) << run.Err;
    EXPECT_NE(run.Err.find(GetParam()[0]), std::string::npos) << "the message names the option: " << run.Err;
    EXPECT_EQ(RadioRequests(station), 0u);
}

INSTANTIATE_TEST_SUITE_P(Values, ToolBadRadioOptions,
                         ::testing::Values(std::vector<std::string>{"--retries", "21"},
                                           std::vector<std::string>{"--retries", "-1"},
                                           std::vector<std::string>{"--retries", "two"},
                                           std::vector<std::string>{"--radio-timeout", "0"},
                                           std::vector<std::string>{"--radio-timeout", "60001"},
                                           std::vector<std::string>{"--radio-timeout", "fast"},
                                           std::vector<std::string>{"--radio-timeout", ""}));

TEST(ToolResume, InterruptedRunThenResumeEndsWithTheImagesWithoutRedoingFinishedSectors) {
    if (!TToolProcess::CanSignal()) {
        GTEST_SKIP() << "no Ctrl+C can be sent to the tool here";
    }
    TToolBus bus;
    TToolStation& station = bus.Add(LossyStation(0.0, 1));
    const uint64_t full = [&] {
        // The exchanges of a whole update of an erased handheld, on a second bus.
        TToolBus other;
        TToolStation& st = other.Add(LossyStation(0.0, 1));
        const TRun r = Update(other, st);
        EXPECT_EQ(r.Line.value("result", ""), "done");
        return r.StationRequests;
    }();

    {
        TToolProcess tool(bus.Args({"update", "9"}));
        ASSERT_TRUE(tool.Started());
        ASSERT_TRUE(tool.WaitForStderr("[100123/9] Firmware: Löschen des Sektors 8...", 30s));
        tool.Signal(SIGINT);
        const TToolRun run = tool.Wait(30s);
        ASSERT_EQ(run.Exit, 130) << run.Err;
    }
    EXPECT_FALSE(Judge(station).Complete);
    EXPECT_FALSE(Judge(station).BlockWithoutItsRegion);

    const TRun resumed = Update(bus, station, {"--resume"});
    ASSERT_EQ(resumed.Line.value("result", ""), "done") << resumed.Tool.Err;
    EXPECT_TRUE(Judge(station).Complete);
    const auto& stats = resumed.Line.at("statistics");
    // Sectors 0 to 7 were done before the stop; erased sectors the image leaves erased count too.
    EXPECT_GE(stats.at("sectors_skipped").get<uint64_t>(), 8u);
    EXPECT_LT(resumed.StationRequests, full);

    // The table shows the figures too.
    const TToolRun table = bus.Run(Cat(kCap, {"update", "9", "--overwrite-firmware", "--resume"}));
    EXPECT_EQ(table.Exit, 0) << table.Err;
    EXPECT_NE(table.Out.find("Sektoren übersprungen"), std::string::npos) << table.Out;
}

// A handheld that loses its power mid-run and never comes back: the tool ends with exit status 1
// within 15 s of the handheld's last answer, with the restart sent once, and with a short give-up
// time the text names the silent handheld.
struct SilentCase {
    const char* Name;
    bool StationSilentToo; // no data confirmation either (otherwise one that says "not delivered")
    std::vector<std::string> Options;
    const char* TextHolds;
    uint64_t Restarts; // restart requests sent
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.Name;
}

class ToolSilentHandheld : public ::testing::TestWithParam<SilentCase> {};

TEST_P(ToolSilentHandheld, IsGivenUpWithin15SecondsOfItsLastAnswer) {
    const SilentCase& c = GetParam();
    TToolBus bus;
    sim::TSimStationConfig config = LossyStation(0.0, 1);
    // From radio exchange 401 on, for good: the 400th after the MAC address the record reads.
    config.Faults.PowerLosses.push_back({kHandheld, 401, 0});
    config.Faults.SilentWithoutPower = c.StationSilentToo;
    TToolStation& station = bus.Add(config);
    TToolProcess tool(bus.Args(Cat({"update", "9", "--json"}, c.Options)));
    ASSERT_TRUE(tool.Started());
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + 60s;
    while (RadioRequests(station) < 401 && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    const auto lastAnswer = Clock::now(); // exchange 400 was answered just before
    const TToolRun run = tool.Wait(60s);
    const double after = std::chrono::duration<double>(Clock::now() - lastAnswer).count();
    ASSERT_FALSE(run.TimedOut);
    std::printf("%s: ended %.1f s after the handheld's last answer\n", c.Name, after);
    EXPECT_EQ(run.Exit, 1) << run.Err;
    EXPECT_LT(after, 15.0);
    const auto doc = nlohmann::json::parse(run.Out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.Out;
    const auto& line = doc.at("results").at(0);
    EXPECT_NE(line.at("text").get<std::string>().find(c.TextHolds), std::string::npos) << line.dump();
    // Repeated only while the station says it did not arrive, and once the handheld is given up.
    EXPECT_EQ(station.With([](sim::TSimStation& s) { return s.RadioExchangeCount(0xF7); }), c.Restarts);
}

INSTANTIATE_TEST_SUITE_P(
    GiveUp, ToolSilentHandheld,
    ::testing::Values(
        // Every request is reported undelivered at once: the erase tries run out before the give-up.
        SilentCase{"DeliveriesFail", false, {}, "Der Sektor", 5},
        SilentCase{"DeliveriesFailShortGiveUp",
                   false,
                   {"--give-up-after", "2"},
                   "Die Tandrel mit der Netzwerkadresse 9 antwortet nicht mehr!",
                   1},
        // Nothing comes back at all: every wait runs out, the give-up ends the run.
        SilentCase{
            "NothingComesBack", true, {}, "Die Tandrel mit der Netzwerkadresse 9 antwortet nicht mehr!", 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- The queries over the same radio session ----------------------------------------------------

// The first reply of every query is lost (exchanges 1, 3, 5, 7: each command's first try); the update's
// radio session sends each again, so the queries of handhelds and of the dry run get through where a
// single try fails every one. A handheld that answers nothing is a radio failure, not a refusal.
void LoseEveryFirstReply(sim::TSimStation& s) {
    s.Faults().DropReply.AtExchanges = {1, 3, 5, 7};
}
void LoseEveryReply(sim::TSimStation& s) {
    s.Faults().DropReply.Probability = 1.0;
}

class ToolQueriesOverALossyLink : public ::testing::TestWithParam<TToolCase> {};

TEST_P(ToolQueriesOverALossyLink, GoThroughTheRadioSession) {
    TToolBus bus;
    TToolStation& st = bus.Add(
        QuickStation({ProductHandheld(kHandheld, THandheldState::Outdated, THandheldState::Current)}));
    tandrel::testing::TTempDir files;
    TToolCase c = GetParam();
    c.Args = Cat(kCap, c.Args);
    RunCase(c, bus, st, files.Path());
}

INSTANTIATE_TEST_SUITE_P(
    Queries, ToolQueriesOverALossyLink,
    ::testing::Values(
        TToolCase{"HandheldsRepeatLostReplies",
                  {"handhelds"},
                  0,
                  {"Ressourcen-Kontrollbuffer: gültig, Version 256"},
                  {},
                  LoseEveryFirstReply,
                  [](sim::TSimStation& s, const auto&) { EXPECT_EQ(s.RadioExchanges(), 8u); }},
        TToolCase{"DryRunRepeatsLostReplies",
                  {"update", "--all", "--dry-run"},
                  0,
                  {"würde aktualisiert"},
                  {},
                  LoseEveryFirstReply,
                  {}},
        // The options reach the queries: without repetitions the first loss ends the handheld's queries.
        TToolCase{"HandheldsWithoutRepetitions",
                  {"handhelds", "--retries", "0"},
                  1,
                  {"Flash-Information: Funkverbindung, die Tandrel hat nicht geantwortet."},
                  {},
                  LoseEveryFirstReply,
                  [](sim::TSimStation& s, const auto&) { EXPECT_EQ(s.RadioExchanges(), 1u); }},
        TToolCase{"DryRunOfASilentHandheld",
                  {"update", "9", "--dry-run", "--retries", "1", "--radio-timeout", "100"},
                  1,
                  {"fehlgeschlagen", "Funkverbindung, die Tandrel hat nicht geantwortet (auch nach 1 "
                                     "Wiederholung). Die Tandrel näher an die Zentrale bringen"},
                  {},
                  LoseEveryReply,
                  [](sim::TSimStation& s, const auto&) { EXPECT_EQ(s.RadioExchanges(), 2u); }},
        // The test commands of one handheld: the same session, its options after the address too.
        TToolCase{"HandheldStateRepeatsALostReply",
                  {"handheld", "9", "state", "--json"},
                  0,
                  {"\"address\": 9"},
                  {},
                  LoseEveryFirstReply,
                  [](sim::TSimStation& s, const auto&) { EXPECT_EQ(s.RadioExchanges(), 2u); }},
        TToolCase{"HandheldEEPromReadRepeatsEachLostReply",
                  {"handheld", "9", "eeprom", "read", "0", "64"},
                  0,
                  {"0x0030"},
                  {},
                  LoseEveryFirstReply,
                  {}},
        TToolCase{"HandheldMacWithoutRepetitions",
                  {"handheld", "9", "--retries", "0", "mac"},
                  1,
                  {},
                  {"Tandrel 9: Lesen der MAC-Adresse fehlgeschlagen, Funkverbindung: die Tandrel hat nicht "
                   "geantwortet. Die Tandrel näher an die Zentrale bringen"},
                  LoseEveryFirstReply,
                  [](sim::TSimStation& s, const auto&) { EXPECT_EQ(s.RadioExchanges(), 1u); }}),
    CaseName);

} // namespace
} // namespace tandrel::tool::testing
