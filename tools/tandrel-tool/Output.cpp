/*
 * Renders tables and fields, and carries the program's results to standard output and its messages
 * to standard error. In JSON mode the document, errors and extra fields are gathered in one locked
 * state until FinishOutput merges and writes them. FinishOutput and TakeHardStopDocument compete
 * for one atomic flag, so only the first of them supplies the final document. JSON mode has to be
 * set before anything is recorded, since errors and fields reported earlier are not kept. Messages
 * pass through WriteStderr, which holds one lock for the foot and the write.
 */
#include "tools/tandrel-tool/Output.h"
#include "containers/Console.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

namespace tandrel::tool {

namespace {

std::atomic<TVerbosity> gVerbosity{TVerbosity::Normal};
// Atomic, so that the signal handler can read it through TakeHardStopDocument without taking a
// lock.
std::atomic<bool> gJson{false};
// Set once the final document is being written: from then on a hard stop adds nothing.
std::atomic<bool> gFinished{false};

// Lock guards the three members below it; FinishOutput copies them out under it.
struct TJsonState {
    std::mutex Lock;
    std::optional<json> Document;
    std::vector<std::string> Errors;
    json Fields = json::object();
};

TJsonState& JsonState() {
    // Never destroyed: a thread may still report an error while the program ends.
    static TJsonState* state = new TJsonState;
    return *state;
}

// A ready constant, because a signal handler must neither allocate memory nor wait for a lock.
// Errors recorded so far are therefore not in it.
const char kHardStopDocument[] = "{\n  \"errors\": [\n    \"abgebrochen\"\n  ],\n  \"exit_status\": 130\n}\n";

void WriteDocument(const json& document) {
    // Invalid UTF-8 from a device string must not end the program: it is replaced.
    const std::string text = document.dump(2, ' ', false, json::error_handler_t::replace);
    containers::WriteText(stdout, text + '\n');
    std::fflush(stdout);
}

// Guarded by StderrLock.
IStderrFoot* gFoot = nullptr;

// Writes whole lines to standard error, above the foot when one is set.
void WriteStderr(const std::string& lines) {
    // Held from the look at gFoot to the flush, so the foot cannot be exchanged in between. The
    // mutex is not recursive: a Frame that called PrintError or PrintMessage would lock it a
    // second time.
    std::lock_guard lock(StderrLock());
    if (gFoot != nullptr) {
        containers::WriteText(stderr, gFoot->Frame(lines));
    } else {
        containers::WriteText(stderr, lines);
    }
    std::fflush(stderr);
}

} // namespace

void SetStderrFoot(IStderrFoot* foot) {
    // Waits for a writer still using the old foot; once this function returns, the old foot is no
    // longer used here and may be destroyed.
    std::lock_guard lock(StderrLock());
    gFoot = foot;
}

void SetVerbosity(TVerbosity verbosity) {
    gVerbosity.store(verbosity);
}

TVerbosity Verbosity() {
    return gVerbosity.load();
}

void SetJsonMode(bool on) {
    gJson.store(on);
}

bool JsonMode() {
    return gJson.load();
}

std::mutex& StderrLock() {
    // Several stations may report from threads of their own; lines must not interleave.
    static std::mutex lock;
    return lock;
}

size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. "ü" is C3 BC: C3
        // counts, BC does not, which gives a width of 1.
        if ((c & 0xC0) != 0x80) {
            ++width;
        }
    }
    return width;
}

std::string TTable::Render() const {
    std::vector<size_t> widths(fHeader.size(), 0);
    auto measure = [&](const std::vector<std::string>& row) {
        // A row may have more cells than the header. Widening here keeps widths[i] valid for every
        // cell that emit visits.
        if (widths.size() < row.size()) {
            widths.resize(row.size(), 0);
        }
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
        }
    };
    measure(fHeader);
    for (const auto& row : fRows) {
        measure(row);
    }
    std::string out;
    auto emit = [&](const std::vector<std::string>& row) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                // Pads to the column width plus a gap of two: a cell of 3 characters in a column
                // of 8 gets 7 spaces. The difference cannot go below zero, as measure has seen
                // every row first.
                line.append(widths[i] - DisplayWidth(row[i]) + 2, ' ');
            }
        }
        // Empty cells at the end of a row would otherwise leave the padding of the cells before
        // them.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line;
        out += '\n';
    };
    emit(fHeader);
    for (const auto& row : fRows) {
        emit(row);
    }
    return out;
}

