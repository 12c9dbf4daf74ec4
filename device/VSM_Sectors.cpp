// Station identity (device info), the sector map, TSector and its list-view rows.
#include <algorithm>
#include <cstring>

#include "containers/Text.h"
#include "device/DeviceInternal.h"
#include "device/VSM_ConfigCode.h"
#include "device/VSM_Wire.h"

namespace tandrel::device {

namespace w = wire;

namespace {

// Reads UTF-16LE code units from position at up to a zero unit or the end of the data (an odd last
// byte is no unit). Returns the position behind the terminator, or the end.
size_t ReadText(std::span<const uint8_t> data, size_t at, std::string& text) {
    std::u16string units;
    size_t end = data.size();
    // Two bytes must remain for a unit, so with 13 bytes and a start at 10 the unit at 10 and 11
    // is read and byte 12 is dropped.
    while (at + 1 < data.size()) {
        const char16_t unit = w::GetU16LE(data, at);
        at += 2;
        if (unit == 0) {
            // Overrides the default of data.size(), so a caller can start the next text right
            // behind this terminator.
            end = at;
            break;
        }
        units.push_back(unit);
    }
    text = containers::ToUtf8(units);
    return end;
}

} // namespace

// Copies the fixed part into a zeroed 10-byte buffer first, so a short reply reads as zeros
// instead of running past its end: 6 bytes still give the bootloader version from bytes 2 to 5,
// while the firmware version becomes 0.
void ParseDeviceInfo(std::span<const uint8_t> Data, TDeviceInfo& Info) {
    uint8_t fixed[w::kDeviceInfoTextOffset] = {};
    std::memcpy(fixed, Data.data(), std::min(Data.size(), sizeof fixed));
    Info.Mode = static_cast<TDeviceMode>(fixed[0]);
    Info.FirmwareValid = fixed[1] != 0;
    Info.BootloaderVersion = w::GetU32LE(fixed, 2);
    Info.FirmwareVersion = w::GetU32LE(fixed, 6);
    Info.Manufacturer.clear();
    Info.Description.clear();
    if (Data.size() > w::kDeviceInfoTextOffset) {
        // If the first text has no terminator, next equals Data.size() and the second read gives
        // an empty description.
        const size_t next = ReadText(Data, w::kDeviceInfoTextOffset, Info.Manufacturer);
        ReadText(Data, next, Info.Description);
    }
}

// On failure the versions and texts come back cleared, while Mode and FirmwareValid keep the
// caller's values; Update resets those two itself.
bool TDevice::ReadDeviceInfo(TDeviceMode& Mode, bool& FirmwareValid, uint32_t& BootloaderVersion,
                             uint32_t& FirmwareVersion, std::string& Manufacturer, std::string& Description) {
    BootloaderVersion = 0;
    FirmwareVersion = 0;
    Manufacturer.clear();
    Description.clear();
    uint8_t reply[w::kDeviceInfoBuffer] = {};
    uint16_t n = 0;
    if (!Transfer(w::kHdrDeviceInfo, nullptr, 0, reply, sizeof reply, &n, w::kTimeoutDeviceInfo)) {
        return false;
    }
    TDeviceInfo info;
    // Limits the span to the reply buffer, whatever length the transfer reports.
    ParseDeviceInfo(std::span<const uint8_t>(reply, std::min<size_t>(n, sizeof reply)), info);
    Mode = info.Mode;
    FirmwareValid = info.FirmwareValid;
    BootloaderVersion = info.BootloaderVersion;
    FirmwareVersion = info.FirmwareVersion;
    Manufacturer = std::move(info.Manufacturer);
    Description = std::move(info.Description);
    return true;
}

// Refreshes the identity fields and, unless OnlyBaseInformation is set, rebuilds the sector list.
// In bootloader mode a base-only call keeps the existing sectors and rows.
void TDevice::Update(bool OnlyBaseInformation) {
    if (!OnlyBaseInformation) {
        if (fListView != nullptr) {
            fListView->BeginUpdate();
        }
        // Sectors go before the view is cleared, because each destructor frees its own row; the
        // other way round it would pass FreeItem a row that Clear had already dealt with.
        DestroyAll();
        if (fListView != nullptr) {
            fListView->Clear();
        }
    }
    // The order matters: the null check guards the calls on fUSB, and ReadDeviceInfo fills the
    // members directly, so the fMode tested below is the fresh one.
    if (fUSB != nullptr && fUSB->Connected() && fUSB->EndPointList().Count() == 2 &&
        ReadDeviceInfo(fMode, fFirmwareValid, fBootloaderVersion, fFirmwareVersion, fManufacturer,
                       fDescription)) {
        if (fMode != dmBootLoader) {
            DestroyAll();
            if (fListView != nullptr) {
                fListView->Clear();
            }
        } else if (!OnlyBaseInformation) {
            // Flash sectors from index 1 on, at most up to 254 (255 is the EEPROM sector).
            for (unsigned index = 1; index <= w::kMaxFlashSectorIndex; ++index) {
                std::unique_ptr<TSector> sector = TSector::Scan(this, fListView, static_cast<uint8_t>(index));
                // The first index that yields no sector ends the flash scan: if 4 fails, fItems
                // holds 1 to 3 and 5 is not asked for.
                if (!sector) {
                    break;
                }
                fItems.push_back(std::move(sector));
            }
            // Tried wherever the flash loop stopped, and appended last, so flash sectors precede
            // it in fItems.
            if (std::unique_ptr<TSector> eeprom = TSector::Scan(this, fListView, kEEPromSectorIndex)) {
                fItems.push_back(std::move(eeprom));
            }
        }
    } else {
        fFirmwareValid = false;
        SetMode(dmUnknown);
    }
    if (!OnlyBaseInformation && fListView != nullptr) {
        fListView->EndUpdate();
    }
}

void TDevice::DestroyAll() {
    while (!fItems.empty()) {
        // Erasing from the front destroys the sectors, and with them their rows, in scan order.
        fItems.erase(fItems.begin());
    }
    fItems.clear();
}

// The returned pointer is not owned by the caller and dangles once DestroyAll or a full Update has
// run. A sector at 0xFFFFF000 of size 0x1000 ends at 0x100000000, so 0xFFFFFFFF is still found.
TSector* TDevice::FindSector(uint32_t Address) const {
    for (const auto& sector : fItems) {
        // 64-bit end: a sector reaching the top of the address space does not wrap, and a sector of
        // size 0 holds no address.
        const uint64_t begin = sector->Adress();
        const uint64_t end = begin + sector->Size();
        if (Address >= begin && Address < end) {
            return sector.get();
        }
    }
    return nullptr;
}

uint32_t TDevice::GetTotalSize() const {
    uint32_t total = 0;
    for (const auto& sector : fItems) {
        // The EEPROM sector counts towards the total too if it was scanned.
        total += sector->Size();
    }
    return total;
}

uint32_t TDevice::GetFlashStart() const {
    uint32_t start = 0;
    for (size_t i = 0; i < fItems.size(); ++i) {
        const TSector& sector = *fItems[i];
        // The i == 0 case seeds the minimum, since no address is below the initial 0. It relies on
        // Update storing flash sectors first; an empty list gives 0.
        if (sector.IsFlash() && (i == 0 || sector.Adress() < start)) {
            start = sector.Adress();
        }
    }
    return start;
}

// ---- TSector --------------------------------------------------------------------------------

TSector::TSector(TDevice* aDevice, uint8_t aIndex) : fDevice(aDevice), fIndex(aIndex) {}

TSector::~TSector() {
    fDevice = nullptr;
    if (fListItem != nullptr && fListView != nullptr) {
        fListView->FreeItem(fListItem);
    }
    fListItem = nullptr;
}

std::unique_ptr<TSector> TSector::Scan(TDevice* aDevice, TListView* aListView, uint8_t aIndex) {
    auto sector = std::make_unique<TSector>(aDevice, aIndex);
    // Runs before a row exists, so a failed sector adds nothing to the view.
    if (!sector->Update()) {
        return nullptr;
    }
    if (aListView != nullptr) {
        sector->fListView = aListView;
        sector->fListItem = aListView->AddItem();
        if (sector->fListItem != nullptr) {
            // The row keeps a raw pointer to the heap object, which stays put when the unique_ptr
            // moves into fItems; the destructor removes the row along with it.
            sector->fListItem->SetData(sector.get());
        }
    }
    // Needed because the refresh inside Update returned early while fListItem was still null.
    sector->UpdateListItem();
    return sector;
}

// False means no device, a failed transfer, a reply of the wrong length, or a complete reply that
// Valid() rejects. Only in the last case has the row already been refreshed.
bool TSector::Update() {
    if (fDevice == nullptr) {
        return false;
    }
    uint16_t n = 0;
    if (!fDevice->Transfer(w::kHdrSectorInfo, &fIndex, 1, &fSectorInfo, sizeof fSectorInfo, &n,
                           w::kTimeoutSectorInfo) ||
        n != sizeof fSectorInfo) {
        return false;
    }
    UpdateListItem();
    return Valid();
}

void TSector::UpdateListItem() {
    if (fListItem == nullptr) {
        return;
    }
    const std::string caption = IsEEProm() ? std::string("EEProm") : std::to_string(Number());
    if (fListItem->Caption() != caption) {
        fListItem->SetCaption(caption);
    }
    const char* yes = "Ja";
    const char* no = "Nein";
    // The order of these texts fixes the column order of the row.
    const std::string texts[6] = {
        "0x" + detail::Hex(Adress(), 8), "0x" + detail::Hex(Size(), 8), Erased() ? yes : no,
        Eraseable() ? yes : no,          Writeable() ? yes : no,        Readable() ? yes : no,
    };
    for (size_t i = 0; i < 6; ++i) {
        // A new row has no sub-items yet, so the first pass appends them in order; later passes
        // rewrite only texts that changed.
        if (fListItem->SubItemCount() <= i) {
            fListItem->AddSubItem(texts[i]);
        } else if (fListItem->SubItem(i) != texts[i]) {
            fListItem->SetSubItem(i, texts[i]);
        }
    }
}

} // namespace tandrel::device
