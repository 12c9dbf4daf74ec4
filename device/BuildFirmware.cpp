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

enum class TLineResult { Next, Stop };

class TImageBuilder {
public:
    TImageBuilder(uint32_t aBase, uint32_t aOffset, uint32_t aSize, uint8_t* aImage, std::string& aError,
                  TBuildStatistics& aStats)
        : fBase(aBase), fOffset(aOffset), fSize(aSize), fImage(aImage), fError(aError), fStats(aStats) {}

    // One line of input. Stop with fError set when the build has failed.
    template <typename C>
    TLineResult Line(std::basic_string_view<C> line) {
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
            if (absolute < fBase || uint64_t{fromBase} + fOffset + count > fSize) {
                char text[80];
                std::snprintf(text, sizeof text,
                              "Die Adresse 0x%08" PRIX32 " liegt ausserhalb des Flashbereichs", fromBase);
                fError = text;
                return TLineResult::Stop;
            }
            if (count > 0) {
                std::memcpy(fImage + (uint64_t{fromBase} + fOffset), data, count);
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

TFlashImage BuildFirmwareEx(uint32_t BaseAddress, uint32_t ImageOffset, uint32_t ImageSize,
                            const std::string& FileName,
                            const containers::TStringContainer* FirmwareContainer, std::string& Error,
                            TBuildStatistics* Statistics) {
    Error.clear();
    TBuildStatistics localStats;
    TBuildStatistics& stats = Statistics != nullptr ? *Statistics : localStats;
    stats = {};

    const bool fromFile = !FileName.empty();
    if (fromFile) {
        if (!containers::RegularFileExists(FileName)) {
            Error = "Die Datei " + FileName + " wurde nicht gefunden!";
            return {};
        }
    } else if (FirmwareContainer == nullptr) {
        char text[120];
        std::snprintf(
            text, sizeof text, "Die Parameter der Routine BuildFirmwareEx sind ungültig (FN=%s, SC=0x%08X)!",
            FileName.c_str(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(FirmwareContainer)));
        Error = text;
        return {};
    }

    if (ImageSize == 0) {
        return {};
    }
    TFlashImage image;
    image.Data.reset(new (std::nothrow) uint8_t[ImageSize]);
    if (!image.Data) {
        Error = kGeneralFault;
        return {};
    }
    image.Size = ImageSize;
    std::memset(image.Data.get(), 0xFF, ImageSize);

    TImageBuilder builder(BaseAddress, ImageOffset, ImageSize, image.Data.get(), Error, stats);
    try {
        if (fromFile) {
            containers::TTextFileReader reader;
            if (!reader.Open(FileName)) {
                Error = kGeneralFault;
                return {};
            }
            std::string line;
            while (reader.ReadLine(line)) {
                if (builder.Line(std::string_view(line)) == TLineResult::Stop) {
                    return {};
                }
            }
            if (reader.Failed()) {
                Error = kGeneralFault;
                return {};
            }
        } else {
            const int32_t count = FirmwareContainer->LineCount();
            for (int32_t i = 0; i < count; ++i) {
                const std::u16string line = FirmwareContainer->GetLine(i);
                if (builder.Line(std::u16string_view(line)) == TLineResult::Stop) {
                    return {};
                }
            }
        }
    } catch (...) {
        Error = kGeneralFault;
        return {};
    }
    return image;
}

} // namespace tandrel::device
