#include "device/BuildFirmware.h"

#include "containers/Containers.h"
#include "containers/Text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace tandrel::device {

namespace {

constexpr const char* kGeneralFault = "Allgemeine Zugriffsverletzung";

template <typename C>
int HexValue(C c) {
    if (c >= C('0') && c <= C('9')) {
        return static_cast<int>(c - C('0'));
    }
    if (c >= C('A') && c <= C('F')) {
        return static_cast<int>(c - C('A')) + 10;
    }
    if (c >= C('a') && c <= C('f')) {
        return static_cast<int>(c - C('a')) + 10;
    }
    return -1;
}

// The next `width` characters from pos (fewer where the line ends) as a hexadecimal number. False
// for an empty field or a character that is not a hexadecimal digit.
template <typename C>
bool ReadField(std::basic_string_view<C> line, size_t& pos, size_t width, uint32_t& value) {
    size_t n = pos < line.size() ? std::min(width, line.size() - pos) : 0;
    if (n == 0) {
        return false;
    }
    value = 0;
    for (size_t i = 0; i < n; ++i) {
        int d = HexValue(line[pos + i]);
        if (d < 0) {
            return false;
        }
        value = value * 16 + static_cast<uint32_t>(d);
    }
    pos += n;
    return true;
}

// Editors on other systems often put a UTF-8 byte-order mark in front of a text file. It is not part
// of the first record: left in place it would hide the ":" and the record would be skipped silently.
// A file's line carries the mark as its three bytes; a container line as U+FEFF (decoded text) or as
// the three code units EF BB BF (a file read byte for byte, as TStringContainer::LoadFile does).
std::string_view WithoutByteOrderMark(std::string_view line) {
    return line.starts_with("\xEF\xBB\xBF") ? line.substr(3) : line;
}

std::u16string_view WithoutByteOrderMark(std::u16string_view line) {
    if (line.starts_with(u'\xFEFF')) {
        return line.substr(1);
    }
    return line.starts_with(u"\u00EF\u00BB\u00BF") ? line.substr(3) : line;
}

enum class TLineResult { Next, Stop };

class TImageBuilder {
public:
    TImageBuilder(uint32_t aBase, uint32_t aOffset, uint32_t aSize, uint8_t* aImage, std::string& aError,
                  TBuildStatistics& aStats)
        : fBase(aBase), fOffset(aOffset), fSize(aSize), fImage(aImage), fError(aError), fStats(aStats) {}

    // One line of input. Stop with fError set when the build has failed.
    template <typename C>
    TLineResult Line(std::basic_string_view<C> line) {
        if (fStats.Lines == 0) {
            line = WithoutByteOrderMark(line);
        }
        ++fStats.Lines;
        if (line.empty() || line[0] != C(':')) {
            return TLineResult::Next;
        }
        ++fStats.Records;
        size_t pos = 1;
        uint32_t count = 0;
        uint32_t address = 0;
        uint32_t type = 0;
        if (!ReadField(line, pos, 2, count) || !ReadField(line, pos, 4, address) ||
            !ReadField(line, pos, 2, type)) {
            return Malformed();
        }
        uint8_t data[255];
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t byte = 0;
            if (!ReadField(line, pos, 2, byte)) {
                return Malformed();
            }
            data[i] = static_cast<uint8_t>(byte);
        }
        const uint32_t absolute = fUpperBase + address;
        switch (type) {
        case 0x00: {
            const uint32_t fromBase = absolute - fBase;
            if (fImage != nullptr && (absolute < fBase || uint64_t{fromBase} + fOffset + count > fSize)) {
                char text[80];
                std::snprintf(text, sizeof text,
                              "Die Adresse 0x%08" PRIX32 " liegt ausserhalb des Flashbereichs", fromBase);
                fError = text;
                fStats.Failure = TBuildFailure::OutsideWindow;
                fStats.FailureOffset = fromBase;
                return TLineResult::Stop;
            }
            if (count > 0) {
                if (fImage != nullptr) {
                    std::memcpy(fImage + (uint64_t{fromBase} + fOffset), data, count);
                }
                const uint32_t last = absolute + (count - 1);
                if (fStats.BytesPlaced == 0 || absolute < fStats.LowestAddress) {
                    fStats.LowestAddress = absolute;
                }
                if (fStats.BytesPlaced == 0 || last > fStats.HighestAddress) {
                    fStats.HighestAddress = last;
                }
            }
            if (fStats.FirstAddressCount < TBuildStatistics::kFirstAddresses) {
                fStats.FirstAddresses[fStats.FirstAddressCount++] = absolute;
            }
            ++fStats.DataRecords;
            fStats.BytesPlaced += count;
            return TLineResult::Next;
        }
        case 0x02:
        case 0x04: {
            if (count < 2) {
                return Malformed();
            }
            const uint32_t value = (uint32_t{data[0]} << 8) | data[1];
            fUpperBase = type == 0x02 ? value * 16 : value << 16;
            return TLineResult::Next;
        }
        default:
            return TLineResult::Next;
        }
    }

