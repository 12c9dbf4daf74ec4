// The strict reading of an Intel HEX file a user gives (a station's or handheld's firmware from
// outside): every record's syntax and checksum, before anything of it reaches a device. The image
// builder (BuildFirmware.h) reads the embedded image as it always has and verifies no checksum; a
// file that came over a network or a card may be cut or damaged, and flashing it would be worse than
// refusing it, so the files a user names are checked here first.
//
// Accepted: records ":" count address type data checksum in hexadecimal digits of either case, each
// on its own line (LF or CR LF), with a UTF-8 byte-order mark in front and blank lines anywhere;
// types 00 to 05 with the length each type has; records after the end-of-file record (two files put
// together), which the builder reads too. Refused, with the line named: a line that is not a
// record, a digit that is not hexadecimal, an odd number of digits, a record shorter or longer than
// its count says, a wrong checksum, an unknown type; a file with no end-of-file record (cut off); a
// file with control bytes (binary data) or without any record (not Intel HEX at all).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tandrel::device {

enum class THexFault {
    None,
    NotHex,      // binary data, or no record at all
    NotARecord,  // a line that does not begin with ':'
    BadDigit,    // a character that is no hexadecimal digit
    OddDigits,   // digits that do not make whole bytes
    TooShort,    // fewer than the five bytes every record has
    Cut,         // fewer data bytes than the count says
    TooLong,     // more bytes than the count says
    Checksum,    // the bytes do not sum to 0
    UnknownType, // a type above 05
    BadLength,   // a type's data of the wrong length (01 none, 02 and 04 two, 03 and 05 four bytes)
    NoEndOfFile, // no end-of-file record: the file was cut off
    Unreadable,  // the file could not be read
};

struct THexCheck {
    THexFault Fault = THexFault::None;
    uint32_t Line = 0; // 1-based line of the fault (0: the file as a whole)
    std::string Text;  // German, without the file's name: "Zeile 17: Prüfsumme falsch (...)"
    bool Ok() const { return Fault == THexFault::None; }
};

// Checks HEX text as described above.
THexCheck CheckHexText(std::string_view text);

// Reads the file (UTF-8 name; at most maxBytes, the caller refuses larger files first) and checks
// it. A missing file is Unreadable; the caller words that (the builder has its own message for it).
THexCheck CheckHexFileRecords(const std::string& FileName, uint64_t maxBytes);

} // namespace tandrel::device
