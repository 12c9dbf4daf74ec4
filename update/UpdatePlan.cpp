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
                         bool PutDataVerify, std::vector<uint64_t>* Sectors) {
    TExchangePlan plan;
    const uint64_t regionEnd = uint64_t(StartAddress) + Length;
    const uint64_t needed = (uint64_t(Length) + kSectorSize - 1) / kSectorSize * kSectorSize;
    if (Buffer.size() < needed || regionEnd > 0x100000000ull) {
        return plan; // ProgramRegion refuses such a region before it sends anything
    }
    for (uint64_t sector = StartAddress; sector < regionEnd; sector += kSectorSize) {
        const uint64_t before = plan.Total();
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
        if (Sectors != nullptr) {
            Sectors->push_back(plan.Total() - before);
        }
    }
    plan.ConfirmedOnly = PutDataVerify ? 0 : plan.Writes;
    return plan;
}

TExchangePlan PlanFrame(bool ReadMacAddress) {
    TExchangePlan plan;
    // Flash information, resource control block, test version, (MAC address,) firmware control block;
    // the lock before the regions, the unlock and the restart after them.
    plan.Queries = ReadMacAddress ? 8 : 7;
    return plan;
}

std::vector<TRegionPlan> PlanRegions(bool firmware, bool resources, bool PutDataVerify) {
    std::vector<TRegionPlan> regions;
    auto add = [&](std::span<const uint8_t> buffer, uint32_t start, uint32_t length, bool erase) {
        TRegionPlan r;
        r.Plan = PlanRegion(buffer, start, length, erase, PutDataVerify, &r.Sectors);
        regions.push_back(std::move(r));
    };
    try {
        if (firmware) {
            containers::TStringContainer text;
            if (!text.ReloadRes(kFirmwareResourceName, kEmbeddedFirmwareVersion)) {
                return {};
            }
            std::string error;
            device::TFlashImage image =
                device::BuildFirmwareEx(0, kFirmwareImageOffset, kFirmwareRegionSize, "", &text, error);
            if (!image) {
                return {};
            }
            std::span<uint8_t> bytes = image.Bytes();
            add(bytes, 0, kFirmwareRegionSize, true);
            const auto block = EncodeFirmwareControlBlock(kEmbeddedFirmwareVersion);
            std::memcpy(bytes.data(), block.data(), block.size());
            add(bytes, 0, kFirmwareControlBlockSize, false);
        }
        if (resources) {
            containers::TBinaryContainer resource;
            if (!resource.ReloadRes(kResourceImageResourceName, kEmbeddedResourceVersion) ||
                resource.DataSize() == 0) {
                return {};
            }
            const uint64_t size = resource.DataSize();
            // The resource region lies on the sector grid, so its offset changes no piece: any offset
            // on the grid gives the same count.
            const uint32_t offset = kFirmwareRegionSize;
            std::vector<uint8_t> buffer(size_t((size + kSectorSize - 1) / kSectorSize * kSectorSize), 0xFF);
            resource.GetData(buffer.data(), uint32_t(size));
            std::memset(buffer.data(), 0xFF, std::min<size_t>(kResourceControlBlockSize, buffer.size()));
            add(buffer, offset, uint32_t(size), true);
            const auto block = EncodeResourceControlBlock(kEmbeddedResourceVersion);
            std::memcpy(buffer.data(), block.data(), block.size());
            add(buffer, offset, kResourceControlBlockSize, false);
        }
    } catch (...) {
        return {}; // missing embedded data, or no memory for the images
    }
    return regions;
}

std::optional<TExchangePlan> PlanFullUpdate(bool PutDataVerify, bool ReadMacAddress) {
    const std::vector<TRegionPlan> regions = PlanRegions(true, true, PutDataVerify);
    if (regions.empty()) {
        return std::nullopt;
    }
    TExchangePlan plan = PlanFrame(ReadMacAddress);
    for (const TRegionPlan& r : regions) {
        plan += r.Plan;
    }
    return plan;
}

} // namespace tandrel::update
