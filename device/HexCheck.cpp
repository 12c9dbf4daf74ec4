#include "device/HexCheck.h"

#include <cstdio>
#include <vector>

#include "containers/File.h"

namespace tandrel::device {

namespace {

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

int Digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// How a character is shown in a message: printable ASCII as it is, anything else by its byte.
std::string Shown(unsigned char c) {
    if (c >= 0x21 && c < 0x7F) {
        return std::string("'") + static_cast<char>(c) + "'";
    }
    return "das Byte " + Hex2(c);
}

THexCheck Fault(THexFault fault, uint32_t line, const std::string& text) {
    THexCheck check;
    check.Fault = fault;
    check.Line = line;
    check.Text = line > 0 ? "Zeile " + std::to_string(line) + ": " + text : text;
    return check;
}

// The bytes a record's type must carry; -1 for an unknown type.
int LengthOfType(unsigned type) {
    switch (type) {
    case 0:
        return -2; // any
    case 1:
        return 0;
    case 2:
    case 4:
        return 2;
    case 3:
    case 5:
        return 4;
    default:
        return -1;
    }
}

// One record (the line without its line end); a fault names the line.
THexCheck CheckRecord(std::string_view r, uint32_t line, bool& endOfFile) {
    std::vector<uint8_t> bytes;
    bytes.reserve(r.size() / 2);
    for (size_t i = 1; i < r.size(); i += 2) {
        const int high = Digit(r[i]);
        if (high < 0) {
            return Fault(THexFault::BadDigit, line,
                         Shown(static_cast<unsigned char>(r[i])) + " an Stelle " + std::to_string(i + 1) +
                             " ist keine Hexadezimalziffer.");
        }
        if (i + 1 >= r.size()) {
            return Fault(THexFault::OddDigits, line,
                         "ungerade Anzahl von Hexadezimalziffern (" + std::to_string(r.size() - 1) +
                             "); der Datensatz ist abgeschnitten.");
        }
        const int low = Digit(r[i + 1]);
        if (low < 0) {
            return Fault(THexFault::BadDigit, line,
                         Shown(static_cast<unsigned char>(r[i + 1])) + " an Stelle " + std::to_string(i + 2) +
                             " ist keine Hexadezimalziffer.");
        }
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    if (bytes.size() < 5) {
        return Fault(THexFault::TooShort, line,
                     "Datensatz zu kurz (" + std::to_string(bytes.size()) +
                         " Bytes, jeder Datensatz hat mindestens 5); er ist abgeschnitten.");
    }
    const size_t count = bytes[0];
    const size_t data = bytes.size() - 5;
    if (data < count) {
        return Fault(THexFault::Cut, line,
                     "Datensatz abgeschnitten (" + std::to_string(count) + " Datenbytes angekündigt, " +
                         std::to_string(data) + " vorhanden).");
    }
    if (data > count) {
        return Fault(THexFault::TooLong, line,
                     "Datensatz länger als angekündigt (" + std::to_string(count) +
                         " Datenbytes angekündigt, " + std::to_string(data) + " vorhanden).");
    }
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        sum += bytes[i];
    }
    const unsigned expected = (0x100u - (sum & 0xFFu)) & 0xFFu;
    if (expected != bytes.back()) {
        return Fault(THexFault::Checksum, line,
                     "Prüfsumme falsch (steht " + Hex2(bytes.back()) + ", berechnet " + Hex2(expected) +
                         ").");
    }
    const unsigned type = bytes[3];
    const int length = LengthOfType(type);
    if (length == -1) {
        return Fault(THexFault::UnknownType, line, "unbekannter Datensatztyp " + Hex2(type) + ".");
    }
    if (length >= 0 && static_cast<size_t>(length) != count) {
        return Fault(THexFault::BadLength, line,
                     "ein Datensatz vom Typ " + Hex2(type) + " hat " + std::to_string(length) +
                         " Datenbytes, dieser " + std::to_string(count) + ".");
    }
    if (type == 1) {
        endOfFile = true;
    }
    return {};
}

} // namespace

THexCheck CheckHexText(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    // Control bytes other than line ends and tabs (and a closing Ctrl-Z of old editors) are no text.
    uint32_t line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
        } else if ((c < 0x20 && c != '\r' && c != '\t' && !(c == 0x1A && i + 1 == text.size())) ||
                   c == 0x7F) {
            return Fault(THexFault::NotHex, 0,
                         "keine Intel-HEX-Datei: sie enthält Binärdaten (" + Shown(c) + " in Zeile " +
                             std::to_string(line) + ").");
        }
    }
    if (!text.empty() && text.back() == '\x1A') {
        text.remove_suffix(1);
    }
    bool anyRecord = false;
    bool endOfFile = false;
    std::string_view rest = text;
    THexCheck first; // the first fault of a line that is not a record, reported only for a HEX file
    for (line = 1; !rest.empty() || line == 1; ++line) {
        const size_t end = rest.find('\n');
        std::string_view l = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) {
            l.remove_suffix(1);
        }
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) {
            l.remove_prefix(1);
        }
        if (l.empty()) {
            if (rest.empty()) {
                break;
            }
            continue;
        }
        if (l.front() != ':') {
            if (first.Ok()) {
                first =
                    Fault(THexFault::NotARecord, line, "kein Intel-HEX-Datensatz (beginnt nicht mit ':').");
            }
            continue;
        }
        anyRecord = true;
        if (!first.Ok()) {
            return first;
        }
        THexCheck record = CheckRecord(l, line, endOfFile);
        if (!record.Ok()) {
            return record;
        }
    }
    if (!anyRecord) {
        return Fault(THexFault::NotHex, 0, "keine Intel-HEX-Datei: sie enthält keinen Intel-HEX-Datensatz.");
    }
    if (!first.Ok()) {
        return first;
    }
    if (!endOfFile) {
        return Fault(THexFault::NoEndOfFile, 0,
                     "sie endet ohne den Dateiende-Datensatz (:00000001FF); sie ist wohl abgeschnitten.");
    }
    return {};
}

THexCheck CheckHexFileRecords(const std::string& FileName, uint64_t maxBytes) {
    std::FILE* f = containers::OpenFile(FileName, "rb");
    if (f == nullptr) {
        return Fault(THexFault::Unreadable, 0, "sie kann nicht gelesen werden.");
    }
    std::string text;
    char buffer[65536];
    size_t n = 0;
    bool tooLarge = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, n);
        if (text.size() > maxBytes) {
            tooLarge = true;
            break;
        }
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || tooLarge) {
        return Fault(THexFault::Unreadable, 0, "sie kann nicht gelesen werden.");
    }
    return CheckHexText(text);
}

} // namespace tandrel::device
