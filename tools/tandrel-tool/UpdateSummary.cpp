#include "tools/tandrel-tool/UpdateSummary.h"

#include <cstdio>

#include "tools/tandrel-tool/Output.h"
#include "tools/tandrel-tool/UpdateView.h"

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

} // namespace

nlohmann::json UpdateSummaryJson(const std::vector<TUpdateResult>& results, int exitStatus) {
    nlohmann::json lines = nlohmann::json::array();
    for (const auto& r : results) {
        lines.push_back({{"station", r.Station},
                         {"station_path", r.StationPath},
                         {"address", r.Address ? nlohmann::json(*r.Address) : nlohmann::json(nullptr)},
                         {"result", OutcomeKey(r.Outcome)},
                         {"text", JsonText(r.Text)},
                         {"statistics", r.Statistics}});
    }
    return {{"results", lines}, {"exit_status", exitStatus}};
}

std::string UpdateSummaryTable(const std::vector<TUpdateResult>& results) {
    TTable table({"Station", "Handregler", "Ergebnis", "Meldung"});
    for (const auto& r : results) {
        table.Add({r.Station, r.Address ? std::to_string(*r.Address) : "-", OutcomeText(r.Outcome),
                   OneLine(r.Text)});
    }
    return table.Rows() == 0 ? std::string() : table.Render();
}

void PrintUpdateSummary(const std::vector<TUpdateResult>& results, int exitStatus, bool asJson) {
    if (asJson) {
        PrintJson(UpdateSummaryJson(results, exitStatus));
        return;
    }
    const std::string table = UpdateSummaryTable(results);
    std::fputs(table.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace tandrel::tool
