// Results go to standard output: a table for people, or one JSON document (English keys) with
// --json. Messages and progress go to standard error (Progress.h), so that a script can pipe the
// results while a person still sees what happens.
//
// With --json a script reads exactly one document on standard output, whatever happened: a command's
// document is kept until the program ends and then printed once, with "exit_status" and "errors" (the
// error messages of the run, without the program's name) added; a run that ends without a document of
// its own (a usage error, no station, a failure before any result) prints one with those two keys
// only. Even a second Ctrl-C, which ends the program at once, leaves such a document behind.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandrel::tool {

using nlohmann::json;

// A text table: a header row and rows of cells, columns padded to their widest cell (counted in
// characters, not bytes, so that umlauts line up).
class TTable {
public:
    explicit TTable(std::vector<std::string> aHeader) : fHeader(std::move(aHeader)) {}
    void Add(std::vector<std::string> row) { fRows.push_back(std::move(row)); }
    size_t Rows() const { return fRows.size(); }
    std::string Render() const;
    void Print(std::FILE* out = stdout) const;

private:
    std::vector<std::string> fHeader;
    std::vector<std::vector<std::string>> fRows;
};

// "Name: value" lines with the names aligned.
class TFields {
public:
    void Add(std::string name, std::string value) { fFields.emplace_back(std::move(name), std::move(value)); }
    std::string Render() const;
    void Print(std::FILE* out = stdout) const;

private:
    std::vector<std::pair<std::string, std::string>> fFields;
};

// Characters (UTF-8 code points) of text.
size_t DisplayWidth(const std::string& text);

// How much goes to standard error: -q leaves errors and questions only, -v adds every radio exchange.
enum class TVerbosity { Quiet, Normal, Verbose };
void SetVerbosity(TVerbosity verbosity);
TVerbosity Verbosity();

// Switches --json mode on: from here on PrintJson keeps the document and FinishOutput prints it.
void SetJsonMode(bool on);
bool JsonMode();

// Keeps the command's result document for FinishOutput (one per run: a later one replaces it).
// Outside --json mode it is printed at once (indented by 2, with a line end).
void PrintJson(const json& document);

// Ends the run's output: in --json mode prints the one document (the command's, or an empty one)
// with "exit_status" and "errors" added. Does nothing outside --json mode or when called again.
void FinishOutput(int exitStatus);

// The document a hard stop leaves on standard output in --json mode (printed by the signal handler
// when FinishOutput has not begun); false when nothing is to be written.
bool TakeHardStopDocument(const char*& text, unsigned long& size);

// "tandrel-tool: " + text on standard error (even with -q); in --json mode also into "errors".
void PrintError(const std::string& text);
// Adds text to "errors" in --json mode without printing it (for a message already printed).
void RecordError(const std::string& text);
// Keys the final document gets in --json mode where the command's document has none of its own (why a
// run ended before it had a result, e.g. "open_error").
void RecordFields(const json& fields);
// text on standard error as it is (not with -q).
void PrintMessage(const std::string& text);
// "tandrel-tool: " + text on standard error, also with -q: something the user must learn about that
// is no error of this run.
void PrintNotice(const std::string& text);
// text on standard error only with -v.
void PrintVerbose(const std::string& text);

// The lock every writer to standard error holds, so that lines of several stations never interleave.
std::mutex& StderrLock();

// Lines kept at the foot of standard error and redrawn there (the compact view of update on a
// terminal). While one is set, every line the functions above write goes through its Frame, which
// returns the bytes that put the line above the foot and draw the foot again below it. Frame is
// called with StderrLock held and must not throw; SetStderrFoot takes that lock itself.
class IStderrFoot {
public:
    virtual ~IStderrFoot() = default;
    virtual std::string Frame(const std::string& standing) noexcept = 0;
};
// nullptr: none. The foot must stay alive until it has been replaced.
void SetStderrFoot(IStderrFoot* foot);

// "ja" / "nein".
const char* YesNo(bool value);

} // namespace tandrel::tool
