// The compact view's drawing without a terminal: texts cut to the width (never inside a character,
// never wider than the terminal), the rows with their bar, and frames that, played on a terminal,
// leave the standing lines and the current rows and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/TerminalScreen.h"
#include "tools/tandrel-tool/CompactRender.h"

namespace tandrel::tool::testing {
namespace {

// Columns of text as the compact view counts them; -1 for text that is no valid UTF-8 or holds a
// control character (what must never reach the terminal).
int TerminalColumns(const std::string& text) {
    int columns = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80             ? 1
                        : (c & 0xE0) == 0xC0 ? 2
                        : (c & 0xF0) == 0xE0 ? 3
                        : (c & 0xF8) == 0xF0 ? 4
                                             : 0;
        if (length == 0 || i + length > text.size()) {
            return -1;
        }
        char32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return -1;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            return -1;
        }
        columns += int(ColumnsOf(code));
        i += length;
    }
    return columns;
}

struct TFitCase {
    const char* Name;
    std::string Text;
    size_t Columns;
    std::string Expected;
};

void PrintTo(const TFitCase& c, std::ostream* os) {
    *os << c.Name;
}

class CompactFit : public ::testing::TestWithParam<TFitCase> {};

TEST_P(CompactFit, CutsAndCleansText) {
    const TFitCase& c = GetParam();
    const std::string fitted = FitToWidth(c.Text, c.Columns);
    EXPECT_EQ(fitted, c.Expected);
    const int columns = TerminalColumns(fitted);
    ASSERT_GE(columns, 0) << fitted;
    EXPECT_LE(size_t(columns), c.Columns);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CompactFit,
    ::testing::Values(TFitCase{"FitsAsItIs", "Firmware: Sektor 12", 19, "Firmware: Sektor 12"},
                      // A cut text ends in an ellipsis; the umlaut before it stays whole.
                      TFitCase{"CutAfterUmlaut", "Übertragung", 5, "Über\xE2\x80\xA6"},
                      TFitCase{"CutBeforeUmlaut", "Prüfung", 3, "Pr\xE2\x80\xA6"},
                      TFitCase{"WideCharactersCountTwice", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 5,
                               "\xE6\x97\xA5\xE6\x9C\xAC\xE2\x80\xA6"},
                      TFitCase{"WideCharacterThatWouldStraddleTheCut", "a\xE6\x97\xA5\xE6\x9C\xAC", 3,
                               "a\xE2\x80\xA6"},
                      // A combining accent takes no column and stays with its letter.
                      TFitCase{"CombiningMark", "Re\xCC\x81sume\xCC\x81", 6, "Re\xCC\x81sume\xCC\x81"},
                      TFitCase{"NoRoom", "abc", 0, ""},
                      // A device's string must not move the cursor or clear the screen.
                      TFitCase{"EscapeSequence", "a\033[2Jb", 10, "a?[2Jb"},
                      TFitCase{"LineBreaksAndTab", "a\r\nb\tc", 10, "a??b?c"},
                      TFitCase{"C1Control",
                               "x\xC2\x9B"
                               "1A",
                               10, "x?1A"},
                      TFitCase{"InvalidBytes", "a\xC3 \xC0\xAF \xED\xA0\x80 \xFF", 20, "a? ?? ??? ?"},
                      TFitCase{"TruncatedSequenceAtTheEnd", "ab\xE2\x80", 10, "ab??"}),
    [](const ::testing::TestParamInfo<TFitCase>& info) { return std::string(info.param.Name); });

const std::string kLongPhase = "Initialisierung des Programmiervorgangs (Bitte warten...) und noch viel "
                               "mehr Text über die Größe jeder denkbaren Zeile hinaus";

TEST(CompactRows, NoLineReachesTheLastColumnAtAnyWidth) {
    const std::vector<TLiveRow> rows{{"[1001/9]", kLongPhase, 42},
                                     {"[1002/11]", "Resourcen: Lösche Sektor 40", std::nullopt},
                                     {"[100123/65535]", kLongPhase, 100}};
    for (size_t columns : {1, 2, 10, 20, 39, 40, 41, 59, 60, 61, 80, 132, 300}) {
        const std::vector<std::string> lines = RenderLiveRows(rows, columns, 50);
        ASSERT_EQ(lines.size(), rows.size()) << columns;
        for (const std::string& line : lines) {
            const int width = TerminalColumns(line);
            ASSERT_GE(width, 0) << line;
            EXPECT_LT(size_t(width), columns) << columns << ": " << line;
        }
    }
}

