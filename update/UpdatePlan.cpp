#include "update/UpdatePlan.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "containers/Containers.h"
#include "containers/Resources.h"
#include "device/BuildFirmware.h"
#include "device/VSM_Wire.h"
#include "update/ControlBlocks.h"
#include "update/UpdateConstants.h"

namespace tandrel::update {

TExchangePlan& TExchangePlan::operator+=(const TExchangePlan& other) {
    Queries += other.Queries;
    Erases += other.Erases;
    Writes += other.Writes;
    Verifies += other.Verifies;
    ConfirmedOnly += other.ConfirmedOnly;
    return *this;
}

TExchangePlan PlanRegion(std::span<const uint8_t> Buffer, uint32_t StartAddress, uint32_t Length, bool Erase,
                         bool PutDataVerify) {
    TExchangePlan plan;
    const uint64_t regionEnd = uint64_t(StartAddress) + Length;
    const uint64_t needed = (uint64_t(Length) + kSectorSize - 1) / kSectorSize * kSectorSize;
    if (Buffer.size() < needed || regionEnd > 0x100000000ull) {
        return plan; // ProgramRegion refuses such a region before it sends anything
    }
    for (uint64_t sector = StartAddress; sector < regionEnd; sector += kSectorSize) {
        if (Erase) {
            plan.Erases += 2; // the erase and the blank check after it
        }
        const uint64_t end = std::min(sector + kSectorSize, regionEnd);
        uint64_t address = sector;
        while (address < end) {
            // Erased bytes in front of a piece are not sent; the piece then runs to the end of the
            // sector window, cut at the largest request and at the next page.
            while (address < end && Buffer[size_t(address - StartAddress)] == 0xFF) {
                ++address;
            }
            if (address == end) {
                break;
            }
            const uint64_t toPage =
                device::wire::kHandheldPageSize - address % device::wire::kHandheldPageSize;
            address += std::min<uint64_t>({end - address, device::wire::kPutDataMaxPiece, toPage});
            ++plan.Writes;
        }
        ++plan.Verifies;
    }
    plan.ConfirmedOnly = PutDataVerify ? 0 : plan.Writes;
    return plan;
}

TExchangePlan PlanFrame() {
    TExchangePlan plan;
    // Flash information, resource control block, test version, firmware control block; the lock
    // before the regions, the unlock and the restart after them.
    plan.Queries = 7;
    return plan;
}

std::optional<TExchangePlan> PlanFullUpdate(bool PutDataVerify) {
    try {
        containers::TStringContainer firmware;
        containers::TBinaryContainer resource;
        if (!firmware.ReloadRes(kFirmwareResourceName, kEmbeddedFirmwareVersion) ||
            !resource.ReloadRes(kResourceImageResourceName, kEmbeddedResourceVersion)) {
            return std::nullopt;
        }
        std::string error;
        device::TFlashImage image =
            device::BuildFirmwareEx(0, kFirmwareImageOffset, kFirmwareRegionSize, "", &firmware, error);
        const uint64_t size = resource.DataSize();
        if (!image || size == 0) {
            return std::nullopt;
        }
        TExchangePlan plan = PlanFrame();
        std::span<uint8_t> bytes = image.Bytes();
        plan += PlanRegion(bytes, 0, kFirmwareRegionSize, true, PutDataVerify);
        const auto firmwareBlock = EncodeFirmwareControlBlock(kEmbeddedFirmwareVersion);
        std::memcpy(bytes.data(), firmwareBlock.data(), firmwareBlock.size());
        plan += PlanRegion(bytes, 0, kFirmwareControlBlockSize, false, PutDataVerify);

        // The resource region lies on the sector grid, so its offset changes no piece: any offset on
        // the grid gives the same count.
        const uint32_t offset = kFirmwareRegionSize;
        std::vector<uint8_t> buffer(size_t((size + kSectorSize - 1) / kSectorSize * kSectorSize), 0xFF);
        resource.GetData(buffer.data(), uint32_t(size));
        std::memset(buffer.data(), 0xFF, std::min<size_t>(kResourceControlBlockSize, buffer.size()));
        plan += PlanRegion(buffer, offset, uint32_t(size), true, PutDataVerify);
        const auto resourceBlock = EncodeResourceControlBlock(kEmbeddedResourceVersion);
        std::memcpy(buffer.data(), resourceBlock.data(), resourceBlock.size());
        plan += PlanRegion(buffer, offset, kResourceControlBlockSize, false, PutDataVerify);
        return plan;
    } catch (...) {
        return std::nullopt; // missing embedded data, or no memory for the images
    }
}

} // namespace tandrel::update
