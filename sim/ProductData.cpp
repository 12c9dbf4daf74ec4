/*
 * Builds the reference firmware and resource images, derives handheld flash contents from them,
 * and compares a handheld against them for the summary. Loading turns the embedded containers into
 * raw images and passes them to MakeProductData, which stamps the control blocks.
 * MakeHandheldFlash works on copies of those images, so the reference stays unchanged for the
 * later comparison by Summarize. An area equals the reference only if contents and control block
 * both match.
 */
#include "sim/ProductData.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "containers/Containers.h"
#include "containers/Resources.h"
#include "device/BuildFirmware.h"
#include "device/VSM_Wire.h"
#include "sim/SimHandheld.h"

namespace tandrel::sim {

namespace w = tandrel::device::wire;

std::array<uint8_t, 16> MakeFirmwareControlBlock(uint32_t version, uint32_t checkWord) {
    std::array<uint8_t, 16> b{0x00, 'Q', 'R', 'N'};
    // The version is stored with its low byte first: 261 is 0x105 and becomes 05 01 00 00 in bytes
    // 4 to 7.
    w::PutU32LE(b, 4, version);
    w::PutU32LE(b, 8, checkWord);
    b[12] = 'N';
    b[13] = 'R';
    b[14] = 'Q';
    b[15] = 0x00;
    return b;
}

std::array<uint8_t, 8> MakeResourceControlBlock(uint32_t version) {
    std::array<uint8_t, 8> b{'T', 'D', 'L', 'R'};
    w::PutU32LE(b, 4, version);
    return b;
}

TProductData MakeProductData(std::vector<uint8_t> firmwareImage, std::vector<uint8_t> resourceImage,
                             uint16_t firmwareVersion, uint16_t resourceVersion) {
    TProductData d;
    d.FirmwareVersion = firmwareVersion;
    d.ResourceVersion = resourceVersion;
    d.Firmware = std::move(firmwareImage);
    // Resized before the block is copied, which guarantees room for its 16 bytes. A shorter image
    // is filled up with blank flash bytes, a longer one is cut.
    d.Firmware.resize(kFirmwareRegionSize, 0xFF);
    const auto fw = MakeFirmwareControlBlock(firmwareVersion);
    std::copy(fw.begin(), fw.end(), d.Firmware.begin());
    d.Resources = std::move(resourceImage);
    // An image too short for the 8-byte block is kept without one, and MakeHandheldFlash then
    // leaves the resource area blank.
    if (d.Resources.size() >= 8) {
        const auto res = MakeResourceControlBlock(resourceVersion);
        std::copy(res.begin(), res.end(), d.Resources.begin());
    }
    return d;
}

bool LoadEmbeddedProductData(TProductData& data, std::string& error) {
    try {
        containers::TStringContainer firmware;
        firmware.ReloadRes("Firmware", kProductFirmwareVersion);
        containers::TBinaryContainer resources;
        resources.ReloadRes("Resources", kProductResourceVersion);
        std::string buildError;
        device::TFlashImage image =
            device::BuildFirmwareEx(0, kFirmwareImageOffset, kFirmwareRegionSize, "", &firmware, buildError);
        if (!image) {
            error = "the embedded firmware gives no image: " + buildError;
            return false;
        }
        auto bytes = image.Bytes();
        const auto res = resources.Data();
        // Assigned only after both containers are loaded and the image is built, so the failures
        // before this point leave the caller's data untouched. The versions come from the
        // containers themselves.
        data = MakeProductData(std::vector<uint8_t>(bytes.begin(), bytes.end()),
                               std::vector<uint8_t>(res.begin(), res.end()), firmware.SoftwareVersion(),
                               resources.SoftwareVersion());
        return true;
    } catch (const std::exception& e) {
        error = std::string("the embedded product data cannot be loaded: ") + e.what();
        return false;
    }
}

bool ParseHandheldState(std::string_view text, THandheldState& state) {
    static constexpr std::pair<std::string_view, THandheldState> kNames[] = {
        {"erased", THandheldState::Erased},
        {"current", THandheldState::Current},
        {"outdated", THandheldState::Outdated},
        {"newer", THandheldState::Newer},
    };
    for (const auto& [name, value] : kNames) {
        if (text == name) {
            state = value;
            return true;
        }
    }
    return false;
}

const char* HandheldStateName(THandheldState state) {
    switch (state) {
    case THandheldState::Erased:
        return "erased";
    case THandheldState::Current:
        return "current";
    case THandheldState::Outdated:
        return "outdated";
    case THandheldState::Newer:
        return "newer";
    }
    return "?";
}

namespace {

// Other contents than the product data, in the same places: every 61st byte that holds data is changed.
void Alter(std::vector<uint8_t>& bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); ++i) {
        // The index counts from the start of the vector, not from the given offset: starting at
        // 1024, the first candidate is 17 * 61 = 1037. Blank bytes are skipped so that unused
        // areas stay blank, and XOR with a nonzero value always changes the byte.
        if (i % 61 == 0 && bytes[i] != 0xFF) {
            bytes[i] ^= 0x5A;
        }
    }
}

