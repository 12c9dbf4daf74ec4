// update --log FILE: the workshop's record of what was done, one JSON line per handheld (runs and
// skipped handhelds; a station's own line names no handheld and is not recorded), appended as soon as
// the handheld's line is final. Each line is one write at the file's end (containers/File.h,
// TAppendFile), so several tools may record into the same file at once without mixing their lines.
//
// The file is opened before any station is touched: a log that cannot be written refuses the update
// instead of leaving it unrecorded. A line that cannot be written later (a full disk) is named on
// standard error, the update goes on and its summary is printed as usual; the exit status then says
// that something failed.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "containers/File.h"
#include "station/UpdateBatch.h"

namespace tandrel::tool {

// A moment as ISO 8601 in UTC to the second: "2026-12-19T03:06:31Z".
std::string IsoUtcTime(std::chrono::system_clock::time_point when);

// The record of one handheld's line: its summary line (UpdateLineJson) without the statistics, with
// the time the line became final and the run's duration in seconds (null without a run).
nlohmann::json UpdateLogRecord(const station::TUpdateResult& result,
                               std::chrono::system_clock::time_point when, bool nameStation);

class TUpdateLog {
public:
    // Opens (or creates) the file for appending; false with a German Error when it cannot be.
    bool Open(const std::string& fileName, std::string& Error);
    // Appends the line of one handheld, at once. Called from the stations' threads, several at once. A
    // line that cannot be written is named on standard error (and in --json mode in "errors").
    void Record(const station::TUpdateResult& result, bool nameStation);
    // Some line could not be written.
    bool Failed() const { return fFailed.load(); }

private:
    std::string fFileName;
    containers::TAppendFile fFile;
    std::atomic<bool> fFailed{false};
};

} // namespace tandrel::tool