    TLineResult Malformed() {
        fError = kGeneralFault;
        fStats.Failure = TBuildFailure::Malformed;
        return TLineResult::Stop;
    }

private:
    uint32_t fBase;
    uint32_t fOffset;
    uint32_t fSize;
    uint8_t* fImage;
    std::string& fError;
    TBuildStatistics& fStats;
    uint32_t fUpperBase = 0;
};

} // namespace

namespace {

// The input as the builder chooses it: the file when one is named (it must exist), else the container.
// False with Error set when there is neither.
bool CheckInput(const std::string& FileName, const containers::TStringContainer* FirmwareContainer,
                std::string& Error, TBuildStatistics& Statistics) {
    if (!FileName.empty()) {
        if (!containers::RegularFileExists(FileName)) {
            Error = "Die Datei " + FileName + " wurde nicht gefunden!";
            Statistics.Failure = TBuildFailure::MissingFile;
            return false;
        }
    } else if (FirmwareContainer == nullptr) {
        char text[120];
        std::snprintf(
            text, sizeof text, "Die Parameter der Routine BuildFirmwareEx sind ungültig (FN=%s, SC=0x%08X)!",
            FileName.c_str(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(FirmwareContainer)));
        Error = text;
        Statistics.Failure = TBuildFailure::NoInput;
        return false;
    }
    return true;
}

// Feeds every line of the input to the builder; false when the build failed (Error set).
bool ReadInput(const std::string& FileName, const containers::TStringContainer* FirmwareContainer,
               TImageBuilder& builder) {
    try {
        if (!FileName.empty()) {
            containers::TTextFileReader reader;
            if (!reader.Open(FileName)) {
                builder.Malformed();
                return false;
            }
            std::string line;
            while (reader.ReadLine(line)) {
                if (builder.Line(std::string_view(line)) == TLineResult::Stop) {
                    return false;
                }
            }
            if (reader.Failed()) {
                builder.Malformed();
                return false;
            }
        } else {
            const int32_t count = FirmwareContainer->LineCount();
            for (int32_t i = 0; i < count; ++i) {
                const std::u16string line = FirmwareContainer->GetLine(i);
                if (builder.Line(std::u16string_view(line)) == TLineResult::Stop) {
                    return false;
                }
            }
        }
    } catch (...) {
        builder.Malformed();
        return false;
    }
    return true;
}

} // namespace

TFlashImage BuildFirmwareEx(uint32_t BaseAddress, uint32_t ImageOffset, uint32_t ImageSize,
                            const std::string& FileName,
                            const containers::TStringContainer* FirmwareContainer, std::string& Error,
                            TBuildStatistics* Statistics) {
    Error.clear();
    TBuildStatistics localStats;
    TBuildStatistics& stats = Statistics != nullptr ? *Statistics : localStats;
    stats = {};
    if (!CheckInput(FileName, FirmwareContainer, Error, stats) || ImageSize == 0) {
        return {};
    }
    TFlashImage image;
    image.Data.reset(new (std::nothrow) uint8_t[ImageSize]);
    if (!image.Data) {
        Error = kGeneralFault;
        stats.Failure = TBuildFailure::Malformed;
        return {};
    }
    image.Size = ImageSize;
    std::memset(image.Data.get(), 0xFF, ImageSize);

    TImageBuilder builder(BaseAddress, ImageOffset, ImageSize, image.Data.get(), Error, stats);
    if (!ReadInput(FileName, FirmwareContainer, builder)) {
        return {};
    }
    return image;
}

bool ScanFirmware(const std::string& FileName, const containers::TStringContainer* FirmwareContainer,
                  TBuildStatistics& Statistics, std::string& Error) {
    Error.clear();
    Statistics = {};
    if (!CheckInput(FileName, FirmwareContainer, Error, Statistics)) {
        return false;
    }
    TImageBuilder builder(0, 0, 0, nullptr, Error, Statistics);
    return ReadInput(FileName, FirmwareContainer, builder);
}

} // namespace tandrel::device