// For product version 261, outdated gives 260 and newer gives 262; the other states give 261.
uint32_t VersionFor(THandheldState state, uint32_t product) {
    return state == THandheldState::Outdated ? product - 1
           : state == THandheldState::Newer  ? product + 1
                                             : product;
}

// Clips a part at the end of the flash, and drops it when it would start beyond the end.
void Place(std::vector<uint8_t>& flash, uint32_t at, const std::vector<uint8_t>& part) {
    if (at >= flash.size()) {
        return;
    }
    const size_t n = std::min<size_t>(part.size(), flash.size() - at);
    std::copy_n(part.begin(), n, flash.begin() + at);
}

} // namespace

std::vector<uint8_t> MakeHandheldFlash(THandheldState firmware, THandheldState resources,
                                       const TProductData& data, uint32_t totalSize,
                                       uint32_t resourceOffset) {
    std::vector<uint8_t> flash(totalSize, 0xFF);
    if (firmware != THandheldState::Erased) {
        // A copy, since it is altered and restamped below. It must hold at least the 16 bytes of
        // the control block, as MakeProductData ensures.
        std::vector<uint8_t> fw = data.Firmware;
        if (firmware != THandheldState::Current) {
            // Starts at the image offset, so only the image bytes differ; the control block is
            // replaced separately.
            Alter(fw, kFirmwareImageOffset);
        }
        const auto block = MakeFirmwareControlBlock(VersionFor(firmware, data.FirmwareVersion));
        std::copy(block.begin(), block.end(), fw.begin());
        Place(flash, 0, fw);
    }
    if (resources != THandheldState::Erased && data.Resources.size() >= 8) {
        std::vector<uint8_t> res = data.Resources;
        if (resources != THandheldState::Current) {
            Alter(res, 8);
        }
        const auto block = MakeResourceControlBlock(VersionFor(resources, data.ResourceVersion));
        std::copy(block.begin(), block.end(), res.begin());
        // Placed after the firmware, so the resources win where a small offset makes the two areas
        // overlap.
        Place(flash, resourceOffset, res);
    }
    return flash;
}

THandheldSummary Summarize(const TSimHandheld& handheld, const TProductData& data) {
    THandheldSummary s;
    s.NetworkAddress = handheld.NetworkAddress();
    s.FirmwareBlock = handheld.FirmwareControlBlock();
    s.ResourceBlock = handheld.ResourceControlBlock();
    // Missing product data never counts as equal, whatever the handheld holds.
    s.FirmwareEqual = !data.Firmware.empty() && handheld.FlashEquals(0, data.Firmware);
    s.ResourcesEqual =
        !data.Resources.empty() && handheld.FlashEquals(handheld.Config().ResourceOffset, data.Resources);
    return s;
}

std::string FormatSummary(const THandheldSummary& s) {
    std::string line = "handheld " + std::to_string(s.NetworkAddress) + ": firmware block";
    // Exactly a space, two hex digits and the terminating zero.
    char hex[4];
    for (uint8_t b : s.FirmwareBlock) {
        std::snprintf(hex, sizeof(hex), " %02X", b);
        line += hex;
    }
    // Both blocks keep their version at byte 4. An erased block is all 0xFF, so its version is
    // printed as 4294967295.
    line += " (version " + std::to_string(w::GetU32LE(s.FirmwareBlock, 4)) + "), resource block";
    for (uint8_t b : s.ResourceBlock) {
        std::snprintf(hex, sizeof(hex), " %02X", b);
        line += hex;
    }
    line += " (version " + std::to_string(w::GetU32LE(s.ResourceBlock, 4)) + "); firmware ";
    line += s.FirmwareEqual ? "equals" : "differs from";
    line += " the product data, resources ";
    line += s.ResourcesEqual ? "equal" : "differ from";
    line += " the product data";
    return line;
}

} // namespace tandrel::sim
