// The link check and the update's exchange plan against the simulator's own counters: the loss the
// check measures against the loss the simulator was set to, its time estimate against an update of the
// same handheld measured in the same process, the plan against the exchanges a lossless update makes,
// the verdict's thresholds, and that the check writes and locks nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "device/VSM_Wire.h"
#include "tests/update/SimOnBus.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/LinkCheck.h"
#include "update/LinkTexts.h"
#include "update/RadioSession.h"
#include "update/UpdateConstants.h"
#include "update/UpdatePlan.h"

namespace tandrel::update {
namespace {

using testing::THostSide;
using testing::TRecordingView;
using testing::TSimOnBus;
namespace w = device::wire;

constexpr uint16_t kHandheld = 9;

sim::TSimStationConfig Station(double loss, sim::TSimLatency latency = sim::TSimLatency::Zero()) {
    sim::TSimStationConfig config;
    config.Latency = latency;
    config.Faults.PhaseLoss = loss;
    config.Faults.Seed = 7;
    sim::TSimHandheldConfig h;
    h.NetworkAddress = kHandheld;
    h.TotalSize = 128 * 1024;
    h.ResourceOffset = 0x10000;
    config.Handhelds = {h};
    return config;
}

struct TOnSim {
    explicit TOnSim(sim::TSimStationConfig config) : Bus(std::move(config)), Host(Bus.Directory()) {}
    bool Ready() {
        return Bus.Ready() && Host.Connect() && Host.Device().VSM_SetAutoInformFlags(kRfDataConfirmation);
    }
    TSimOnBus Bus;
    THostSide Host;
};

// The check's own figures must follow the loss it meets: within five points of the simulator's loss
// of every radio trip. It writes, erases and locks nothing (the simulator counts every command).
TEST(LinkCheck, MeasuresTheSimulatorsLossAndTouchesNothing) {
    struct TCase {
        double Loss;
        unsigned Queries;
    };
    const TCase cases[] = {{.Loss = 0.0, .Queries = 40},
                           {.Loss = 0.05, .Queries = 300},
                           {.Loss = 0.20, .Queries = 300},
                           {.Loss = 0.40, .Queries = 200}};
    for (const TCase& c : cases) {
        SCOPED_TRACE("loss " + std::to_string(c.Loss));
        TOnSim sim(Station(c.Loss));
        ASSERT_TRUE(sim.Ready());
        TDeviceCommands commands(sim.Host.Device());
        TLinkCheckOptions options;
        options.Queries = c.Queries;
        // A fixed wait keeps the lost phases short: the learned waits begin with the commands' own
        // time-outs and double after losses in a row, which at 40 % loss costs a minute here. The
        // simulator answers within a millisecond; 25 ms leave a loaded machine twenty times that
        // before a late answer would count as a loss.
        options.Radio.RadioTimeOutMs = 25;
        options.Radio.GiveUpAfterMs = 60000;
        const TLinkCheck check = CheckLink(sim.Host.Device(), commands, kHandheld, options);
        EXPECT_FALSE(check.GaveUp);
        // The last query may have been repeated beyond the count.
        EXPECT_GE(check.Figures.Exchanges, c.Queries);
        EXPECT_LE(check.Figures.Exchanges, c.Queries + kDefaultRetries);
        EXPECT_NEAR(check.Figures.TripLoss, c.Loss, 0.05);
        // Every loss the check saw is one the simulator made (a reply also covers a lost confirmation,
        // so the simulator may have lost more), and every query was answered or lost.
        const sim::TSimLostPhases lost = sim.Bus.With([](sim::TSimStation& s) { return s.LostPhases(); });
        EXPECT_LE(check.Sample.Lost(), lost.Total());
        EXPECT_LE(check.Sample.NoConfirmation, lost.Requests + lost.Confirmations);
        EXPECT_EQ(check.Sample.Answered + check.Sample.Lost(), check.Figures.Exchanges);
        sim.Bus.With([&](sim::TSimStation& s) {
            for (uint8_t header :
                 {w::kTDLBL_PutData, w::kTDLBL_EraseSector, w::kTDLBL_LockUI, w::kTDLBL_ResetCPU}) {
                EXPECT_EQ(s.RadioExchangeCount(header), 0u) << int(header);
            }
            const sim::TSimHandheld* h = s.Handheld(kHandheld);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->LockTime(), 0);
            for (uint8_t b : h->Flash()) {
                ASSERT_EQ(b, 0xFF);
            }
        });
        if (c.Loss == 0.0) {
            EXPECT_EQ(check.Verdict, TLinkVerdict::Good);
            EXPECT_EQ(check.Sample.Answered, c.Queries);
            EXPECT_EQ(check.Figures.Exchanges, c.Queries);
        }
        if (c.Loss == 0.40) {
            EXPECT_EQ(check.Verdict, TLinkVerdict::Poor);
        }
    }
}

// A handheld that is not there: nothing answered, no estimate, too weak.
TEST(LinkCheck, SilentHandheldIsTooWeak) {
    auto config = Station(0.0);
    config.Handhelds[0].NetworkAddress = kHandheld + 1;
    TOnSim sim(config);
    ASSERT_TRUE(sim.Ready());
    TDeviceCommands commands(sim.Host.Device());
    TLinkCheckOptions options;
    options.Queries = 4;
    const TLinkCheck check = CheckLink(sim.Host.Device(), commands, kHandheld, options);
    EXPECT_EQ(check.Sample.Answered, 0u);
    EXPECT_FALSE(check.Estimate.Known);
    EXPECT_EQ(check.Verdict, TLinkVerdict::Poor);
}

// The plan is the lossless run's exchange count exactly: a full update of an erased handheld, counted
// by the simulator.
TEST(UpdatePlan, FullUpdateMatchesTheSimulatorsCount) {
    const std::optional<TExchangePlan> plan = PlanFullUpdate();
    ASSERT_TRUE(plan);
    TOnSim sim(Station(0.0));
    ASSERT_TRUE(sim.Ready());
    TRecordingView view;
    TUpdateContainers containers;
    TUpdateOptions options;
    ASSERT_TRUE(testing::RunUpdate(sim.Host, view, kHandheld, options, containers, [](uint32_t) {}));
    ASSERT_EQ(view.Last(), "success");
    EXPECT_EQ(sim.Bus.With([](sim::TSimStation& s) { return s.RadioExchanges(); }), plan->Total());
    EXPECT_EQ(sim.Bus.With([](sim::TSimStation& s) { return s.RadioExchangeCount(w::kTDLBL_PutData); }),
              plan->Writes);
    EXPECT_EQ(plan->ConfirmedOnly, plan->Writes);
}

// The pieces of one region, for small buffers whose count is plain to see.
TEST(UpdatePlan, RegionPieces) {
    struct TCase {
        const char* Name;
        std::vector<std::pair<uint32_t, uint32_t>> Data; // ranges [from, to) of non-erased bytes
        uint32_t Length;
        bool Erase;
        TExchangePlan Expected;
    };
    const TCase cases[] = {
        {.Name = "an erased sector: erase, blank check, verify",
         .Data = {},
         .Length = 4096,
         .Erase = true,
         .Expected = {.Erases = 2, .Verifies = 1}},
        {.Name = "one page in full: 53 53 53 53 44",
         .Data = {{0, 256}},
         .Length = 4096,
         .Erase = true,
         .Expected = {.Erases = 2, .Writes = 5, .Verifies = 1, .ConfirmedOnly = 5}},
        {.Name = "erased bytes in front are skipped, the piece stops at the page",
         .Data = {{250, 252}},
         .Length = 4096,
         .Erase = true,
         .Expected = {.Erases = 2, .Writes = 1, .Verifies = 1, .ConfirmedOnly = 1}},
        {.Name = "a control block: no erase, one piece",
         .Data = {{0, 16}},
         .Length = 16,
         .Erase = false,
         .Expected = {.Writes = 1, .Verifies = 1, .ConfirmedOnly = 1}},
        {.Name = "two sectors, the second ends the region early",
         .Data = {{4096, 4196}},
         .Length = 4096 + 100,
         .Erase = true,
         .Expected = {.Erases = 4, .Writes = 2, .Verifies = 2, .ConfirmedOnly = 2}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> buffer(8192, 0xFF);
        for (auto [from, to] : c.Data) {
            std::fill(buffer.begin() + from, buffer.begin() + to, 0x5A);
        }
        const TExchangePlan p = PlanRegion(buffer, 0, c.Length, c.Erase);
        EXPECT_EQ(p.Erases, c.Expected.Erases);
        EXPECT_EQ(p.Writes, c.Expected.Writes);
        EXPECT_EQ(p.Verifies, c.Expected.Verifies);
        EXPECT_EQ(p.ConfirmedOnly, c.Expected.ConfirmedOnly);
        EXPECT_EQ(PlanRegion(buffer, 0, c.Length, c.Erase, true).ConfirmedOnly, 0u);
    }
    // A buffer short of the region's last sector: ProgramRegion refuses it, nothing is sent.
    EXPECT_EQ(PlanRegion(std::vector<uint8_t>(100, 0), 0, 200, true).Total(), 0u);
}

TEST(LinkVerdict, Thresholds) {
    struct TCase {
        double Factor;
        double Risk;
        TLinkVerdict Expected;
    };
    const TCase cases[] = {
        {1.0, 0.0, TLinkVerdict::Good},   {1.99, 0.0, TLinkVerdict::Good}, {2.0, 0.0, TLinkVerdict::Weak},
        {7.99, 0.24, TLinkVerdict::Weak}, {8.0, 0.0, TLinkVerdict::Poor},  {1.2, 0.25, TLinkVerdict::Poor},
        {50.0, 1.0, TLinkVerdict::Poor},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(JudgeLink(c.Factor, c.Risk), c.Expected) << c.Factor << " " << c.Risk;
    }
    EXPECT_EQ(JudgeEstimate(TUpdateEstimate{}), TLinkVerdict::Poor); // nothing known
}

// The estimate from the figures: no loss is the plan times the round trip; each loss adds what a lost
// exchange cost, and the repetitions all lost add the procedure's pause.
TEST(LinkEstimate, FromFigures) {
    TExchangePlan plan;
    plan.Queries = 7;
    plan.Writes = 93;
    plan.ConfirmedOnly = 93;
    TLinkFigures f;
    f.Exchanges = 100;
    f.AnsweredMicros = 10000;
    f.ReplyMicros = 4000;
    f.LostMicros = 20000;
    const TUpdateEstimate clean = EstimateUpdate(f, plan, 4);
    EXPECT_NEAR(clean.Milliseconds, 7 * 10 + 93 * 6 + kPreparationPauseMs, 1e-6);
    EXPECT_DOUBLE_EQ(clean.Factor, 1.0);
    EXPECT_DOUBLE_EQ(clean.FailureRisk, 0.0);
    f.ExchangeLoss = 0.5;
    f.TripLoss = 1.0 - std::sqrt(0.5); // a write loses its request or its confirmation: one in two
    const TUpdateEstimate lossy = EstimateUpdate(f, plan, 0);
    // Two exchanges per command on average, one lost; half the calls pass their loss on, and each such
    // call is followed by the pause (one on average).
    EXPECT_NEAR(lossy.Milliseconds, 7 * (10 + 20 + 500.0) + 93 * (6 + 20 + 500.0) + kPreparationPauseMs,
                1e-6);
    EXPECT_NEAR(lossy.FailureRisk, 1 - std::pow(0.5, 7), 1e-9);
    EXPECT_EQ(JudgeEstimate(lossy), TLinkVerdict::Poor);
}

// The check's estimate against the programming of a region measured in the same process, at 0 and
// 10 % loss, on the simulator's latency model (3 ms a radio phase, 1 ms a report), so that the link's
// time is most of either figure. Three sectors full of data stand for the update (the estimate of the
// whole update is the same sum over more sectors); the radio session first learns the link with the
// queries an update begins with. A busy machine slows the exchanges by a few milliseconds for as long
// as it stays busy: the link is checked before the region and again after it, and the check made under
// the load the region met, the nearer of the two, is to keep the bound of 25 %.
TEST(LinkEstimate, WithinAQuarterOfTheMeasuredUpdate) {
#ifdef _WIN32
    // Under wine the host's timers and its scheduling of the simulator's threads make answers come
    // late in bursts, which the check counts as lost (23 % found where 10 % was set, on a loaded
    // two-core host): the comparison says nothing about the estimate there. The native build keeps it.
    GTEST_SKIP() << "the time comparison runs in the native build only";
#endif
    std::vector<uint8_t> region(3 * kSectorSize);
    for (size_t i = 0; i < region.size(); ++i) {
        region[i] = uint8_t(i % 251); // never 0xFF: every byte is written
    }
    TExchangePlan plan = PlanRegion(region, 0, uint32_t(region.size()), true);
    plan.Queries = 0;
    for (const double loss : {0.0, 0.10}) {
        SCOPED_TRACE("loss " + std::to_string(loss));
        TOnSim sim(Station(loss, sim::TSimLatency{}));
        ASSERT_TRUE(sim.Ready());
        TDeviceCommands commands(sim.Host.Device());
        TLinkCheckOptions options;
        options.Queries = 150;
        const TLinkCheck before = CheckLink(sim.Host.Device(), commands, kHandheld, options);

        TRecordingView view;
        TUpdateContainers containers;
        TRadioSession radio(sim.Host.Device(), TRadioOptions{});
        for (int i = 0; i < 4; ++i) {
            device::TFlashInfo info{};
            radio.TDLBL_GetInfo(kHandheld, info);
        }
        TUpdateProcedure procedure(view, radio, kHandheld, TUpdateOptions{}, containers, RealSleep());
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(procedure.ProgramRegion("Firmware", region, 0, uint32_t(region.size()), true));
        const double measured =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const TLinkCheck after = CheckLink(sim.Host.Device(), commands, kHandheld, options);

        double best = 0;
        std::string figures;
        for (const TLinkCheck* check : {&before, &after}) {
            ASSERT_FALSE(check->GaveUp);
            const TUpdateEstimate e = EstimateUpdate(check->Figures, plan, kDefaultRetries);
            ASSERT_TRUE(e.Known);
            const double ratio = (e.Milliseconds - kPreparationPauseMs) / measured;
            best = std::abs(ratio - 1.0) < std::abs(best - 1.0) ? ratio : best;
            figures += " estimate " + std::to_string(e.Milliseconds - kPreparationPauseMs) +
                       " ms (round trip " + std::to_string(check->Figures.AnsweredMicros) + " us, reply " +
                       std::to_string(check->Figures.ReplyMicros) + " us, lost " +
                       std::to_string(check->Figures.LostMicros) + " us, loss " +
                       std::to_string(check->Figures.ExchangeLoss) + ");";
        }
        EXPECT_NEAR(best, 1.0, 0.25) << "measured " << measured << " ms;" << figures;
        std::printf("loss %.0f %%: measured %.0f ms;%s\n", loss * 100, measured, figures.c_str());
    }
}

// Commands whose every exchange ends as scripted and takes its time on a clock of the test's.
class TScriptedLink final : public IHandheldCommands {
public:
    struct TStep {
        device::TWirelessOutcome Outcome;
        uint64_t Micros;
    };
    uint64_t Now = 0;
    std::vector<TStep> Steps;
    size_t Next = 0;

    bool VSM_GetAutoInformFlags(uint32_t&) override { return true; }
    bool VSM_SetAutoInformFlags(uint32_t) override { return true; }
    bool TDLBL_GetInfo(uint16_t, device::TFlashInfo&) override { return Step(); }
    int TDLBL_GetData(uint16_t, uint32_t, uint8_t*, uint16_t) override { return Step() ? 0 : -1; }
    bool TDL_TestVersion(uint16_t, device::TTestVersion&) override { return Step(); }
    bool TDLBL_LockUI(uint16_t, uint8_t) override { return Step(); }
    bool TDLBL_ResetCPU(uint16_t, bool) override { return Step(); }
    bool TDLBL_EraseSector(uint16_t, uint32_t) override { return Step(); }
    bool TDLBL_SectorEmpty(uint16_t, uint32_t, bool&) override { return Step(); }
    int TDLBL_PutData(uint16_t, uint32_t, const uint8_t*, uint16_t n, bool) override {
        return Step() ? n : -1;
    }
    bool TDLBL_VerifySector(uint16_t, uint32_t, const uint8_t*, uint8_t&) override { return Step(); }
    device::TWirelessOutcome LastWirelessOutcome() const override { return fLast; }

private:
    bool Step() {
        const TStep step = Steps.at(Next++);
        Now += step.Micros;
        fLast = step.Outcome;
        return step.Outcome == device::TWirelessOutcome::Ok;
    }
    device::TWirelessOutcome fLast = device::TWirelessOutcome::None;
};

// The verdict after a run: what the losses cost (the lost exchanges and the pause after each) over
// what the rest of the run took.
TEST(RunLink, ExtraTimeAndFactor) {
    using O = device::TWirelessOutcome;
    struct TCase {
        const char* Name;
        unsigned Answered, Lost;
        uint64_t PauseAfterLossMicros;
        double ExtraSeconds, Factor;
        TLinkVerdict Verdict;
    };
    const TCase cases[] = {
        {"nothing lost", 20, 0, 0, 0.0, 1.0, TLinkVerdict::Good},
        // 180 ms answered, 40 ms lost.
        {"a tenth lost, short waits", 18, 2, 0, 0.04, 220.0 / 180.0, TLinkVerdict::Good},
        // 100 ms answered, 200 ms lost, nine pauses of 500 ms between (the last loss ends the run).
        {"half lost, each with a pause", 10, 10, 500000, 4.7, 48.0, TLinkVerdict::Poor},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedLink link;
        for (unsigned i = 0; i < c.Answered + c.Lost; ++i) {
            link.Steps.push_back(i % 2 == 1 && i / 2 < c.Lost ? TScriptedLink::TStep{O::NoConfirmation, 20000}
                                                              : TScriptedLink::TStep{O::Ok, 10000});
        }
        TLinkMeter meter(link, [&] { return link.Now; });
        device::TFlashInfo info{};
        for (size_t i = 0; i < link.Steps.size(); ++i) {
            meter.TDLBL_GetInfo(kHandheld, info);
            if (link.LastWirelessOutcome() != O::Ok) {
                link.Now += c.PauseAfterLossMicros; // the procedure's pause before it calls again
            }
        }
        const std::optional<TRunLink> r = JudgeRun(meter.Sample());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Exchanges, c.Answered + c.Lost);
        EXPECT_NEAR(r->LossShare, double(c.Lost) / double(c.Answered + c.Lost), 1e-9);
        EXPECT_NEAR(r->ExtraSeconds, c.ExtraSeconds, 1e-6);
        EXPECT_NEAR(r->Factor, c.Factor, 1e-6);
        EXPECT_EQ(r->Verdict, c.Verdict);
    }
    TScriptedLink none;
    EXPECT_FALSE(JudgeRun(TLinkMeter(none).Sample())); // no radio exchange: no verdict
}

TEST(LinkTexts, Catalogue) {
    EXPECT_STREQ(LinkVerdictWord(TLinkVerdict::Good), "gut");
    EXPECT_STREQ(LinkVerdictWord(TLinkVerdict::Weak), "schwach");
    EXPECT_STREQ(LinkVerdictWord(TLinkVerdict::Poor), "zu schwach");
    EXPECT_STREQ(LinkVerdictKey(TLinkVerdict::Poor), "poor");
    EXPECT_EQ(LinkVerdictText(TLinkVerdict::Weak, 3.46),
              "schwach (die Aktualisierung dauert etwa 3,5-mal so lange)");
    EXPECT_EQ(DurationText(272500), "4 min 33 s");
    EXPECT_EQ(DurationText(6049), "6,0 s");
}

} // namespace
} // namespace tandrel::update
