// HACKING.md against the tree: every file it names exists, and every entry point of its walk, written
// `Name` (`file`), is still in that file. A rename or a move that leaves the map behind fails here, as
// the tool's manual pages fail test_tool_docs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = TANDREL_SOURCE_DIR;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text with its line breaks and the indentation of continued lines as single blanks, so that a
// `Name` (`file`) broken over two lines is still one.
std::string OneLine(const std::string& text) {
    return std::regex_replace(text, std::regex("\\s*\\n\\s*"), " ");
}

// A file named in backticks: a folder and a name with an extension; patterns ("Cmd*.cpp",
// "tests/<folder>/", "...Posix.cpp") and build products ("build/X") are no files.
bool IsFileName(const std::string& word) {
    static const std::regex file("[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)*/[A-Za-z0-9_-]+\\.[A-Za-z0-9.]+");
    return std::regex_match(word, file) && word.rfind("build/", 0) != 0;
}

// "update::TRadioSession" -> {"TRadioSession"}, "TWizard::Press" -> {"TWizard", "Press"}: the
// namespaces in front (lower case in this tree) left out, a lower-case name of its own ("main") kept.
std::vector<std::string> NameParts(const std::string& name) {
    std::vector<std::string> parts;
    for (size_t at = 0; at <= name.size();) {
        const size_t end = std::min(name.find("::", at), name.size());
        const std::string part = name.substr(at, end - at);
        const bool qualifier = end < name.size() && parts.empty() && !part.empty() &&
                               std::islower(static_cast<unsigned char>(part[0]));
        if (!part.empty() && !qualifier) {
            parts.push_back(part);
        }
        at = end + 2;
    }
    return parts;
}

bool HasWord(const std::string& text, const std::string& word) {
    return std::regex_search(text, std::regex("\\b" + word + "\\b"));
}

// The entry point is in the file: a member in a source file as Class::Member (its definition), a
// class, a member in a header or a free function as each part of its name a word of the file.
bool HoldsEntryPoint(const std::string& file, const std::string& text,
                     const std::vector<std::string>& parts) {
    if (parts.size() == 2 && file.ends_with(".cpp")) {
        return HasWord(text, parts[0] + "::" + parts[1]);
    }
    for (const std::string& part : parts) {
        if (!HasWord(text, part)) {
            return false;
        }
    }
    return !parts.empty();
}

TEST(Hacking, EveryFileItNamesExists) {
    const std::string text = ReadText(kSource / "HACKING.md");
    ASSERT_FALSE(text.empty());
    std::set<std::string> missing;
    size_t named = 0;
    const std::regex quoted("`([^`]+)`");
    for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it) {
        const std::string word = (*it)[1];
        if (IsFileName(word)) {
            ++named;
            if (!fs::exists(kSource / word)) {
                missing.insert(word);
            }
        }
    }
    EXPECT_GT(named, 0u) << "no file named at all: the pattern no longer matches the document";
    for (const std::string& file : missing) {
        ADD_FAILURE() << "HACKING.md names " << file << ", which does not exist";
    }
}

TEST(Hacking, EveryEntryPointIsInItsFile) {
    const std::string text = OneLine(ReadText(kSource / "HACKING.md"));
    const std::regex entry("`([A-Za-z_][A-Za-z0-9_:]*)` \\(`([^`]+)`");
    size_t checked = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
        const std::string name = (*it)[1];
        const std::string file = (*it)[2];
        if (!IsFileName(file)) {
            continue;
        }
        ++checked;
        const std::string source = ReadText(kSource / file);
        EXPECT_TRUE(HoldsEntryPoint(file, source, NameParts(name)))
            << "HACKING.md: `" << name << "` is not in " << file;
    }
    EXPECT_GT(checked, 0u) << "no entry point found: the pattern no longer matches the document";
}

// The check itself: a name that is not in its file, a member of another class, and a file that is
// not there are all told apart from the entry points that are.
TEST(Hacking, TheCheckTellsAStaleEntryPoint) {
    const std::string source = "bool TDevice::RadioExchange(int) {}\nclass TPackageList {};\n";
    EXPECT_TRUE(HoldsEntryPoint("x.cpp", source, NameParts("device::TDevice::RadioExchange")));
    EXPECT_TRUE(HoldsEntryPoint("x.h", source, NameParts("TPackageList")));
    EXPECT_TRUE(HoldsEntryPoint("x.cpp", "int main() {}", NameParts("main")));
    EXPECT_FALSE(HoldsEntryPoint("x.cpp", source, NameParts("TDevice::TransferWireless")));
    EXPECT_FALSE(HoldsEntryPoint("x.cpp", source, NameParts("TUSB::RadioExchange")));
    EXPECT_FALSE(HoldsEntryPoint("x.h", source, NameParts("TPackage")));
    EXPECT_TRUE(IsFileName("usb/HidUsb.cpp"));
    EXPECT_FALSE(IsFileName("tests/<folder>/"));
    EXPECT_FALSE(IsFileName("Cmd*.cpp"));
    EXPECT_FALSE(IsFileName("build/X"));
}

} // namespace
