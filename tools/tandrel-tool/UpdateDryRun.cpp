/*
 * Works out what an update would do to each handheld by reading only, and shows it as a table or
 * as JSON. All stations are opened first and the addresses are shared out among them; one that is
 * found nowhere ends the run before any handheld is read. Then station after station is worked
 * through: ReadHandheld fills a report, and Judge turns it into a TPlanLine. Those lines feed both
 * the output and the exit status, and the sessions are closed before the plan is shown.
 */
#include "tools/tandrel-tool/UpdateDryRun.h"

#include <algorithm>
#include <optional>
#include <string>

#include "station/UpdateBatch.h"
#include "tools/tandrel-tool/HandheldReport.h"
#include "tools/tandrel-tool/HandheldSession.h"
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/UpdateSummary.h"

namespace tandrel::tool {

namespace {

// Refused is a handheld for which no plan could be made although the radio did not fail; Failed
// covers radio, station and interruption. Both make the exit status kExitFailed.
enum class TPlan { WouldUpdate, Current, Refused, Failed };

const char* PlanKey(TPlan plan) {
    switch (plan) {
    case TPlan::WouldUpdate:
        return "would_update";
    case TPlan::Current:
        return "current";
    case TPlan::Refused:
        return "refused";
    case TPlan::Failed:
        // Leaves the switch for the return at the end, so that the function has a result on every
        // path without a default label.
        break;
    }
    return "failed";
}

const char* PlanText(TPlan plan) {
    switch (plan) {
    case TPlan::WouldUpdate:
        return "würde aktualisiert";
    case TPlan::Current:
        return "bereits aktuell";
    case TPlan::Refused:
        return "würde abgelehnt";
    case TPlan::Failed:
        break;
    }
    return "fehlgeschlagen";
}

// One row of the result. Without an Address it stands for a station that could not be used; Plan
// starts as Failed so that such a row needs only its names and text.
struct TPlanLine {
    std::string Station;
    std::string StationPath;
    std::optional<uint16_t> Address;
    TPlan Plan = TPlan::Failed;
    update::TOutdatedParts Regions; // the regions an update would write
    // As the control blocks say now; nullopt when not read or not complete (as in the update's record).
    std::optional<uint32_t> FirmwareVersion, ResourceVersion;
    std::string Text;
};

std::string VersionOrDash(const std::optional<uint32_t>& v) {
    return v ? std::to_string(*v) : std::string("-");
}

// The regions to write in the order the update writes them: the firmware first.
std::vector<bool> RegionOrder(const update::TOutdatedParts& regions) {
    // True stands for the firmware, false for the resources. An empty list means that nothing is
    // to be written.
    std::vector<bool> firmware;
    if (regions.Firmware) {
        firmware.push_back(true);
    }
    if (regions.Resources) {
        firmware.push_back(false);
    }
    return firmware;
}

// With both regions outdated, firmware version 3 read and the resource version unknown, this gives
// "Firmware 3 → F, Ressourcen - → R", where F and R are the embedded versions.
std::string RegionsText(const TPlanLine& line) {
    std::string text;
    for (const bool firmware : RegionOrder(line.Regions)) {
        text +=
            (text.empty() ? "" : ", ") + std::string(firmware ? "Firmware " : "Ressourcen ") +
            VersionOrDash(firmware ? line.FirmwareVersion : line.ResourceVersion) + " → " +
            std::to_string(firmware ? update::kEmbeddedFirmwareVersion : update::kEmbeddedResourceVersion);
    }
    return text.empty() ? "-" : text;
}

// One handheld's plan from what was read.
TPlanLine Judge(const THandheldReport& r, const TDryRunRequest& request) {
    TPlanLine line;
    line.Address = r.Address;
    // The versions are taken before anything is decided, so that a refused or failed line still
    // shows what was read. A block without a valid magic leaves its version empty.
    if (r.FirmwareBlock) {
        if (const auto block = update::DecodeFirmwareControlBlock(*r.FirmwareBlock); block.MagicValid) {
            line.FirmwareVersion = block.Version;
        }
    }
    if (r.ResourceBlock) {
        if (const auto block = update::DecodeResourceControlBlock(*r.ResourceBlock); block.MagicValid) {
            line.ResourceVersion = block.Version;
        }
    }
    const std::optional<update::TOutdatedParts> outdated =
        r.Outdated(request.OverwriteFirmware, request.OverwriteResources);
    // One error is enough to withhold the plan, even when Outdated gave a result. Regions is then
    // not filled in from it.
    if (!r.Errors.empty() || !outdated) {
        // What the radio lost says nothing about what the update would decide.
        line.Plan = r.RadioFailed ? TPlan::Failed : TPlan::Refused;
        for (const std::string& e : r.Errors) {
            // Joins the errors as sentences: "A" and "B." become "A. B.", the full stop being
            // added only where it is missing.
            line.Text += (line.Text.empty() ? "" : " ") + e + (e.empty() || e.back() == '.' ? "" : ".");
        }
        return line;
    }
    line.Regions = *outdated;
    const bool nothing = !outdated->Firmware && !outdated->Resources;
    line.Plan = nothing ? TPlan::Current : TPlan::WouldUpdate;
    line.Text = nothing ? "Nichts zu schreiben; nichts wurde gesendet, was die Tandrel ändert."
                        : "Nur abgefragt; nichts wurde gelöscht oder geschrieben.";
    return line;
}

} // namespace

int RunUpdateDryRun(const TToolContext& context, const std::vector<TStationListing>& stations,
                    const TDryRunRequest& request) {
    std::vector<TPlanLine> lines;
    bool interrupted = false;
    // Every station first, as the update does: an address logged on nowhere stops all before any
    // handheld is asked anything.
    std::vector<std::unique_ptr<THandheldSession>> sessions;
    for (const TStationListing& listing : stations) {
        int exitCode = kExitDone;
        auto session = THandheldSession::Open(context.Options.Bus, listing, exitCode);
        if (!session) {
            TPlanLine line;
            line.Station = station::ListingName(listing);
            line.StationPath = listing.Path;
            line.Text = "Die Zentrale konnte nicht genutzt werden.";
            lines.push_back(line);
        }
        // A null session is stored as well: sessions, stations and plans share one index, which
        // skipping an entry would shift.
        sessions.push_back(std::move(session));
    }
    std::vector<std::vector<uint16_t>> plans(sessions.size());
    std::vector<uint16_t> unknown;
    for (size_t i = 0; i < sessions.size(); ++i) {
        if (sessions[i] && request.All) {
            plans[i] = DistinctHandhelds(sessions[i]->Handhelds());
        }
    }
    for (uint16_t address : request.Addresses) {
        bool found = false;
        for (size_t i = 0; i < sessions.size(); ++i) {
            // One branch is a temporary, so the whole expression yields one; the const reference
            // keeps it alive until the end of this pass.
            const auto& children = sessions[i] ? sessions[i]->Handhelds() : std::vector<uint16_t>{};
            if (std::find(children.begin(), children.end(), address) != children.end()) {
                // No break after a match: an address logged on to two stations enters both plans
                // and gets two lines.
                plans[i].push_back(address);
                found = true;
            }
        }
        if (!found) {
            unknown.push_back(address);
        }
    }
    if (!unknown.empty()) {
        // A station that could not be used has said why; whether the handheld is logged on there is
        // not known, so it is claimed for the stations that were asked only, and not at all when none was.
        const bool unasked = std::find(sessions.begin(), sessions.end(), nullptr) != sessions.end();
        const bool asked = std::find_if(sessions.begin(), sessions.end(),
                                        [](const auto& s) { return s != nullptr; }) != sessions.end();
        if (asked) {
            PrintError(station::UnknownHandheldsText(unknown, unasked));
        }
        sessions.clear();
        if (context.Options.Json) {
            // A script still gets a complete document in this case, with empty results; the reason
            // is in the exit status and on standard error.
            PrintJson({{"dry_run", true}, {"results", nlohmann::json::array()}});
        }
        return kExitFailed;
    }
    for (size_t i = 0; i < sessions.size(); ++i) {
        THandheldSession* session = sessions[i].get();
        // A station with nothing planned is passed over before its radio is touched.
        if (session == nullptr || plans[i].empty()) {
            continue;
        }
        session->SetRadioOptions(request.Radio);
        // A failure here gives one line for the station in place of lines for its handhelds, and
        // the next station is still tried.
        if (!session->EnableRadio()) {
            TPlanLine line;
            line.Station = session->Station().Name();
            line.StationPath = session->Station().Listing().Path;
            line.Text = "Die Funkbestätigung der Zentrale ließ sich nicht einschalten.";
            lines.push_back(line);
            continue;
        }
        // Starts anew with each station, whereas interrupted holds for the rest of the run.
        bool stationGone = false;
        for (uint16_t address : plans[i]) {
            THandheldReport r;
            r.Address = address;
            TPlanLine line;
            // Once an interruption is seen, the remaining handhelds, those of later stations
            // included, get a line without being read.
            if (interrupted || Interrupted()) {
                interrupted = true;
                line.Address = address;
                line.Plan = TPlan::Failed;
                line.Text = "Nicht abgefragt: abgebrochen.";
            } else if (stationGone) {
                line.Address = address;
                line.Text = "Nicht abgefragt: die Zentrale ist nicht mehr angeschlossen.";
            } else {
                // Judged even when the station has gone, to keep the versions and errors already
                // read; the plan is then forced to Failed, since the reading was cut short.
                stationGone = ReadHandheld(*session, r) == TReadEnd::Station;
                line = Judge(r, request);
                if (stationGone) {
                    line.Plan = TPlan::Failed;
                }
            }
            // Set last because Judge returns a new line, which would overwrite names filled in
            // earlier.
            line.Station = session->Station().Name();
            line.StationPath = session->Station().Listing().Path;
            lines.push_back(line);
        }
    }
    sessions.clear(); // the stations' flags are put back before the plan is shown

    bool failed = false;
    bool something = false;
    for (const TPlanLine& line : lines) {
        failed = failed || line.Plan == TPlan::Refused || line.Plan == TPlan::Failed;
        something = something || line.Plan == TPlan::WouldUpdate;
    }
    if (context.Options.Json) {
        nlohmann::json list = nlohmann::json::array();
        for (const TPlanLine& line : lines) {
            nlohmann::json regions = nlohmann::json::array();
            for (const bool firmware : RegionOrder(line.Regions)) {
                regions.push_back(RegionKey(firmware));
            }
            // An unknown version becomes null, which a script can tell from version 0.
            auto version = [](const std::optional<uint32_t>& v) {
                return v ? nlohmann::json(*v) : nlohmann::json();
            };
            list.push_back({{"station", line.Station},
                            {"station_path", line.StationPath},
                            {"address", line.Address ? nlohmann::json(*line.Address) : nlohmann::json()},
                            {"result", PlanKey(line.Plan)},
                            {"regions", regions},
                            {"firmware_version_before", version(line.FirmwareVersion)},
                            {"resource_version_before", version(line.ResourceVersion)},
                            // What the handheld will hold: a region left alone keeps its version.
                            {"firmware_version_after", line.Regions.Firmware
                                                           ? nlohmann::json(update::kEmbeddedFirmwareVersion)
                                                           : version(line.FirmwareVersion)},
                            {"resource_version_after", line.Regions.Resources
                                                           ? nlohmann::json(update::kEmbeddedResourceVersion)
                                                           : version(line.ResourceVersion)},
                            {"text", line.Text}});
        }
        PrintJson({{"dry_run", true}, {"results", list}});
    } else if (!lines.empty()) {
        TTable table({"Zentrale", "Tandrel", "Ergebnis", "Zu schreiben", "Meldung"});
        for (const TPlanLine& line : lines) {
            table.Add({line.Station, line.Address ? std::to_string(*line.Address) : "-", PlanText(line.Plan),
                       RegionsText(line), line.Text});
        }
        table.Print();
    }
    // Comes before the failure test: handhelds skipped after Ctrl-C are marked Failed and would
    // otherwise turn the status into kExitFailed.
    if (interrupted) {
        return kExitInterrupted;
    }
    // One refused handheld among several to be updated gives kExitFailed; one to be updated among
    // current ones gives kExitDone. When all are current, or there is no line at all, it is
    // kExitNothingToDo.
    return failed ? kExitFailed : something ? kExitDone : kExitNothingToDo;
}

} // namespace tandrel::tool
