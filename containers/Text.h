// Text as the containers and the HEX builder read it: 16-bit characters, lines that end at CR, LF or
// CR LF, files read as bytes in the 8-bit code page (Latin-1: byte b is character b).
//
// A trailing line end does not start another line: "a\r\nb\r\n" and "a\r\nb" are both two lines, ""
// is none, "a\r\n\r\n" is "a" and an empty line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "containers/File.h"

namespace tandrel::containers {

// Latin-1 bytes to characters, one for one.
std::u16string Latin1ToString(std::string_view aBytes);

// Equal names without regard to ASCII letter case ("Firmware" and "FIRMWARE"), as the streamed
// property names and the embedded resource names are compared.
bool SameText(std::string_view a, std::string_view b);
// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string ToUtf8(std::u16string_view aText);
// UTF-8 to UTF-16; a byte that does not start a valid sequence is taken as its Latin-1 character.
std::u16string FromUtf8(std::string_view aText);

// Decodes text read from a resource stream: a byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE
// (and is dropped); without one the bytes are Latin-1. A trailing odd byte of UTF-16 text is dropped.
std::u16string DecodeText(std::span<const uint8_t> aBytes);

// Splits text into lines at CR, LF or CR LF.
std::vector<std::u16string> SplitLines(std::u16string_view aText);

// Reads a file line by line as bytes, with the same line ends as SplitLines. Owns its file.
class TTextFileReader {
public:
    TTextFileReader() = default;
    ~TTextFileReader();
    TTextFileReader(const TTextFileReader&) = delete;
    TTextFileReader& operator=(const TTextFileReader&) = delete;

    // Opens a regular file for reading; false if it cannot be opened or is not a regular file.
    bool Open(const std::string& aFileName);
    void Close();
    bool IsOpen() const { return fFile.IsOpen(); }

    // The longest line read. A text file of this system (Intel HEX) has lines of a few hundred
    // characters; a file that is one endless line (a binary file, a huge file given by mistake) must
    // not be read into memory as a whole.
    static constexpr size_t kMaxLineLength = size_t(1) << 20;

    // The next line without its line end; false at the end of the file, on a read error or at a line
    // longer than kMaxLineLength (Failed() tells the end from the others).
    bool ReadLine(std::string& aLine);
    bool Failed() const { return fFailed; }

private:
    bool Fill();

    TReadOnlyFile fFile;
    bool fFailed = false;
    bool fEof = false;
    std::vector<char> fBuffer = std::vector<char>(64 * 1024);
    size_t fBegin = 0;
    size_t fEnd = 0;
    bool fSkipLf = false; // the previous line ended in CR: a LF right after it belongs to it
};

// True when aFileName names an existing regular file (after following links). Directories, sockets,
// pipes and devices do not count: reading them could block or never end.
bool RegularFileExists(const std::string& aFileName);

} // namespace tandrel::containers
