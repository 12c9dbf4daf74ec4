// The version lives in CMakeLists.txt alone; the manual pages, the package's changelog and the
// desktop metadata name it too, and a release that forgets one of them ships a wrong number.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "product/Version.h"

namespace tandrel::product {
namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct TVersionMention {
    const char* File;    // below the source tree
    const char* Pattern; // its first match's group 1 is the version the file names
};

TEST(ProductVersion, EveryDocumentNamesTheProjectVersion) {
    const TVersionMention mentions[] = {
        {"resources/linux/man/tandrel-update.1", R"re(^\.TH \S+ 1 "[^"]*" "tandrel-updater ([^"]+)")re"},
        {"resources/linux/man/tandrel-tool.1", R"re(^\.TH \S+ 1 "[^"]*" "tandrel-updater ([^"]+)")re"},
        {"resources/linux/man/tandrel-sim.1", R"re(^\.TH \S+ 1 "[^"]*" "tandrel-updater ([^"]+)")re"},
        {"resources/linux/changelog", R"re(^tandrel-updater \(([^)]+)\))re"},
        {"resources/linux/de.qrn.TandrelUpdate.metainfo.xml", R"re(<release version="([^"]+)")re"},
    };
    for (const TVersionMention& m : mentions) {
        const std::string text = ReadText(std::string(TANDREL_SOURCE_DIR "/") + m.File);
        ASSERT_FALSE(text.empty()) << m.File;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(text, match, std::regex(m.Pattern, std::regex::multiline))) << m.File;
        EXPECT_EQ(match[1].str(), kVersionText) << m.File << " names another version than CMakeLists.txt";
    }
}

} // namespace
} // namespace tandrel::product
