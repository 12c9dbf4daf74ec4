/*
 * Models a handheld's flash in a byte vector and supplies the product images that tests compare it
 * with. A flash command first passes Enter, where a hook may throw, then logs itself in Calls,
 * then asks its override, and only without an override answer works on Flash. Overridden answers
 * therefore leave the flash bytes untouched. ProductImages builds the embedded data once, and
 * CurrentFlash lays it out as an up-to-date handheld would hold it.
 */
#include "tests/update/UpdateTestSupport.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "containers/Containers.h"
#include "device/BuildFirmware.h"

namespace tandrel::update {

void PrintTo(const TRunOutcome& outcome, std::ostream* os) {
    // The tables are indexed by enumerator value, so their order must follow the enums. Values 2,
    // 6 and 1 print as "Failed/Firmware/Radio"; a value past the end prints "?".
    static const char* const outcomes[] = {"Done", "AlreadyCurrent", "Failed", "Stopped"};
    static const char* const steps[] = {"None",          "Preparation",  "FlashInfo",
                                        "ControlBlocks", "HandheldType", "ProgrammingMode",
                                        "Firmware",      "Resources",    "CleanUp"};
    static const char* const causes[] = {"None", "Radio", "StationGone", "Refused", "Verify", "Internal"};
    auto name = [](const auto& names, auto value) {
        const size_t i = size_t(value);
        return i < std::size(names) ? names[i] : "?";
    };
    *os << name(outcomes, outcome.Outcome) << "/" << name(steps, outcome.Step) << "/"
        << name(causes, outcome.Cause);
}

} // namespace tandrel::update

namespace tandrel::update::testing {

bool TFakeHandheld::TDLBL_GetInfo(uint16_t, device::TFlashInfo& info) {
    Enter("GetInfo");
    info.TotalSize = TotalSize;
    info.ResourceOffset = ResourceOffset;
    info.Valid = Valid;
    return true;
}

int TFakeHandheld::TDLBL_GetData(uint16_t, uint32_t adress, uint8_t* data, uint16_t size) {
    Enter("GetData");
    Calls.push_back({'G', adress, size});
    // One call yields at most 54 bytes, so reading 100 takes two calls, 54 and then 46. Calls
    // keeps the size asked for.
    const uint16_t count = std::min<uint16_t>(size, 54);
    if (GetAnswer) {
        if (auto a = GetAnswer(adress, size)) {
            // The override sets only the returned count. For a size of 100, an answer of 80 fills
            // 54 bytes but returns 80, and -1 fills nothing.
            std::memset(data, 0xFF, size_t(std::clamp(*a, 0, int(count))));
            return *a;
        }
    }
    // Outside the flash the chip reads as erased.
    for (uint16_t i = 0; i < count; ++i) {
        // The sum is 64-bit, so an address near the top of the 32-bit range cannot wrap back into
        // the flash.
        data[i] = uint64_t(adress) + i < Flash.size() ? Flash[adress + i] : 0xFF;
    }
    return count;
}

bool TFakeHandheld::TDL_TestVersion(uint16_t, device::TTestVersion& version) {
    Enter("TestVersion");
    version = {};
    version.CPUType = CPUType;
    return true;
}

bool TFakeHandheld::TDLBL_EraseSector(uint16_t, uint32_t adress) {
    Enter("Erase");
    Calls.push_back({'E', adress, 0});
    if (EraseAnswer) {
        if (auto a = EraseAnswer(adress)) {
            return *a;
        }
    }
    // Only a whole, aligned 4096-byte sector can be erased; in a flash of 0x20000 bytes the last
    // one starts at 0x1F000.
    if (adress % 4096 != 0 || uint64_t(adress) + 4096 > Flash.size()) {
        return false;
    }
    std::fill_n(Flash.begin() + adress, 4096, uint8_t(0xFF));
    return true;
}

bool TFakeHandheld::TDLBL_SectorEmpty(uint16_t, uint32_t adress, bool& empty) {
    Enter("Empty");
    Calls.push_back({'M', adress, 0});
    // Set first, so a failed query does not leave the caller's old value behind.
    empty = false;
    if (EmptyAnswer) {
        if (auto a = EmptyAnswer(adress)) {
            empty = *a;
            return true;
        }
    }
    if (uint64_t(adress) + 4096 > Flash.size()) {
        return false;
    }
    empty = std::all_of(Flash.begin() + adress, Flash.begin() + adress + 4096,
                        [](uint8_t b) { return b == 0xFF; });
    return true;
}

int TFakeHandheld::TDLBL_PutData(uint16_t, uint32_t adress, const uint8_t* data, uint16_t size, bool verify) {
    Enter("Put");
    Calls.push_back({'P', adress, size});
    LastVerify = verify;
    if (PutAnswer) {
        if (auto a = PutAnswer(adress, size)) {
            return *a;
        }
    }
    // The device layer's piece rule: at most 53 bytes, never across a 256-byte page.
    uint32_t count = std::min<uint32_t>(size, 53);
    // At address 0x1F0 a request for 100 bytes is cut to 53 and then to the 16 bytes left in the
    // page. The caller continues from the returned count.
    count = std::min<uint32_t>(count, 256 - adress % 256);
    if (count == 0 || uint64_t(adress) + count > Flash.size()) {
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Writing can only clear bits: 0xF0 written over 0x3C leaves 0x30. Setting bits again
        // needs an erase.
        Flash[adress + i] &= data[i];
    }
    return int(count);
}

bool TFakeHandheld::TDLBL_VerifySector(uint16_t, uint32_t adress, const uint8_t* sector, uint8_t& errorPage) {
    Enter("Verify");
    Calls.push_back({'V', adress, 0});
    // 255 means that no page differs. The return value tells only whether the exchange worked, so
    // a mismatch also returns true.
    errorPage = 255;
    if (VerifyAnswer) {
        if (auto a = VerifyAnswer(adress)) {
            if (*a < 0) {
                return false;
            }
            errorPage = uint8_t(*a);
            return true;
        }
    }
    if (uint64_t(adress) + 4096 > Flash.size()) {
        return false;
    }
    for (int page = 0; page < 16; ++page) {
        // Each of the 16 pages is compared by an XOR and a byte sum modulo 256, both of which must
        // agree. The first differing page ends the search.
        uint8_t x = 0x55, s = 0xAA, fx = 0x55, fs = 0xAA;
        for (int i = 0; i < 256; ++i) {
            x ^= sector[page * 256 + i];
            s = uint8_t(s + sector[page * 256 + i]);
            fx ^= Flash[adress + page * 256 + i];
            fs = uint8_t(fs + Flash[adress + page * 256 + i]);
        }
        if (x != fx || s != fs) {
            errorPage = uint8_t(page);
            return true;
        }
    }
    return true;
}

void TFakeHandheld::WriteControlBlocks(uint32_t firmwareVersion, uint32_t checkWord,
                                       uint32_t resourceVersion) {
    // Lowest byte first: version 0x105 becomes 05 01 00 00.
    auto le32 = [](uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            p[i] = uint8_t(v >> (8 * i));
        }
    };
    const uint8_t head[4] = {0x00, 'Q', 'R', 'N'}, tail[4] = {'N', 'R', 'Q', 0x00},
                  magic[4] = {'T', 'D', 'L', 'R'};
    // Written straight into Flash, so bits can also be set without an erase and no call is
    // recorded. Flash must reach at least 8 bytes past ResourceOffset.
    std::memcpy(&Flash[0], head, 4);
    le32(&Flash[4], firmwareVersion);
    le32(&Flash[8], checkWord);
    std::memcpy(&Flash[12], tail, 4);
    std::memcpy(&Flash[ResourceOffset], magic, 4);
    le32(&Flash[ResourceOffset + 4], resourceVersion);
}

