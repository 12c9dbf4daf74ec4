/*
 * Turns results into JSON lines and appends them to the log file. Open has to succeed before
 * Record is used. Record builds its line in local variables, so calls from several threads share
 * just the open file, its name, which stays unchanged after Open, and the atomic failure flag.
 */
#include "tools/tandrel-tool/UpdateLog.h"

#include <cerrno>
#include <cstdio>

#include "tools/tandrel-tool/HexInput.h"
#include "tools/tandrel-tool/Output.h"
#include "tools/tandrel-tool/UpdateSummary.h"

namespace tandrel::tool {

std::string IsoUtcTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Unlike a cast, floor rounds towards the past, so a moment before 1970 also gets a time of
    // day between 00:00:00 and 23:59:59.
    const auto second = floor<seconds>(when);
    const auto day = floor<days>(second);
    const year_month_day date{day};
    const hh_mm_ss time{second - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return text;
}

nlohmann::json UpdateLogRecord(const station::TUpdateResult& result,
                               std::chrono::system_clock::time_point when, bool nameStation) {
    nlohmann::json record = UpdateLineJson(result, nameStation);
    // Copied out before the erase, because the duration is still read from it below.
    const nlohmann::json statistics = record["statistics"];
    record.erase("statistics");
    record["time"] = IsoUtcTime(when);
    record["seconds"] = statistics.contains("seconds") ? statistics["seconds"] : nlohmann::json(nullptr);
    return record;
}

bool TUpdateLog::Open(const std::string& fileName, std::string& Error) {
    fFileName = fileName;
    if (containers::KindOfFile(fileName) == containers::TFileKind::Directory) {
        // Windows calls opening a folder a missing permission; the real reason is plainer.
        Error =
            "Die Protokolldatei " + fileName + " kann nicht geöffnet werden: " + FileErrorText(EISDIR) + ".";
        return false;
    }
    if (!fFile.Open(fileName)) {
        Error =
            "Die Protokolldatei " + fileName + " kann nicht geöffnet werden: " + FileErrorText(errno) + ".";
        return false;
    }
    return true;
}

void TUpdateLog::Record(const station::TUpdateResult& result, bool nameStation) {
    if (!result.Address) {
        return;
    }
    // The indent of -1 keeps the record on one line, with line breaks inside texts escaped.
    // Invalid UTF-8 is replaced, where the default handler would throw.
    const std::string line = UpdateLogRecord(result, std::chrono::system_clock::now(), nameStation)
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                             "\n";
    if (fFile.Append(line.data(), line.size())) {
        return;
    }
    // Fetched before anything else, since later calls may overwrite errno.
    const std::string reason = FileErrorText(errno);
    fFailed = true;
    PrintError("Die Protokolldatei " + fFileName + " konnte nicht geschrieben werden (" + reason +
               "): der Eintrag der Tandrel " + std::to_string(*result.Address) + " an der Zentrale " +
               result.Station + " fehlt darin.");
}

} // namespace tandrel::tool
