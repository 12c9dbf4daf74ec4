#include "tools/tandrel-tool/CompactRender.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace tandrel::tool {

namespace {

constexpr size_t kDefaultColumns = 80;
constexpr char kEllipsis[] = "\xE2\x80\xA6"; // U+2026, one column

// The next character of text at pos: its length in bytes and its code point, or 0 bytes of code point
// for a byte that does not begin a valid UTF-8 sequence (overlong forms and surrogates included).
struct TChar {
    size_t Bytes = 1;
    char32_t Code = 0;
    bool Valid = false;
};

TChar NextChar(const std::string& text, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(pos);
    if (first < 0x80) {
        return {1, first, true};
    }
    size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if ((first & 0xE0) == 0xC0) {
        length = 2;
        code = first & 0x1F;
        least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        code = first & 0x0F;
        least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        code = first & 0x07;
        least = 0x10000;
    } else {
        return {};
    }
    if (text.size() - pos < length) {
        return {};
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            return {};
        }
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {};
    }
    return {length, code, true};
}

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A character as it goes onto the terminal: its bytes, or '?' for a control character or a byte that
// is not UTF-8; columns its width there.
struct TCell {
    std::string Bytes;
    size_t Columns = 1;
};

std::vector<TCell> Cells(const std::string& text) {
    std::vector<TCell> cells;
    cells.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const TChar c = NextChar(text, pos);
        if (!c.Valid || IsControl(c.Code)) {
            cells.push_back({"?", 1});
        } else {
            cells.push_back({text.substr(pos, c.Bytes), ColumnsOf(c.Code)});
        }
        pos += c.Bytes;
    }
    return cells;
}

size_t Columns(const std::string& text) {
    size_t columns = 0;
    for (const TCell& cell : Cells(text)) {
        columns += cell.Columns;
    }
    return columns;
}

std::string PadTo(std::string text, size_t columns) {
    const size_t now = Columns(text);
    if (now < columns) {
        text.append(columns - now, ' ');
    }
    return text;
}

// "100% [##########----------]", or only the percentage without bar cells.
std::string BarText(int percent, size_t cells) {
    percent = std::clamp(percent, 0, 100);
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    std::string text = number;
    if (cells > 0) {
        const size_t filled = size_t(percent) * cells / 100;
        text += " [";
        text.append(filled, '#');
        text.append(cells - filled, '-');
        text += ']';
    }
    return text;
}

} // namespace

size_t ColumnsOf(char32_t c) {
    // Combining marks (diacritics added to the character before) take no column of their own.
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
        (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B || c == 0x200D) {
        return 0;
    }
    // East Asian wide and full-width characters, and the emoji blocks.
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
        (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
        (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
        (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
        (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD)) {
        return 2;
    }
    return 1;
}

std::string FitToWidth(const std::string& text, size_t columns) {
    const std::vector<TCell> cells = Cells(text);
    size_t total = 0;
    for (const TCell& cell : cells) {
        total += cell.Columns;
    }
    std::string out;
    if (total <= columns) {
        for (const TCell& cell : cells) {
            out += cell.Bytes;
        }
        return out;
    }
    if (columns == 0) {
        return out;
    }
    // Cut: what fits in one column less, then the ellipsis, so that a cut text is seen as one. Combining
    // marks right after the cut still belong to the last character kept.
    size_t used = 0;
    for (const TCell& cell : cells) {
        if (used + cell.Columns > columns - 1) {
            break;
        }
        out += cell.Bytes;
        used += cell.Columns;
    }
    return out + kEllipsis;
}

std::vector<std::string> RenderLiveRows(const std::vector<TLiveRow>& rows, size_t columns, size_t lines) {
    const size_t width = columns == 0 ? kDefaultColumns : columns;
    const size_t usable = width - 1;
    size_t shown = rows.size();
    size_t hidden = 0;
    if (lines > 0) {
        const size_t most = std::max<size_t>(lines - 1, 1);
        if (rows.size() > most) {
            shown = most - 1;
            hidden = rows.size() - shown;
        }
    }

    std::vector<std::string> labels;
    size_t labelColumns = 0;
    bool anyBar = false;
    for (size_t i = 0; i < shown; ++i) {
        labels.push_back(FitToWidth(rows[i].Label, std::numeric_limits<size_t>::max()));
        labelColumns = std::max(labelColumns, Columns(labels.back()));
        anyBar = anyBar || rows[i].Percent.has_value();
    }
    const size_t barCells = width >= 60 ? 20 : width >= 40 ? 10 : 0;
    const size_t barColumns = BarText(0, barCells).size();

    std::vector<std::string> out;
    out.reserve(shown + (hidden > 0 ? 1 : 0));
    for (size_t i = 0; i < shown; ++i) {
        std::string line = labelColumns > 0 ? PadTo(labels[i], labelColumns) + ' ' : std::string();
        if (anyBar) {
            line += rows[i].Percent ? BarText(*rows[i].Percent, barCells) : std::string(barColumns, ' ');
            line += ' ';
        }
        line += rows[i].Phase;
        out.push_back(FitToWidth(line, usable));
    }
    if (hidden > 0) {
        // At least two: a single one would have had the line itself.
        out.push_back(FitToWidth(
            std::string(kEllipsis) + " und " + std::to_string(hidden) + " weitere Tandrels", usable));
    }
    return out;
}

std::string RedrawFrame(size_t drawn, const std::string& standing, const std::vector<std::string>& block) {
    std::string out = "\r";
    if (drawn > 0) {
        // Up to the block's first line ("0A" would move one line on most terminals).
        out += "\033[" + std::to_string(drawn) + "A";
    }
    if (!standing.empty()) {
        // Standing lines may wrap: cleared before, not behind them.
        out += "\033[J";
        out += standing;
        if (standing.back() != '\n') {
            out += '\n';
        }
    }
    for (const std::string& line : block) {
        // Each line overwrites the one drawn before and clears what is left of it.
        out += line;
        out += "\033[K\n";
    }
    // Rows of the block before that are no longer there.
    out += "\033[J";
    return out;
}

} // namespace tandrel::tool