const TProductImages& ProductImages() {
    static const TProductImages images = [] {
        TProductImages out;
        containers::TStringContainer fw;
        fw.ReloadRes("Firmware", 261);
        std::string error;
        auto image = device::BuildFirmwareEx(0, 1024, 65536, "", &fw, error);
        // If the build fails, Firmware stays empty, and later callers get the same stored result.
        if (image) {
            auto bytes = image.Bytes();
            out.Firmware.assign(bytes.begin(), bytes.end());
        }
        containers::TBinaryContainer res;
        res.ReloadRes("Resources", 256);
        out.Resources.assign(res.Data().begin(), res.Data().end());
        return out;
    }();
    return images;
}

std::vector<uint8_t> TProductImages::CurrentFlash(uint32_t totalSize, uint32_t resourceOffset) const {
    // Bytes that neither image covers stay erased. Both images must fit within totalSize, as the
    // copies below do not check it.
    std::vector<uint8_t> flash(totalSize, 0xFF);
    std::copy(Firmware.begin(), Firmware.end(), flash.begin());
    const uint8_t block[16] = {0x00, 'Q',  'R',  'N',  0x05, 0x01, 0,   0,
                               0xFF, 0xFF, 0xFF, 0xFF, 'N',  'R',  'Q', 0};
    // Must follow the firmware copy, which would otherwise overwrite these first 16 bytes. The
    // block holds version 0x105 and a check word of 0xFFFFFFFF.
    std::copy(std::begin(block), std::end(block), flash.begin());
    std::copy(Resources.begin(), Resources.end(), flash.begin() + resourceOffset); // begins "TDLR", 256
    return flash;
}

} // namespace tandrel::update::testing