TEST(CompactRows, PercentAndBarInOneColumnForAllRows) {
    const std::vector<TLiveRow> rows{{"[1001/9]", "Firmware: Schreibe Daten", 42},
                                     {"[1002/11]", "Initialisierung", std::nullopt}};
    const std::vector<std::string> wide = RenderLiveRows(rows, 80, 0);
    ASSERT_EQ(wide.size(), 2u);
    // 42 % of 20 cells is 8.
    EXPECT_EQ(wide[0], "[1001/9]   42% [########------------] Firmware: Schreibe Daten");
    EXPECT_EQ(wide[1], "[1002/11]" + std::string(29, ' ') + "Initialisierung");
    EXPECT_EQ(wide[0].find("Firmware"), wide[1].find("Initialisierung"));

    // Narrower: a shorter bar, and below 40 columns the percentage alone.
    EXPECT_EQ(RenderLiveRows(rows, 50, 0)[0], "[1001/9]   42% [####------] Firmware: Schreibe D\xE2\x80\xA6");
    EXPECT_EQ(RenderLiveRows(rows, 30, 0)[0], "[1001/9]   42% Firmware: Sch\xE2\x80\xA6");

    // Without a region running there is no column for it.
    const std::vector<TLiveRow> none{{"[1001/9]", "Initialisierung", std::nullopt}};
    EXPECT_EQ(RenderLiveRows(none, 80, 0)[0], "[1001/9] Initialisierung");
    // Without a label (the single progress line of the station's commands) no column for it.
    EXPECT_EQ(RenderLiveRows({{"", "Station: Schreiben", 5}}, 80, 0)[0],
              "  5% [#-------------------] Station: Schreiben");
    // A width that is not known is taken as 80 columns.
    EXPECT_EQ(RenderLiveRows(rows, 0, 0), wide);
}

TEST(CompactRows, RowsBeyondTheScreenAreCounted) {
    std::vector<TLiveRow> rows;
    for (int i = 0; i < 6; ++i) {
        rows.push_back({"[" + std::to_string(1000 + i) + "/9]", "Firmware", i * 10});
    }
    // A screen of 5 lines keeps one free: 3 rows and the line that counts the other 3.
    const std::vector<std::string> lines = RenderLiveRows(rows, 80, 5);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].substr(0, 8), "[1002/9]");
    EXPECT_EQ(lines[3], "\xE2\x80\xA6 und 3 weitere Tandrels");
    EXPECT_EQ(RenderLiveRows(rows, 80, 7).size(), 6u);
    EXPECT_EQ(RenderLiveRows(rows, 80, 0).size(), 6u);
}

// Frames as the compact view sends them, one after the other, played on a terminal.
TEST(CompactFrames, ScreenHoldsTheStandingLinesAndTheCurrentRows) {
    TTerminalScreen screen(40);
    size_t drawn = 0;
    auto frame = [&](const std::string& standing, const std::vector<std::string>& block) {
        screen.Feed(RedrawFrame(drawn, standing, block));
        drawn = block.size();
    };
    frame("[1001] Angemeldete Tandrels: 9\n", {});
    frame({}, {"[1001/9] Initialisierung des Vorgangs"});
    frame({}, {"[1001/9] Initialisierung", "[1002/9] Initialisierung"});
    EXPECT_EQ(screen.Lines(),
              (std::vector<std::string>{"[1001] Angemeldete Tandrels: 9", "[1001/9] Initialisierung",
                                        "[1002/9] Initialisierung"}));
    // A standing line longer than the screen wraps above the rows; the rows are drawn below it.
    const std::string result = "[1001/9] aktualisiert: Die Aktualisierung der Tandrel wurde erfolgreich "
                               "abgeschlossen.";
    frame(result + "\n", {"[1002/9]  50% Firmware"});
    EXPECT_EQ(screen.Lines(),
              (std::vector<std::string>{"[1001] Angemeldete Tandrels: 9", result, "[1002/9]  50% Firmware"}));
    // A shorter text over a longer one leaves nothing of the longer.
    frame({}, {"[1002/9] Neustart"});
    frame("[1002/9] aktualisiert\n", {});
    EXPECT_EQ(screen.Lines(),
              (std::vector<std::string>{"[1001] Angemeldete Tandrels: 9", result, "[1002/9] aktualisiert"}));
    EXPECT_EQ(screen.Wrapped().size(), 2u); // only the result line, over three screen lines
    EXPECT_TRUE(screen.Unknown().empty());
}

} // namespace
} // namespace tandrel::tool::testing
