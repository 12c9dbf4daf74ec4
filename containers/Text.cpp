/*
 * Converts between bytes, UTF-8 and UTF-16, splits text into lines and reads files line by line.
 * Malformed input does not stop a conversion: each converter substitutes a character and goes on.
 * The file reader keeps a window of unread bytes, fBegin to fEnd, which ReadLine consumes and Fill
 * renews once it is empty; flags carry the end of file, a failure and a pending LF from one call
 * to the next. Open resets all of them, so one reader can serve several files in turn.
 */
#include "containers/Text.h"

#include "containers/File.h"

namespace tandrel::containers {

std::u16string Latin1ToString(std::string_view aBytes) {
    std::u16string out;
    out.reserve(aBytes.size());
    for (char c : aBytes) {
        // Where char is signed, byte 0xE4 would widen to 0xFFE4 without the step through unsigned
        // char.
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string ToUtf8(std::u16string_view aText) {
    std::string out;
    out.reserve(aText.size());
    for (size_t i = 0; i < aText.size(); ++i) {
        uint32_t c = aText[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 &&
            aText[i + 1] <= 0xDFFF) {
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra increment consumes the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (aText[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A half without its partner, also a high one at the very end, has no UTF-8 form.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view aText) {
    std::u16string out;
    out.reserve(aText.size());
    size_t i = 0;
    // Includes the bounds check, so a sequence cut off by the end of the text fails the test
    // instead of reading past it.
    auto cont = [&](size_t k) {
        return k < aText.size() && (static_cast<unsigned char>(aText[k]) & 0xC0) == 0x80;
    };
    while (i < aText.size()) {
        unsigned char b = static_cast<unsigned char>(aText[i]);
        // The default is the byte itself with length 1; it stands unless a branch below accepts a
        // whole sequence. After a rejected lead byte the bytes behind it are examined afresh.
        uint32_t c = b;
        size_t len = 1;
        // C0 and C1 are left out because they could only encode values below 0x80 in overlong
        // form. C3 A4 gives (3 << 6) | 0x24 = 0xE4.
        if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
            c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(aText[i + 1]) & 0x3Fu);
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
            c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(aText[i + 1]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(aText[i + 2]) & 0x3Fu);
            len = 3;
            // Rejects overlong forms and encoded surrogates: E0 80 80 would be 0, so E0 is taken
            // alone.
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) {
                c = b;
                len = 1;
            }
        } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            c = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(aText[i + 1]) & 0x3Fu) << 12) |
                ((static_cast<unsigned char>(aText[i + 2]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(aText[i + 3]) & 0x3Fu);
            len = 4;
            // F4 90 80 80 would be 0x110000, beyond the last code point, and falls back in the
            // same way.
            if (c < 0x10000 || c > 0x10FFFF) {
                c = b;
                len = 1;
            }
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += len;
    }
    return out;
}

std::u16string DecodeText(std::span<const uint8_t> aBytes) {
    if (aBytes.size() >= 3 && aBytes[0] == 0xEF && aBytes[1] == 0xBB && aBytes[2] == 0xBF) {
        return FromUtf8(
            std::string_view(reinterpret_cast<const char*>(aBytes.data()) + 3, aBytes.size() - 3));
    }
    if (aBytes.size() >= 2 &&
        ((aBytes[0] == 0xFF && aBytes[1] == 0xFE) || (aBytes[0] == 0xFE && aBytes[1] == 0xFF))) {
        bool little = aBytes[0] == 0xFF;
        std::u16string out;
        out.reserve((aBytes.size() - 2) / 2);
        // Stops before a lone last byte. After FF FE, the bytes E4 00 give the unit 0x00E4.
        for (size_t i = 2; i + 1 < aBytes.size(); i += 2) {
            uint16_t lo = little ? aBytes[i] : aBytes[i + 1];
            uint16_t hi = little ? aBytes[i + 1] : aBytes[i];
            out.push_back(static_cast<char16_t>(lo | (hi << 8)));
        }
        return out;
    }
    return Latin1ToString(std::string_view(reinterpret_cast<const char*>(aBytes.data()), aBytes.size()));
}

std::vector<std::u16string> SplitLines(std::u16string_view aText) {
    std::vector<std::u16string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < aText.size()) {
        char16_t c = aText[i];
        if (c == u'\r' || c == u'\n') {
            lines.emplace_back(aText.substr(start, i - start));
            ++i;
            // Only CR followed by LF counts as one end; LF CR is two, with an empty line between
            // them.
            if (c == u'\r' && i < aText.size() && aText[i] == u'\n') {
                ++i;
            }
            start = i;
        } else {
            ++i;
        }
    }
    // Text after the last line end is a line of its own; if nothing follows, no empty line is
    // added.
    if (start < aText.size()) {
        lines.emplace_back(aText.substr(start));
    }
    return lines;
}

TTextFileReader::~TTextFileReader() {
    Close();
}

bool TTextFileReader::Open(const std::string& aFileName) {
    Close();
    fFailed = false;
    fEof = false;
    fBegin = fEnd = 0;
    fSkipLf = false;
    return fFile.Open(aFileName);
}

void TTextFileReader::Close() {
    fFile.Close();
}

// Overwrites the buffer, so it may be called only when fBegin has reached fEnd. A read of 0 bytes
// sets fEof, a negative result fFailed, and either one blocks further reads until the next Open.
bool TTextFileReader::Fill() {
    if (fEof || fFailed || !fFile.IsOpen()) {
        return false;
    }
    fBegin = 0;
    const int64_t n = fFile.Read(fBuffer.data(), fBuffer.size());
    if (n > 0) {
        fEnd = static_cast<size_t>(n);
        return true;
    }
    fEnd = 0;
    if (n == 0) {
        fEof = true;
    } else {
        fFailed = true;
    }
    return false;
}

bool TTextFileReader::ReadLine(std::string& aLine) {
    aLine.clear();
    bool any = false; // something (a character or a line end) belongs to this line
    for (;;) {
        if (fBegin == fEnd && !Fill()) {
            // A last line without a line end is still delivered; after a read error the part
            // already collected is not reported as a line.
            return any && !fFailed;
        }
        // The check waits for the next call because the LF may lie in the next buffer. It precedes
        // setting any, so a file ending in CR LF yields no extra empty line.
        if (fSkipLf) {
            fSkipLf = false;
            if (fBuffer[fBegin] == '\n') {
                ++fBegin;
                continue;
            }
        }
        size_t i = fBegin;
        while (i < fEnd && fBuffer[i] != '\r' && fBuffer[i] != '\n') {
            ++i;
        }
        // Tested before appending, so aLine never grows past the limit; a line of exactly
        // kMaxLineLength bytes passes.
        if (aLine.size() + (i - fBegin) > kMaxLineLength) {
            fFailed = true;
            aLine.clear();
            return false;
        }
        aLine.append(fBuffer.data() + fBegin, i - fBegin);
        any = true;
        if (i < fEnd) {
            fSkipLf = fBuffer[i] == '\r';
            fBegin = i + 1;
            return true;
        }
        // No line end in this buffer: the text so far is kept in aLine and the loop refills.
        fBegin = fEnd;
    }
}

bool RegularFileExists(const std::string& aFileName) {
    return IsRegularFile(aFileName);
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // Only a to z are folded, independent of the locale; other bytes, such as those of
        // umlauts, must match exactly.
        auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
        if (up(a[i]) != up(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace tandrel::containers
