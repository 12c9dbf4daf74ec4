// The strict check of HEX files from outside: what a well-formed file may look like (and is let
// through), and each damage a cut or corrupted file shows, named by its line.
#include "device/HexCheck.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using tandrel::device::CheckHexText;
using tandrel::device::THexCheck;
using tandrel::device::THexFault;

// One record with its right checksum, in upper-case digits, without a line end.
std::string Rec(uint16_t address, uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                           static_cast<uint8_t>(address), type};
    b.insert(b.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t x : b) {
        sum += x;
    }
    b.push_back(static_cast<uint8_t>(0x100u - (sum & 0xFFu)));
    std::string line = ":";
    char hex[3];
    for (uint8_t x : b) {
        std::snprintf(hex, sizeof hex, "%02X", x);
        line += hex;
    }
    return line;
}

const std::string kData = Rec(0x2000, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
const std::string kEnd = ":00000001FF";

struct TCase {
    const char* Name;
    std::string Text;
    THexFault Fault;
    uint32_t Line;
    std::string Says; // part of the text (empty for a sound file)
};

void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

class HexCheck : public ::testing::TestWithParam<TCase> {};

TEST_P(HexCheck, NamesTheFaultAndItsLine) {
    const TCase& c = GetParam();
    const THexCheck check = CheckHexText(c.Text);
    EXPECT_EQ(check.Fault, c.Fault) << check.Text;
    EXPECT_EQ(check.Line, c.Line) << check.Text;
    if (c.Says.empty()) {
        EXPECT_TRUE(check.Ok()) << check.Text;
    } else {
        EXPECT_NE(check.Text.find(c.Says), std::string::npos) << check.Text;
    }
}

std::string Lines(const std::vector<std::string>& lines, const char* end = "\r\n") {
    std::string text;
    for (const std::string& l : lines) {
        text += l + end;
    }
    return text;
}

// A record with its checksum byte changed.
std::string WrongSum(std::string record) {
    record.back() = record.back() == '0' ? '1' : '0';
    return record;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexCheck,
    ::testing::Values(
        // Sound files.
        TCase{"PlainCrLf", Lines({kData, kEnd}), THexFault::None, 0, ""},
        TCase{"LfOnlyLowerCaseNoFinalLineEnd", Lower(kData) + "\n" + kEnd, THexFault::None, 0, ""},
        TCase{"ByteOrderMarkBlankLinesAndCtrlZ", "\xEF\xBB\xBF" + Lines({"", kData, "  ", kEnd}) + "\x1A",
              THexFault::None, 0, ""},
        TCase{"AddressRecordsOfEveryType",
              Lines({Rec(0, 2, {0x10, 0}), Rec(0, 4, {0, 1}), Rec(0, 3, {0, 0, 0x20, 0}),
                     Rec(0, 5, {0, 0, 0x20, 0}), kData, kEnd}),
              THexFault::None, 0, ""},
        TCase{"TwoFilesPutTogether", Lines({kData, kEnd, kData, kEnd}), THexFault::None, 0, ""},
        // Not Intel HEX at all.
        TCase{"Empty", "", THexFault::NotHex, 0,
              "keine Intel-HEX-Datei: sie enthält keinen Intel-HEX-Datensatz"},
        TCase{"Text", "Dies ist keine HEX-Datei.\nZweite Zeile\n", THexFault::NotHex, 0,
              "keinen Intel-HEX-Datensatz"},
        TCase{"Binary",
              kData + "\r\n" +
                  std::string("\x7F"
                              "ELF\x02\x01\x00",
                              7),
              THexFault::NotHex, 0,
              "keine Intel-HEX-Datei: sie enthält Binärdaten (das Byte 0x7F in Zeile 2)"},
        TCase{"NulInARecord", Lines({kData, std::string(":10\0", 4), kEnd}), THexFault::NotHex, 0,
              "das Byte 0x00 in Zeile 2"},
        // Damaged records.
        TCase{"Checksum", Lines({kData, kData, WrongSum(kData), kEnd}), THexFault::Checksum, 3,
              "Zeile 3: Prüfsumme falsch (steht 0x"},
        TCase{"ChecksumOfTheEndRecord", Lines({kData, ":00000001FE"}), THexFault::Checksum, 2,
              "Zeile 2: Prüfsumme falsch (steht 0xFE, berechnet 0xFF)."},
        TCase{"NotADigit", Lines({kData, ":zz", kEnd}), THexFault::BadDigit, 2,
              "Zeile 2: 'z' an Stelle 2 ist keine Hexadezimalziffer."},
        TCase{"NotADigitLater", Lines({":10200000G1" + kData.substr(11), kEnd}), THexFault::BadDigit, 1,
              "'G' an Stelle 10"},
        TCase{"OddDigits", Lines({kData.substr(0, 20), kEnd}), THexFault::OddDigits, 1,
              "ungerade Anzahl von Hexadezimalziffern (19)"},
        TCase{"CutShort", Lines({kData.substr(0, 21), kEnd}), THexFault::Cut, 1,
              "Datensatz abgeschnitten (16 Datenbytes angekündigt, 5 vorhanden)"},
        TCase{"TooShortForAnyRecord", Lines({kData, ":0000", kEnd}), THexFault::TooShort, 2,
              "Datensatz zu kurz (2 Bytes"},
        TCase{"LongerThanItsCount",
              Lines({":01200000"
                     "0102"
                     "DC",
                     kEnd}),
              THexFault::TooLong, 1, "1 Datenbytes angekündigt, 2 vorhanden"},
        TCase{"UnknownType", Lines({Rec(0, 6, {}), kEnd}), THexFault::UnknownType, 1,
              "unbekannter Datensatztyp 0x06"},
        TCase{"AddressRecordOfOneByte", Lines({Rec(0, 4, {1}), kData, kEnd}), THexFault::BadLength, 1,
              "ein Datensatz vom Typ 0x04 hat 2 Datenbytes, dieser 1"},
        TCase{"EndRecordWithData", Lines({kData, Rec(0, 1, {0})}), THexFault::BadLength, 2, "Typ 0x01 hat 0"},
        // A line that lost its ':' would leave its bytes out of the image without a word.
        TCase{"LineWithoutColon", Lines({kData, kData.substr(1), kEnd}), THexFault::NotARecord, 2,
              "Zeile 2: kein Intel-HEX-Datensatz (beginnt nicht mit ':')"},
        TCase{"TextAfterTheLastRecord", Lines({kData, kEnd, "Ende"}), THexFault::NotARecord, 3,
              "beginnt nicht"},
        // Cut off at a line end: only the missing end-of-file record shows it.
        TCase{"NoEndRecord", Lines({kData, kData}), THexFault::NoEndOfFile, 0,
              "sie endet ohne den Dateiende-Datensatz (:00000001FF); sie ist wohl abgeschnitten."}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

} // namespace
