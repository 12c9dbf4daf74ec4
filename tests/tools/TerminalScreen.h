// A small terminal for tests: takes the bytes a program writes to its terminal and keeps the screen
// they leave, as a terminal of the given width would show it. It knows what the compact view of update
// sends (printable UTF-8, "\r", "\n", cursor up "ESC[nA", erase in line "ESC[K", erase below "ESC[J")
// and counts every other escape sequence as unknown. A line longer than the width wraps onto the next
// screen line, which is noted, and Lines() gives the text lines again as written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tandrel::tool::testing {

class TTerminalScreen {
public:
    explicit TTerminalScreen(size_t columns) : fColumns(columns) {}

    void Feed(const std::string& bytes) {
        for (char c : bytes) {
            Feed(c);
        }
    }

    // The text lines on the screen (wrapped screen lines joined again), trailing spaces and the empty
    // lines at the end left out.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (size_t i = 0; i < fScreen.size(); ++i) {
            std::string text;
            for (const std::string& cell : fScreen[i].Cells) {
                text += cell.empty() ? " " : cell;
            }
            if (fScreen[i].Continued && !lines.empty()) {
                lines.back() += text;
            } else {
                lines.push_back(text);
            }
        }
        for (std::string& line : lines) {
            line.erase(line.find_last_not_of(' ') + 1);
        }
        while (!lines.empty() && lines.back().empty()) {
            lines.pop_back();
        }
        return lines;
    }

    // The screen lines that wrapped at the right edge (their text when they did).
    const std::vector<std::string>& Wrapped() const { return fWrapped; }
    // Escape sequences other than the ones above, as received.
    const std::vector<std::string>& Unknown() const { return fUnknown; }
    // How often the cursor moved up (redraws).
    size_t CursorUps() const { return fUps; }
    // Erases below received: the compact view ends each frame with one.
    size_t Frames() const { return fFrames; }

private:
    struct TScreenLine {
        std::vector<std::string> Cells;
        bool Continued = false; // the line before wrapped onto this one
    };

    TScreenLine& Current() {
        while (fScreen.size() <= fRow) {
            fScreen.emplace_back();
        }
        return fScreen[fRow];
    }

    void Feed(char c) {
        const auto byte = static_cast<unsigned char>(c);
        if (!fEscape.empty()) {
            fEscape += c;
            if (fEscape.size() == 2 && c != '[') {
                fUnknown.push_back(fEscape);
                fEscape.clear();
            } else if (fEscape.size() > 2 && byte >= 0x40 && byte <= 0x7E) {
                Sequence();
                fEscape.clear();
            }
            return;
        }
        if (!fPending.empty()) {
            if ((byte & 0xC0) == 0x80) {
                fPending += c;
                if (fPending.size() == fPendingLength) {
                    Put(fPending);
                    fPending.clear();
                }
                return;
            }
            Put("?"); // a sequence broken off
            fPending.clear();
        }
        if (c == '\033') {
            fEscape = c;
        } else if (c == '\r') {
            fColumn = 0;
        } else if (c == '\n') {
            ++fRow;
            fColumn = 0;
            Current();
        } else if (byte >= 0xC0) {
            fPending = c;
            fPendingLength = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        } else {
            Put(std::string(1, c));
        }
    }

    void Put(const std::string& cell) {
        const bool wrapped = fColumn >= fColumns;
        if (wrapped) {
            fWrapped.push_back(Text(Current()));
            ++fRow;
            fColumn = 0;
            Current().Continued = true;
        }
        TScreenLine& line = Current();
        if (fColumn == 0 && !wrapped) {
            line.Continued = false; // written anew from its start
        }
        if (line.Cells.size() <= fColumn) {
            line.Cells.resize(fColumn + 1);
        }
        line.Cells[fColumn++] = cell;
    }

    static std::string Text(const TScreenLine& line) {
        std::string text;
        for (const std::string& cell : line.Cells) {
            text += cell.empty() ? " " : cell;
        }
        return text;
    }

    void Sequence() {
        const char final = fEscape.back();
        const std::string parameter = fEscape.substr(2, fEscape.size() - 3);
        const bool digits = parameter.find_first_not_of("0123456789") == std::string::npos;
        if (final == 'A' && digits) {
            const size_t n = parameter.empty() ? 1 : std::stoul(parameter);
            fRow = n > fRow ? 0 : fRow - n;
            ++fUps;
        } else if (final == 'K' && parameter.empty()) {
            TScreenLine& line = Current();
            if (line.Cells.size() > fColumn) {
                line.Cells.resize(fColumn);
            }
        } else if (final == 'J' && parameter.empty()) {
            TScreenLine& line = Current();
            if (line.Cells.size() > fColumn) {
                line.Cells.resize(fColumn);
            }
            fScreen.resize(fRow + 1);
            ++fFrames;
        } else {
            fUnknown.push_back(fEscape);
        }
    }

    size_t fColumns;
    std::vector<TScreenLine> fScreen;
    size_t fRow = 0;
    size_t fColumn = 0;
    std::string fEscape;
    std::string fPending;
    size_t fPendingLength = 0;
    std::vector<std::string> fWrapped;
    std::vector<std::string> fUnknown;
    size_t fUps = 0;
    size_t fFrames = 0;
};

} // namespace tandrel::tool::testing
