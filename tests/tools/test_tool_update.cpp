// tandrel-tool update as a process against simulated stations: each invocation with its exit status,
// the key lines of its output and JSON fields, and what it left in the simulated handhelds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "device/VSM_Wire.h"
#include "sim/SimHandheld.h"
#include "tests/tools/ToolTestSupport.h"

namespace tandrel::tool::testing {
namespace {

using sim::THandheldState;

// Expected in two cases: version 134 with the valid flag set, and version 140 with the flag off.
// Either one is enough for the tool to turn down the update, and the user reads the same sentence
// for both.
const std::string kStationFirmwareText = "Die Firmware der Zentrale ist nicht auf dem aktuellsten Stand! "
                                         "Aktualisieren Sie zuerst die Firmware der Zentrale!";
// The case that expects this text has a valid flag and version 140, so the mode decides here. It
// is looked for on stdout and on stderr.
const std::string kStationInBootloaderText =
    "Die Zentrale läuft in ihrem Bootloader; 'station start' startet ihre Firmware.";
// Searched for both in the summary table and in the JSON output. It has no umlauts, so it reads
// the same there whether or not the JSON writer escapes non-ASCII characters.
const std::string kCurrentText = "Die Firmware und die Resourcen sind bereits auf dem aktuellsten Stand!";
// Not zero, so that a run which leaves the flags cleared fails the comparison.
constexpr uint32_t kStationFlags = 0x21; // the station's own flags, to be restored by every run

// NothingSent and several checks compare the flags with kStationFlags after the run, so stations
// of the table are built through here and not directly with QuickStation.
sim::TSimStationConfig Station(std::vector<sim::TSimHandheldConfig> handhelds) {
    sim::TSimStationConfig config = QuickStation(std::move(handhelds));
    config.AutoInformFlags = kStationFlags;
    return config;
}

// The first state is the firmware's and the second the resources'. The dry-run test relies on this
// order: Outdated, Current gives a plan with the firmware region alone.
sim::TSimHandheldConfig Erased(uint16_t address) {
    return ProductHandheld(address, THandheldState::Erased, THandheldState::Erased);
}
// An outdated firmware reports version 260 in the dry-run test, one below the 261 that the tool
// writes.
sim::TSimHandheldConfig Outdated(uint16_t address) {
    return ProductHandheld(address, THandheldState::Outdated, THandheldState::Outdated);
}
// Shows up in the summary table as 261 → 261 and 256 → 256, so neither region has anything to
// write unless an overwrite option asks for it.
sim::TSimHandheldConfig Current(uint16_t address) {
    return ProductHandheld(address, THandheldState::Current, THandheldState::Current);
}

// Compares the simulated handheld with Product() inside With and hands the summary out by value.
// The address must belong to a handheld of this station, because the result of the lookup is
// dereferenced unchecked.
sim::THandheldSummary SummaryOf(TToolStation& station, uint16_t address) {
    return station.With(
        [address](sim::TSimStation& s) { return sim::Summarize(*s.Handheld(address), Product()); });
}

// Sector erases (handheld command F1) the handheld received.
uint64_t Erases(TToolStation& station, uint16_t address) {
    // Counts commands and not distinct sectors, so a sector erased twice counts twice. The exact
    // numbers expected in the table therefore also rule out repeated erases.
    return station.With([address](sim::TSimStation& s) { return s.Handheld(address)->CommandCount(0xF1); });
}

// One row of the table: the stations to simulate, the command line, and what must be seen
// afterwards. An empty text, list or function switches its check off, while Exit is compared in
// every case.
struct TCase {
    const char* Name;
    // The order matters: Check receives the stations at the same indexes, so st[0] is the first
    // one listed here.
    std::vector<sim::TSimStationConfig> Stations; // put on the bus as "s0", "s1", ...
    // Passed to the tool in this order. An option such as --receive-timeout-cap stands before the
    // command name, the options of update after it.
    std::vector<std::string> Args;
    // The rows use 0 when a handheld was updated, even if another was already current
    // (SummaryTable), 1 for a failure, 2 for rejected arguments or an open choice between
    // stations, and 3 when there was nothing to do.
    int Exit;
    std::string OutContains; // empty: not checked
    // Empty: not checked. Progress lines are looked for here even with --json, since stdout then
    // has to hold a document that can be parsed.
    std::string ErrContains;
    // With --json among the arguments: the "result" of every summary line, in order.
    std::vector<std::string> JsonResults;
    // What the run must have left in the stations.
    std::function<void(std::vector<TToolStation*>& stations)> Check;
};

// GoogleTest finds this function through the namespace of TCase, so both must stay in the same
// one. Without it a failing case would be printed as a dump of the object's bytes.
void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

// Holds no state, because the bus and its stations depend on the parameter and are built in the
// test body. Cases therefore share nothing.
class UpdateInvocation : public ::testing::TestWithParam<TCase> {};

// Puts the stations on a fresh bus, runs the tool to its end, compares status and output, and
// leaves the look into the simulators to the last step, when the tool can no longer change them.
TEST_P(UpdateInvocation, ExitStatusOutputAndDevices) {
    const TCase& c = GetParam();
    TToolBus bus;
    std::vector<TToolStation*> stations;
    for (size_t i = 0; i < c.Stations.size(); ++i) {
        // The pointers are kept while further stations are added, so the reference that Add
        // returns has to stay valid across later calls. They are used only while bus lives.
        stations.push_back(&bus.Add(c.Stations[i], "s" + std::to_string(i)));
    }
    const TToolRun run = bus.Run(c.Args);
    // Ends the case here, since the status and output of a run that timed out would only add
    // misleading failures.
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Exit, c.Exit) << run.Out << run.Err;
    if (!c.OutContains.empty()) {
        EXPECT_NE(run.Out.find(c.OutContains), std::string::npos) << "stdout:\n" << run.Out;
    }
    if (!c.ErrContains.empty()) {
        EXPECT_NE(run.Err.find(c.ErrContains), std::string::npos) << "stderr:\n" << run.Err;
    }
    // A row with expected results must have --json among its arguments: parse throws on the plain
    // table. The status inside the document must also agree with the one the process returned.
    if (!c.JsonResults.empty()) {
        const auto doc = nlohmann::json::parse(run.Out);
        EXPECT_EQ(doc.at("exit_status"), c.Exit);
        std::vector<std::string> results;
        for (const auto& line : doc.at("results")) {
            results.push_back(line.at("result"));
        }
        // Compares number and order too, so a line for a handheld that was not asked for fails the
        // case. CurrentHandheldNothingToDo expects one result although two handhelds are logged
        // on.
        EXPECT_EQ(results, c.JsonResults) << run.Out;
    }
    // An empty std::function is false. Calling it would throw, so rows that end in {} depend on
    // this test.
    if (c.Check) {
        c.Check(stations);
    }
}

// Nothing reached any handheld, and the station's flags are as they were.
void NothingSent(std::vector<TToolStation*>& stations) {
    // Has the signature of TCase::Check and is put into the table as it is. With several stations
    // each one is examined, which TwoStationsWithoutStationOption needs.
    for (TToolStation* st : stations) {
        st->With([](sim::TSimStation& s) {
            // Still says something for a station without handhelds, where the loop below has
            // nothing to look at.
            EXPECT_EQ(s.RadioExchanges(), 0u);
            EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
            for (const auto& h : s.Handhelds()) {
                EXPECT_EQ(h->TotalCommands(), 0u) << "handheld " << h->NetworkAddress();
            }
        });
    }
}

// The handheld is erased and so has work waiting: if the tool let the station through, NothingSent
// would see the commands.
sim::TSimStationConfig WithMode(device::TDeviceMode mode, bool valid, uint32_t version) {
    sim::TSimStationConfig config = Station({Erased(9)});
    config.Mode = mode;
    config.FirmwareValid = valid;
    config.FirmwareVersion = version;
    return config;
}

// The station leaves the bus after the listing and the opening (one device-info query each).
sim::TSimStationConfig VanishingAfter(uint64_t reports) {
    // With reports = 2 the listing takes the first exchange and the opening the second, so the
    // station is gone when the update itself wants to begin. A further query before that point
    // would need a higher number here.
    sim::TSimStationConfig config = Station({Erased(9)});
    config.Faults.VanishAfterExchanges = reports;
    return config;
}

// The handheld is erased as well, so it needs an update and the tool has to look for a firmware
// that fits the processor.
sim::TSimStationConfig WithCpu(uint32_t cpu) {
    auto handheld = Erased(9);
    handheld.CPUType = cpu;
    return Station({handheld});
}

// GoogleTest builds the test names from Name, so each must be unique and made of letters, digits
// and underscores. The rows run from successful updates through refusals by station or handheld to
// rejected arguments.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateInvocation,
    ::testing::Values(
        TCase{"AllErasedAndOutdated",
              {Station({Erased(9), Outdated(10)})},
              {"update", "--all", "--json"},
              0,
              "",
              "[100123/10] Firmware: Schreiben...",
              {"done", "done"},
              [](std::vector<TToolStation*>& st) {
                  // One handheld starts erased and the other outdated, and both must end with the
                  // same content as the product.
                  for (uint16_t a : {9, 10}) {
                      const auto summary = SummaryOf(*st[0], a);
                      EXPECT_TRUE(summary.FirmwareEqual) << a;
                      EXPECT_TRUE(summary.ResourcesEqual) << a;
                  }
                  // Exactly one reset per handheld, and no write that arrived while it was not
                  // locked: the lock has to come before the first piece of data.
                  st[0]->With([](sim::TSimStation& s) {
                      EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
                      for (const auto& h : s.Handhelds()) {
                          EXPECT_EQ(h->ResetCount(), 1u);
                          EXPECT_EQ(h->LockTime(), 1u);
                          EXPECT_EQ(h->UnlockedWrites(), 0u);
                      }
                  });
              }},
        TCase{"SummaryTable",
              {Station({Erased(9), Current(10)})},
              {"update", "9", "10"},
              0,
              "100123    10       bereits aktuell  261 → 261  256 → 256   nichts                " +
                  kCurrentText,
              "[100123/9] aktualisiert: Die Aktualisierung der Tandrel wurde erfolgreich abgeschlossen.",
              {},
              {}},
        TCase{"CurrentHandheldNothingToDo",
              {Station({Current(9), Erased(10)})},
              {"update", "0x9", "--json"},
              3,
              kCurrentText,
              "",
              {"current"},
              [](std::vector<TToolStation*>& st) {
                  // Handheld 10 is erased and would need an update, so its zero commands show that
                  // naming addresses limits the run. The address is written as 0x9, which must be
                  // taken as handheld 9.
                  st[0]->With([](sim::TSimStation& s) {
                      EXPECT_EQ(s.Handheld(9)->CommandCount(0xF6), 0u); // never locked
                      EXPECT_EQ(s.Handheld(9)->ResetCount(), 0u);
                      EXPECT_EQ(s.Handheld(10)->TotalCommands(), 0u); // not named
                      EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
                  });
              }},
        TCase{"AllCurrentNothingToDo",
              {Station({Current(9), Current(10)})},
              {"update", "--all"},
              3,
              "",
              "",
              {},
              {}},
        TCase{"OverwriteFirmwareOnly",
              {Station({Current(9)})},
              {"update", "9", "--overwrite-firmware", "--json"},
              0,
              "",
              "",
              {"done"},
              [](std::vector<TToolStation*>& st) {
                  // The handheld was current, so without the option there would be no erase at
                  // all. The equality checked next shows that the erased firmware was written back
                  // completely.
                  EXPECT_EQ(Erases(*st[0], 9), 16u); // the 16 firmware sectors, no resource sector
                  EXPECT_TRUE(SummaryOf(*st[0], 9).FirmwareEqual);
                  // Without --verify no piece asks the handheld to read it back.
                  st[0]->With([](sim::TSimStation& s) {
                      // Without this the zero below would also hold for a run that wrote nothing.
                      EXPECT_GT(s.Handheld(9)->CommandCount(0xF4), 0u);
                      EXPECT_EQ(s.Handheld(9)->VerifiedWrites(), 0u);
                  });
              }},
        TCase{"OverwriteResourcesOnly",
              {Station({Current(9)})},
              {"update", "9", "--overwrite-resources", "--verify"},
              0,
              "",
              "[100123/9] Resourcen: Löschen des Sektors 16...",
              {},
              [](std::vector<TToolStation*>& st) {
                  // Resources alone are replaced here: a count of 4 leaves no room for the 16
                  // firmware sectors that the case above erases.
                  EXPECT_EQ(Erases(*st[0], 9), 4u); // 13,730 bytes of resources
                  EXPECT_TRUE(SummaryOf(*st[0], 9).ResourcesEqual);
                  // --verify reaches the handheld: every piece written asks for its read-back.
                  st[0]->With([](sim::TSimStation& s) {
                      const sim::TSimHandheld& h = *s.Handheld(9);
                      // Keeps the equality on the next line from passing as 0 == 0.
                      EXPECT_GT(h.VerifiedWrites(), 0u);
                      EXPECT_EQ(h.VerifiedWrites(), h.CommandCount(0xF4));
                  });
              }},
        TCase{"UnknownAddress",
              {Station({Erased(9), Erased(10)})},
              {"update", "9", "12"},
              1,
              "",
              "Keine Tandrel mit der Adresse 12 ist angemeldet (angemeldet an der Zentrale 100123: 9, 10)",
              {},
              NothingSent},
        TCase{"NoHandheldLoggedOn",
              {Station({})},
              {"update", "--all", "--json"},
              1,
              "Es wurde keine Tandrel gefunden!",
              "Es wurde keine Tandrel gefunden!",
              {"failed"},
              NothingSent},
        TCase{"StationInBootloader",
              {WithMode(device::dmBootLoader, true, 140)},
              {"update", "--all"},
              1,
              kStationInBootloaderText,
              kStationInBootloaderText,
              {},
              NothingSent},
        TCase{"StationFirmwareTooOld",
              {WithMode(device::dmProgram, true, 134)},
              {"update", "9"},
              1,
              "",
              kStationFirmwareText,
              {},
              NothingSent},
        TCase{"StationFirmwareInvalid",
              {WithMode(device::dmProgram, false, 140)},
              {"update", "9"},
              1,
              "",
              kStationFirmwareText,
              {},
              NothingSent},
        TCase{"StationGoneBeforeTheRuns",
              {VanishingAfter(2)},
              {"--receive-timeout-cap", "200", "update", "--all"},
              1,
              "",
              "[100123] Die Zentrale 100123 ist nicht mehr erreichbar.",
              {},
              {}},
        TCase{"WrongProcessor",
              {WithCpu(650)},
              {"update", "9"},
              1,
              "",
              "[100123/9] fehlgeschlagen: Es wurde keine passende Firmware für diese Tandrel gefunden!",
              {},
              [](std::vector<TToolStation*>& st) {
                  // Checks for the missing lock and the restored flags, not for radio silence: a
                  // handheld may be queried before it is turned down, but must not be locked for
                  // an update that cannot happen.
                  st[0]->With([](sim::TSimStation& s) {
                      EXPECT_EQ(s.Handheld(9)->CommandCount(0xF6), 0u);
                      EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
                  });
              }},
        TCase{"TwoStationsWithoutStationOption",
              {Station({Erased(9)}), Station({Erased(9)})},
              {"update", "--all"},
              2,
              "",
              "mehrere Zentralen",
              {},
              NothingSent},
        TCase{"NoStation", {}, {"update", "--all"}, 1, "", "Es wurde keine Zentrale gefunden.", {}, {}},
        TCase{"AddressNotANumber",
              {Station({Erased(9)})},
              {"update", "9x"},
              2,
              "",
              "Adresse: '9x' ist keine gültige Zahl",
              {},
              NothingSent},
        TCase{"AddressOutOfRange",
              {Station({Erased(9)})},
              {"update", "9", "65536"},
              2,
              "",
              "Adresse: 65536 liegt außerhalb des erlaubten Bereichs (0 bis 65535)",
              {},
              NothingSent},
        TCase{"AddressesAndAll",
              {Station({Erased(9)})},
              {"update", "9", "--all"},
              2,
              "",
              "nicht beides",
              {},
              NothingSent},
        TCase{"NeitherAddressesNorAll",
              {Station({Erased(9)})},
              {"update"},
              2,
              "",
              "oder --all angeben",
              {},
              NothingSent},
        TCase{"UnknownStation",
              {Station({Erased(9)})},
              {"update", "--all", "--station", "4711"},
              1,
              "",
              "Keine Zentrale passt zu '4711'",
              {},
              NothingSent}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

// The JSON line of a run: station, address, the procedure's text and the run's statistics.
TEST(ToolUpdateJson, LineCarriesStationAddressTextAndStatistics) {
    TToolBus bus;
    TToolStation& st = bus.Add(Station({Erased(9)}));
    // A fixed radio wait: a learned one can be outrun on a busy machine (sanitizers, wine), and the
    // repeated command would count as failed.
    const TToolRun run = bus.Run({"update", "9", "--json", "--radio-timeout", "1000"});
    // Stops the test on failure, as the fields read below describe a successful run.
    ASSERT_EQ(run.Exit, 0) << run.Err;
    const auto doc = nlohmann::json::parse(run.Out);
    ASSERT_EQ(doc.at("results").size(), 1u);
    const auto& line = doc["results"][0];
    EXPECT_EQ(line.at("station"), "100123");
    EXPECT_EQ(line.at("station_path"), st.Path());
    // A JSON number, whereas the station above is a string. Scripts that read the document depend
    // on these types.
    EXPECT_EQ(line.at("address"), 9);
    EXPECT_EQ(line.at("text"), "Die Aktualisierung der Tandrel wurde erfolgreich abgeschlossen.");
    const auto& stats = line.at("statistics");
    // Every command the run sent is one the station took; none of them failed.
    const uint64_t radio = st.With([](sim::TSimStation& s) { return s.RadioExchanges(); });
    // Besides the radio commands: reading, setting and restoring the station's flags.
    EXPECT_EQ(stats.at("commands").get<uint64_t>(), radio + 3);
    EXPECT_EQ(stats.at("failed_commands"), 0);
    EXPECT_GE(stats.at("seconds").get<double>(), 0.5); // the procedure's pause before the first command
}

} // namespace
} // namespace tandrel::tool::testing

