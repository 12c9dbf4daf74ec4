#include "tools/tandrel-tool/UpdateSummary.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "containers/Console.h"
#include "product/Version.h"
#include "station/OpenFailureText.h"
#include "tools/tandrel-tool/Diagnosis.h"
#include "tools/tandrel-tool/LinkReport.h"
#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/Output.h"
#include "tools/tandrel-tool/Terminal.h"
#include "tools/tandrel-tool/UpdateView.h"
#include "update/StationCheck.h"

namespace tandrel::tool {

namespace {

// The procedure's "\r" is a line break; JSON carries it as the usual one.
std::string JsonText(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == '\r') {
            c = '\n';
        }
    }
    return out;
}

// What the radio did in a run: exchanges, waits that ran out, answers that came too late for their
// wait, deliveries the station reported as failed (only when there were any), repetitions and, when
// resuming, the sectors left alone; "-" for a line without a run.
std::string RadioText(const nlohmann::json& statistics) {
    auto number = [&](const char* key) { return std::to_string(statistics.value(key, uint64_t(0))); };
    // "1 Austausch", "2 Austausche".
    auto count = [&](const char* key, const char* one, const char* several) {
        return number(key) + " " + (statistics.value(key, uint64_t(0)) == 1 ? one : several);
    };
    if (!statistics.contains("radio_exchanges")) {
        return "-";
    }
    std::string text = count("radio_exchanges", "Austausch", "Austausche") + ", " +
                       count("waits_expired", "Wartezeit", "Wartezeiten") + " abgelaufen, " +
                       count("late_answers", "Antwort", "Antworten") + " verspätet, ";
    if (statistics.value("not_delivered", uint64_t(0)) != 0) {
        text += number("not_delivered") + " nicht zugestellt, ";
    }
    text += number("commands_repeated") + " wiederholt";
    if (statistics.contains("sectors_skipped")) {
        text += ", " + count("sectors_skipped", "Sektor", "Sektoren") + " übersprungen";
    }
    if (const std::string link = RunLinkText(statistics); !link.empty()) {
        text += ", " + link;
    }
    return text;
}

// The run's time in seconds with one decimal (comma), "-" for a line without a run.
std::string SecondsText(const nlohmann::json& statistics) {
    if (!statistics.contains("seconds")) {
        return "-";
    }
    char text[32];
    // 83.46 is formatted as "83.5 s" and becomes "83,5 s" below; the decimal point is the one dot
    // the text can contain.
    std::snprintf(text, sizeof text, "%.1f s", statistics.at("seconds").get<double>());
    std::string out = text;
    for (char& c : out) {
        c = c == '.' ? ',' : c;
    }
    return out;
}

// null keeps an unknown value apart from a real 0.
nlohmann::json Number(const std::optional<uint32_t>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// A region's versions as "before → after", "-" for a version not known.
std::string VersionsText(const update::TRegionRecord& region) {
    // A region that was written, even in part, is shown although both versions are unknown: "- →
    // -". With 12 before and nothing known after, the cell is "12 → -".
    if (!region.VersionBefore && !region.VersionAfter && region.Write == update::TRegionWrite::None) {
        return "-";
    }
    auto version = [](const std::optional<uint32_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    return version(region.VersionBefore) + " → " + version(region.VersionAfter);
}

// The regions a run wrote: "Firmware, Ressourcen", "Ressourcen unvollständig", "nichts"; "-" for a
// station's line.
std::string WrittenText(const TUpdateResult& r) {
    if (!r.Address) {
        return "-";
    }
    std::string text;
    // The pointers refer into r and avoid copying the records; the order of the entries is the
    // order of the names in the cell.
    const std::pair<const char*, const update::TRegionRecord*> regions[] = {
        {"Firmware", &r.Record.Firmware}, {"Ressourcen", &r.Record.Resources}};
    for (const auto& [name, region] : regions) {
        if (region->Write == update::TRegionWrite::None) {
            continue;
        }
        // With the firmware written and the resources broken off the cell reads "Firmware,
        // Ressourcen unvollständig".
        text += (text.empty() ? "" : ", ") + std::string(name) +
                (region->Write == update::TRegionWrite::Partial ? " unvollständig" : "");
    }
    // Only a handheld's line gets this far, so "nichts" means that neither region was written, as
    // opposed to the "-" of a station.
    return text.empty() ? "nichts" : text;
}

} // namespace

const char* RegionKey(bool firmware) {
    return firmware ? "firmware" : "resources";
}

namespace {

size_t WidestLine(const std::string& text) {
    size_t widest = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        widest = std::max(widest, DisplayWidth(text.substr(at, end - at)));
        at = end + 1;
    }
    return widest;
}

// The digest of a region written in full; null for one left alone or begun.
nlohmann::json Digest(const update::TRegionRecord& region) {
    return region.Sha256.empty() ? nlohmann::json() : nlohmann::json(region.Sha256);
}

} // namespace

