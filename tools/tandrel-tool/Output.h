// Results go to standard output: a table for people, or one JSON document (English keys) with
// --json. Messages and progress go to standard error (Progress.h), so that a script can pipe the
// results while a person still sees what happens.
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

// Prints the document (indented by 2) and a line end on standard output.
void PrintJson(const json& document);

// "tandrel-tool: " + text on standard error.
void PrintError(const std::string& text);
// text on standard error as it is.
void PrintMessage(const std::string& text);

// The lock every writer to standard error holds, so that lines of several stations never interleave.
std::mutex& StderrLock();

// "ja" / "nein".
const char* YesNo(bool value);

} // namespace tandrel::tool