namespace tandrel::tool::testing {
namespace {

// "after" is what the handheld will hold: a newer firmware left alone keeps its version (it is no
// downgrade), and only --overwrite-firmware writes the tool's. And a document of the command has the
// same top-level keys whether or not a station was there to give it lines.
TEST(ToolUpdateDryRun, AfterIsWhatTheHandheldWillHoldAndEveryDocumentHasTheSameKeys) {
    // Returns the top-level keys of a document. nlohmann::json keeps object keys sorted, so the
    // comparison is about which keys exist and not about the order in which the tool printed them.
    auto keys = [](const std::string& out) {
        const nlohmann::json doc = nlohmann::json::parse(out);
        std::vector<std::string> k;
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            k.push_back(it.key());
        }
        return k;
    };
    // Has no station at all and is shared by both passes, since a run on it has nothing to change.
    TToolBus empty;
    // The first pass is a real update and the second a dry run. Each gets a new bus with a
    // station, so the dry run does not start from what the update left behind.
    for (const bool dry : {false, true}) {
        TToolBus bus;
        bus.Add(Station({ProductHandheld(9, THandheldState::Newer, THandheldState::Current)}));
        std::vector<std::string> args = {"update", "9", "--json"};
        if (dry) {
            args.push_back("--dry-run");
        }
        const TToolRun withStation = bus.Run(args);
        const TToolRun without = empty.Run(args);
        EXPECT_EQ(without.Exit, 1) << without.Err;
        EXPECT_EQ(keys(without.Out), keys(withStation.Out)) << without.Out << withStation.Out;
        // The key must be there with an empty array, not null, so that a reader can loop over it
        // without a special case.
        EXPECT_EQ(nlohmann::json::parse(without.Out).at("results"), nlohmann::json::array());
        // The real run takes part in the comparison of keys only. The versions below are those of
        // the dry run.
        if (!dry) {
            continue;
        }
        // The temporary document ends with this statement, so the line is copied out and not held
        // by reference.
        const nlohmann::json line = nlohmann::json::parse(withStation.Out).at("results").at(0);
        EXPECT_EQ(line.at("result"), "current") << line.dump(2);
        EXPECT_GT(line.at("firmware_version_before").get<int>(), 261) << line.dump(2);
        EXPECT_EQ(line.at("firmware_version_after"), line.at("firmware_version_before")) << line.dump(2);
        EXPECT_EQ(line.at("resource_version_after"), line.at("resource_version_before")) << line.dump(2);
        // The same bus can be used again because the dry run wrote nothing: the handheld still
        // holds its newer firmware. The option is added to --dry-run, so this too is only a plan.
        args.push_back("--overwrite-firmware");
        const nlohmann::json overwritten = nlohmann::json::parse(bus.Run(args).Out).at("results").at(0);
        // Lower than the version before, which is above 261: the plan must show the downgrade that
        // the option would bring.
        EXPECT_EQ(overwritten.at("firmware_version_after"), 261) << overwritten.dump(2);
    }
}

// -n/--dry-run asks what the update asks before it writes and says what it would write; the flash
// of every handheld stays byte for byte as it was, nothing is erased, written, locked or reset, and
// the station's flags are as before.
TEST(ToolUpdateDryRun, QueriesOnlyAndTellsWhatWouldBeWritten) {
    TToolBus bus;
    sim::TSimHandheldConfig firmwareOnly =
        ProductHandheld(9, THandheldState::Outdated, THandheldState::Current);
    // The three handhelds cover each kind of plan: 9 needs the firmware, 10 needs nothing, and 11
    // needs both regions.
    TToolStation& st = bus.Add(Station({firmwareOnly, Current(10), Erased(11)}));
    std::map<uint16_t, std::vector<uint8_t>> before;
    // Copies the flash bytes before the first run, so that the comparison at the end has content
    // that later writes to the simulator cannot reach.
    st.With([&](sim::TSimStation& s) {
        for (uint16_t a : {9, 10, 11}) {
            const auto flash = s.Handheld(a)->Flash();
            before[a].assign(flash.begin(), flash.end());
        }
    });

    TToolRun run = bus.Run({"update", "-n", "--all", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err;
    const nlohmann::json doc = nlohmann::json::parse(run.Out);
    EXPECT_EQ(doc.at("dry_run"), true);
    // Must be an ASSERT: doc is const, and indexing a const array past its end with [] is
    // undefined. The entries are read in the order 9, 10, 11.
    ASSERT_EQ(doc.at("results").size(), 3u) << run.Out;
    const auto& r9 = doc["results"][0];
    EXPECT_EQ(r9.at("address"), 9);
    EXPECT_EQ(r9.at("result"), "would_update");
    EXPECT_EQ(r9.at("regions"), nlohmann::json::array({"firmware"}));
    EXPECT_EQ(r9.at("firmware_version_before"), 260);
    EXPECT_EQ(r9.at("firmware_version_after"), 261);
    EXPECT_EQ(doc["results"][1].at("result"), "current");
    EXPECT_EQ(doc["results"][1].at("regions"), nlohmann::json::array());
    EXPECT_EQ(doc["results"][2].at("regions"), nlohmann::json::array({"firmware", "resources"}));

    // Handheld 10 alone has nothing to write, so the status is 3 as in a real update, while the
    // run over all three gave 0.
    run = bus.Run({"update", "--dry-run", "10"});
    EXPECT_EQ(run.Exit, 3) << run.Err;
    EXPECT_NE(run.Out.find("bereits aktuell"), std::string::npos) << run.Out;
    // The option turns the same current handheld into one with work: the status goes from 3 to 0,
    // and the version is shown although it stays 256.
    run = bus.Run({"update", "--dry-run", "10", "--overwrite-resources"});
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Out.find("würde aktualisiert  Ressourcen 256 → 256"), std::string::npos) << run.Out;
    // Both regions, the firmware first, each with the version its control block gives (none: erased).
    run = bus.Run({"update", "--dry-run", "11"});
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Out.find("würde aktualisiert  Firmware - → 261, Ressourcen - → 256"), std::string::npos)
        << run.Out;

    // Looks at the handhelds after all four dry runs, so one that wrote anything is found here
    // whichever it was.
    st.With([&](sim::TSimStation& s) {
        EXPECT_EQ(s.AutoInformFlags(), kStationFlags);
        for (uint16_t a : {9, 10, 11}) {
            const sim::TSimHandheld& h = *s.Handheld(a);
            const auto flash = h.Flash();
            // The form with both end iterators also compares the lengths, so a flash of another
            // size counts as changed.
            EXPECT_TRUE(std::equal(flash.begin(), flash.end(), before[a].begin(), before[a].end())) << a;
            // The commands that would change or disturb a handheld. Queries are left out on
            // purpose, because the dry run needs them to learn the versions.
            for (const uint8_t header : {device::wire::kTDLBL_EraseSector, device::wire::kTDLBL_PutData,
                                         device::wire::kTDLBL_LockUI, device::wire::kTDLBL_ResetCPU}) {
                EXPECT_EQ(h.CommandCount(header), 0u) << a << " " << int(header);
            }
        }
    });

    // An address logged on nowhere stops everything before any handheld is asked.
    const uint64_t exchanges = st.With([](sim::TSimStation& s) { return s.RadioExchanges(); });
    // Handheld 9 exists and needs an update, yet the unknown 12 must stop the run for both. The
    // count is compared with the one taken just before, since the earlier dry runs have already
    // used the radio.
    run = bus.Run({"update", "-n", "9", "12"});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("Keine Tandrel mit der Adresse 12 ist angemeldet."), std::string::npos) << run.Err;
    EXPECT_EQ(st.With([](sim::TSimStation& s) { return s.RadioExchanges(); }), exchanges);
}

} // namespace
} // namespace tandrel::tool::testing

namespace tandrel::tool::testing {
namespace {

// The station's list may be padded with zeros: --all updates the handhelds, not the entry 0.
TEST(ToolUpdateAll, TheAddressZeroOfAPaddedListIsNoHandheld) {
    TToolBus bus;
    // The entry with address 0 is outdated, so a tool that took it for a handheld would have
    // something to update and would print a second result.
    TToolStation& st = bus.Add(
        Station({ProductHandheld(0, THandheldState::Outdated, THandheldState::Current), Outdated(9)}));
    const TToolRun run = bus.Run({"update", "--all", "--json"});
    EXPECT_EQ(run.Exit, 0) << run.Err;
    const nlohmann::json doc = nlohmann::json::parse(run.Out);
    ASSERT_EQ(doc.at("results").size(), 1u) << run.Out;
    EXPECT_EQ(doc["results"][0].at("address"), 9);
    // Zero commands of any kind: the entry is dropped before it is even queried, not merely left
    // unwritten.
    EXPECT_EQ(st.With([](sim::TSimStation& s) { return s.Handheld(0)->TotalCommands(); }), 0u);
}

} // namespace
} // namespace tandrel::tool::testing
