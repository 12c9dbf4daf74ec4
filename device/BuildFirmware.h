// The Intel HEX image builder: turns HEX text (a file, or the lines of a string container) into a
// flash image for an address window.
//
// Mapping: the data byte of absolute address A goes to image position A - BaseAddress + ImageOffset.
// A data record is accepted only when all its bytes fall inside the image; positions below
// ImageOffset and every position without data stay 0xFF (erased flash).
//
// Records: ":" count(2) address(4) type(2) data(2 x count) and a checksum that is not verified. A
// line that does not start with ":" is skipped. Type 00 data, 01 end of file (reading goes on), 02
// extended segment address (base = value x 16), 04 extended linear address (base = value x 65536),
// every other type is read and ignored. Digits may be upper or lower case; a field cut short by the
// end of the line is the value of the digits that are there.
//
// Records of up to 255 data bytes (the Intel HEX maximum) are accepted in full. An extended address
// record (02, 04) with fewer than 2 data bytes cannot define a base and fails as a malformed record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tandrel::containers {
class TStringContainer;
} // namespace tandrel::containers

namespace tandrel::device {

// An image handed to the caller: Size bytes, owned. Empty (no Data) when the build gave none.
struct TFlashImage {
    std::unique_ptr<uint8_t[]> Data;
    uint32_t Size = 0;

    explicit operator bool() const { return Data != nullptr; }
    uint8_t* get() const { return Data.get(); }
    std::span<uint8_t> Bytes() const { return {Data.get(), Data ? Size : 0}; }
};

// How a build ended, for a caller that words the failure itself (the message is the builder's own).
enum class TBuildFailure : uint8_t {
    None,          // no failure
    MissingFile,   // the file named does not exist
    NoInput,       // neither a file nor a container
    OutsideWindow, // a data record outside the window: FailureOffset says where
    Malformed,     // a malformed field, a read error, no memory
};

// What a build did (for summaries and tests); filled also when the build fails, up to the failure.
struct TBuildStatistics {
    TBuildFailure Failure = TBuildFailure::None;
    // OutsideWindow: the record's address minus BaseAddress, modulo 2^32 (as the message gives it).
    uint32_t FailureOffset = 0;
    uint32_t Lines = 0;       // lines taken from the input
    uint32_t Records = 0;     // lines that started with ":" and were read as records
    uint32_t DataRecords = 0; // data records copied into the image
    uint64_t BytesPlaced = 0; // data bytes copied (a byte written twice counts twice)
    // Absolute addresses of the data placed: the first data records in file order (at most
    // kFirstAddresses of them), and the lowest and highest byte (valid when BytesPlaced > 0).
    static constexpr size_t kFirstAddresses = 4;
    uint32_t FirstAddresses[kFirstAddresses] = {};
    uint32_t FirstAddressCount = 0;
    uint32_t LowestAddress = 0;
    uint32_t HighestAddress = 0;
};

// Builds the image of ImageSize bytes. FileName, when not empty, names the HEX file to read (then
// FirmwareContainer is ignored); otherwise the container's lines are read. Error is set to empty at
// entry and receives the German message of a failure:
//   "Die Datei %s wurde nicht gefunden!"                                       no such file
//   "Die Parameter der Routine BuildFirmwareEx sind ungültig (FN=, SC=0x00000000)!"  no input at all
//   "Die Adresse 0x%08X liegt ausserhalb des Flashbereichs"     data record outside the window, the
//                                                               offset A - BaseAddress modulo 2^32
//   "Allgemeine Zugriffsverletzung"                             malformed field, read error, no memory
// The result has no Data exactly when Error is set, except for ImageSize 0 (no image, no error).
// Statistics->Failure names the failure as a value (and FailureOffset the offset outside the window).
TFlashImage BuildFirmwareEx(uint32_t BaseAddress, uint32_t ImageOffset, uint32_t ImageSize,
                            const std::string& FileName,
                            const containers::TStringContainer* FirmwareContainer, std::string& Error,
                            TBuildStatistics* Statistics = nullptr);

// Reads the input exactly as BuildFirmwareEx does, but without a window and without an image: every
// data record counts, wherever it lies. Lets a caller refuse a file that is missing, malformed or holds
// no data before it knows the window (and before it changes anything on a device). False with Error
// set as BuildFirmwareEx would set it; Statistics cover what was read.
bool ScanFirmware(const std::string& FileName, const containers::TStringContainer* FirmwareContainer,
                  TBuildStatistics& Statistics, std::string& Error);

} // namespace tandrel::device