nlohmann::json UpdateLineJson(const TUpdateResult& r, bool nameStation) {
    const TDiagnosis d = Diagnose(r, nameStation);
    nlohmann::json written = nlohmann::json::array();
    nlohmann::json partial = nlohmann::json::array();
    for (const bool firmware : {true, false}) {
        const update::TRegionWrite write = (firmware ? r.Record.Firmware : r.Record.Resources).Write;
        if (write == update::TRegionWrite::Written) {
            written.push_back(RegionKey(firmware));
        } else if (write == update::TRegionWrite::Partial) {
            partial.push_back(RegionKey(firmware));
        }
    }
    return {{"station", r.Station},
            {"station_path", r.StationPath},
            {"serial_number", Number(r.SerialNumber)},
            {"address", r.Address ? nlohmann::json(*r.Address) : nlohmann::json(nullptr)},
            {"result", OutcomeKey(r.Outcome)},
            {"firmware_version_before", Number(r.Record.Firmware.VersionBefore)},
            {"firmware_version_after", Number(r.Record.Firmware.VersionAfter)},
            {"resource_version_before", Number(r.Record.Resources.VersionBefore)},
            {"resource_version_after", Number(r.Record.Resources.VersionAfter)},
            {"regions", written},
            {"mac_address",
             r.Record.MacAddress ? nlohmann::json(Hex(*r.Record.MacAddress, 4)) : nlohmann::json()},
            {"firmware_sha256", Digest(r.Record.Firmware)},
            {"resource_sha256", Digest(r.Record.Resources)},
            {"tool_version", product::kVersionText},
            {"regions_partial", partial},
            {"text", JsonText(r.Text)},
            {"step", StepKey(r.Run.Step)},
            {"cause", d.Cause.empty() ? std::string(CauseKey(r.Run.Cause)) : d.Cause},
            {"hint", d.CauseText.empty() ? d.Advice : d.CauseText},
            {"open_error", station::OpenErrorKey(r.OpenFailure.Reason)},
            {"system_error", station::SystemErrorKey(r.OpenFailure.SystemCode)},
            {"next_command", d.NextCommand},
            {"station_firmware_version", r.Address || r.StationVerdict.Accepted()
                                             ? nlohmann::json(nullptr)
                                             : nlohmann::json(r.StationVerdict.FirmwareVersion)},
            {"station_firmware_needed", update::kMinimumStationFirmware},
            {"link", r.Statistics.value("link", nlohmann::json(nullptr))},
            {"statistics", r.Statistics}};
}

nlohmann::json UpdateSummaryJson(const std::vector<TUpdateResult>& results, int exitStatus,
                                 bool nameStation) {
    // Created as an array so that an empty batch gives [] instead of null.
    nlohmann::json lines = nlohmann::json::array();
    for (const auto& r : results) {
        lines.push_back(UpdateLineJson(r, nameStation));
    }
    return {{"results", lines}, {"exit_status", exitStatus}};
}

std::string UpdateSummaryTable(const std::vector<TUpdateResult>& results, bool nameStation, size_t width) {
    TTable table({"Zentrale", "Tandrel", "Ergebnis", "Firmware", "Ressourcen", "Geschrieben", "Meldung",
                  "Funk", "Dauer"});
    // Narrower: the long texts (the message, the radio figures) under each row instead of in it.
    TTable narrow({"Zentrale", "Tandrel", "Ergebnis", "Firmware", "Ressourcen", "Geschrieben", "Dauer"});
    std::vector<std::string> under;
    std::string hints;
    for (const auto& r : results) {
        table.Add({r.Station, r.Address ? std::to_string(*r.Address) : "-", OutcomeText(r.Outcome),
                   VersionsText(r.Record.Firmware), VersionsText(r.Record.Resources), WrittenText(r),
                   OneLine(r.Text), RadioText(r.Statistics), SecondsText(r.Statistics)});
        narrow.Add({r.Station, r.Address ? std::to_string(*r.Address) : "-", OutcomeText(r.Outcome),
                    VersionsText(r.Record.Firmware), VersionsText(r.Record.Resources), WrittenText(r),
                    SecondsText(r.Statistics)});
        std::string lines = "    Meldung: " + OneLine(r.Text) + "\n";
        if (const std::string radio = RadioText(r.Statistics); radio != "-") {
            lines += "    Funk: " + radio + "\n";
        }
        under.push_back(lines);
        // The cause and the next step under the table, one line per line that needs them.
        const TDiagnosis d = Diagnose(r, nameStation);
        if (const std::string hint = RunLinkHint(r.Statistics); !hint.empty() && r.Address) {
            hints += "Tandrel " + std::to_string(*r.Address) + " an " + r.Station + ": " + hint + "\n";
        }
        if (!d.CauseText.empty() || !d.Advice.empty() || !d.NextCommand.empty()) {
            std::string line = r.Address ? "Tandrel " + std::to_string(*r.Address) + " an " + r.Station + ":"
                                         : "Zentrale " + r.Station + ":";
            if (!d.CauseText.empty()) {
                line += " Wahrscheinliche Ursache: " + d.CauseText;
            }
            if (!d.Advice.empty()) {
                line += " " + d.Advice;
            }
            if (!d.NextCommand.empty()) {
                line += " Weiter mit: " + d.NextCommand;
            }
            hints += line + "\n";
        }
    }
    if (table.Rows() == 0) {
        return {};
    }
    std::string rendered = table.Render();
    if (width > 0 && WidestLine(rendered) > width) {
        // Header, then each row with its texts under it.
        const std::string compact = narrow.Render();
        rendered.clear();
        size_t at = 0;
        for (size_t line = 0; at < compact.size(); ++line) {
            const size_t end = compact.find('\n', at);
            rendered += compact.substr(at, end - at + 1);
            at = end + 1;
            if (line > 0 && line - 1 < under.size()) {
                rendered += under[line - 1];
            }
        }
    }
    return rendered + (hints.empty() ? "" : "\n" + hints);
}

void PrintUpdateSummary(const std::vector<TUpdateResult>& results, int exitStatus, bool asJson,
                        bool nameStation) {
    if (asJson) {
        PrintJson(UpdateSummaryJson(results, exitStatus, nameStation));
        return;
    }
    // On a terminal the table fits its width; in a file or a pipe it keeps one row per line.
    const std::string table =
        UpdateSummaryTable(results, nameStation, StdoutIsTerminal() ? StdoutTerminalSize().Columns : 0);
    containers::WriteText(stdout, table);
    std::fflush(stdout);
}

} // namespace tandrel::tool
