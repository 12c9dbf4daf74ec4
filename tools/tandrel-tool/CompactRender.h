// What the compact view of `update` draws on a terminal, as pure functions of its rows and the
// terminal's size, so that they can be checked without a terminal: one line per running handheld (its
// station and address, the bar and percentage of the region being written, the procedure's status
// text), cut to the width so that no line ever wraps, and the bytes that redraw such a block in place
// below the lines that stand above it. CompactView.h draws them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::tool {

// One running handheld.
struct TLiveRow {
    std::string Label;          // "[1001/9]": the station's serial number and the handheld's address
    std::string Phase;          // the procedure's status text, on one line
    std::optional<int> Percent; // 0..100 while a region is written
};

// Columns a character takes on a terminal: 0 for combining marks, 2 for East Asian wide characters
// and emoji, 1 for the rest.
size_t ColumnsOf(char32_t c);

// text as it may go onto the terminal, at most columns wide: cut after the last character that fits
// (never inside a UTF-8 sequence), control characters and bytes that are not UTF-8 replaced by '?',
// so that a string a device reports can neither move the cursor nor break a line.
std::string FitToWidth(const std::string& text, size_t columns);

// The block's lines for a terminal of columns x lines (0: unknown, then 80 x unlimited). Labels are
// padded to the widest (no column for them when all are empty); while a row has a region running,
// every row has a column for the percentage and the bar (the bar left out below 40 columns). Each line
// is at most columns - 1 wide: the last column is never written, so that no terminal wraps or holds a
// pending wrap. At most lines - 1 rows; the rows beyond are counted in the last line.
std::vector<std::string> RenderLiveRows(const std::vector<TLiveRow>& rows, size_t columns, size_t lines);

// The bytes that replace a block of `drawn` lines (drawn with the cursor left at the start of the line
// below it) by `standing` (whole lines ending in "\n", which stay where they are written and may wrap)
// followed by `block`; the cursor ends at the start of the line below the new block.
std::string RedrawFrame(size_t drawn, const std::string& standing, const std::vector<std::string>& block);

} // namespace tandrel::tool