void TTable::Print(std::FILE* out) const {
    containers::WriteText(out, Render());
    std::fflush(out);
}

std::string TFields::Render() const {
    size_t width = 0;
    for (const auto& [name, value] : fFields) {
        width = std::max(width, DisplayWidth(name));
    }
    std::string out;
    for (const auto& [name, value] : fFields) {
        out += name;
        out += ':';
        // The widest name gets one space after its colon; a name of 7 characters beside one of 10
        // gets 4, so the values line up.
        out.append(width - DisplayWidth(name) + 1, ' ');
        out += value;
        out += '\n';
    }
    return out;
}

void TFields::Print(std::FILE* out) const {
    containers::WriteText(out, Render());
    std::fflush(out);
}

void PrintJson(const json& document) {
    if (!JsonMode()) {
        WriteDocument(document);
        return;
    }
    TJsonState& state = JsonState();
    std::lock_guard lock(state.Lock);
    state.Document = document;
}

void FinishOutput(int exitStatus) {
    // The mode is tested first, so a call outside JSON mode leaves the flag untouched. exchange
    // returns the old value, which lets just one caller past, even if a hard stop comes at the
    // same moment.
    if (!JsonMode() || gFinished.exchange(true)) {
        return;
    }
    TJsonState& state = JsonState();
    json document;
    {
        std::lock_guard lock(state.Lock);
        // A result that is not an object has no room for further keys and is wrapped: [1, 2]
        // becomes {"result": [1, 2]}, followed by the status and errors.
        document = state.Document && state.Document->is_object() ? *state.Document : json::object();
        if (state.Document && !state.Document->is_object()) {
            document["result"] = *state.Document;
        }
        // Recorded fields fill gaps only; the command's own keys win. The two keys set afterwards
        // replace any of the same name.
        for (const auto& [key, value] : state.Fields.items()) {
            if (!document.contains(key)) {
                document[key] = value;
            }
        }
        document["exit_status"] = exitStatus;
        document["errors"] = state.Errors;
    }
    // Written from the local copy after the lock is released, so a slow reader of standard output
    // does not hold up threads that report errors. What they record from now on is not printed.
    WriteDocument(document);
}

bool TakeHardStopDocument(const char*& text, unsigned long& size) {
    if (!gJson.load() || gFinished.exchange(true)) {
        return false;
    }
    text = kHardStopDocument;
    // Leaves out the terminating zero of the array. When false is returned, text and size stay as
    // they were.
    size = sizeof(kHardStopDocument) - 1;
    return true;
}

void RecordError(const std::string& text) {
    if (JsonMode()) {
        TJsonState& state = JsonState();
        std::lock_guard lock(state.Lock);
        state.Errors.push_back(text);
    }
}

void RecordFields(const json& fields) {
    if (JsonMode() && fields.is_object()) {
        TJsonState& state = JsonState();
        std::lock_guard lock(state.Lock);
        for (const auto& [key, value] : fields.items()) {
            // A later value for the same key replaces the earlier one.
            state.Fields[key] = value;
        }
    }
}

void PrintError(const std::string& text) {
    // The lock on the JSON state is released before WriteStderr takes its own, so the two are not
    // held together and cannot deadlock.
    RecordError(text);
    WriteStderr("tandrel-tool: " + text + "\n");
}

void PrintMessage(const std::string& text) {
    if (Verbosity() == TVerbosity::Quiet) {
        return;
    }
    WriteStderr(text + "\n");
}

void PrintNotice(const std::string& text) {
    WriteStderr("tandrel-tool: " + text + "\n");
}

void PrintVerbose(const std::string& text) {
    if (Verbosity() != TVerbosity::Verbose) {
        return;
    }
    WriteStderr(text + "\n");
}

const char* YesNo(bool value) {
    return value ? "ja" : "nein";
}

} // namespace tandrel::tool
