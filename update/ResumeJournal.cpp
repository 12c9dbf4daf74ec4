/*
 * Keeps a small text file for each station, network address and region start, listing the sectors
 * already verified, so that a later run can skip them. BeginRegion comes first: it takes over a
 * matching journal or starts an empty one. SectorVerified then adds to the list and rewrites the
 * file, Verified looks sectors up, and RegionComplete removes the file. The handheld's MAC address
 * must be settled before BeginRegion, since it is both compared and written. File trouble is
 * passed to the note callback and not returned to the caller.
 */
#include "update/ResumeJournal.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "update/UpdateConstants.h"
#include "update/UserState.h"

namespace tandrel::update {

namespace {

// Version 2 names the handheld's MAC address; a journal of version 1 is not trusted.
constexpr const char* kMagic = "tandrel resume journal 2";
// A journal lists at most the sectors of a 4 GiB flash; one this large is none of ours.
constexpr size_t kMaxJournalBytes = 64 * 1024;

std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", unsigned(value));
    return text;
}

std::string Hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIX32, value);
    return text;
}

// A whole unsigned decimal or (with base 16) hexadecimal number that fits max.
bool Number(const std::string& text, int base, uint64_t max, uint64_t& value) {
    // Twenty digits are the length of the largest 64-bit decimal number.
    if (text.empty() || text.size() > 20) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        }
        // Tests for overflow before multiplying. With max 65535 and base 10, v = 6553 accepts a 5,
        // as 65530 / 10 is 6553, but refuses a 6, as 65529 / 10 is 6552.
        if (digit < 0 || v > (max - uint64_t(digit)) / uint64_t(base)) {
            return false;
        }
        v = v * uint64_t(base) + uint64_t(digit);
    }
    // Written only on success; after a refusal the caller's value is unchanged.
    value = v;
    return true;
}

// The path in UTF-8 for messages.
std::string Shown(const std::filesystem::path& path) {
    // The string holds char8_t units, which std::string does not accept directly, so they are
    // copied one by one.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

TResumeJournal::TResumeJournal(std::filesystem::path aFolder, uint32_t aStationSerial,
                               uint16_t aNetworkAddress, TNote aNote)
    : fFolder(std::move(aFolder)), fStationSerial(aStationSerial), fNetworkAddress(aNetworkAddress),
      fNote(std::move(aNote)) {}

// The region start is part of the name, so regions of one handheld do not overwrite each other's
// journal: station 1234, address 9 and start 0x10000 give "resume-1234-9-00010000.txt".
std::filesystem::path TResumeJournal::FileFor(uint32_t regionStart) const {
    return fFolder / ("resume-" + std::to_string(fStationSerial) + "-" + std::to_string(fNetworkAddress) +
                      "-" + Hex8(regionStart) + ".txt");
}

void TResumeJournal::Note(const std::string& text) const {
    if (fNote) {
        fNote(text);
    }
}

// Load reads the lines in exactly this order, so the two must change together, and kMagic with
// them when the format changes.
std::string TResumeJournal::Text() const {
    std::string text = std::string(kMagic) + "\n";
    text += "station " + std::to_string(fStationSerial) + "\n";
    text += "address " + std::to_string(fNetworkAddress) + "\n";
    text += "mac " + (fMac ? Hex4(*fMac) : std::string("-")) + "\n";
    text += "region " + Hex8(fStart) + " " + std::to_string(fLength) + "\n";
    text += "digest " + DigestHex(fDigest) + "\n";
    for (uint32_t s : fSectors) {
        text += "sector " + Hex8(s) + "\n";
    }
    text += "end\n";
    return text;
}

// Works on local values and replaces fSectors only after every check has passed, so a refused
// journal leaves no sectors behind. The reason in why is a German phrase that completes the
// sentence in BeginRegion's note.
bool TResumeJournal::Load(const std::string& text, std::string& why) {
    std::istringstream in(text);
    std::string line;
    // Takes the next line and requires the key and one space before the value; the chain of calls
    // below thereby fixes the order of the lines.
    auto next = [&](const char* key, std::string& value) {
        if (!std::getline(in, line)) {
            return false;
        }
        const std::string prefix = std::string(key) + " ";
        if (line.rfind(prefix, 0) != 0) {
            return false;
        }
        value = line.substr(prefix.size());
        return true;
    };
    std::string station, address, mac, region, digest;
    if (!std::getline(in, line) || line != kMagic || !next("station", station) || !next("address", address) ||
        !next("mac", mac) || !next("region", region) || !next("digest", digest)) {
        why = "unlesbar";
        return false;
    }
    uint64_t serial = 0, network = 0, start = 0, length = 0, macValue = 0;
    // The region value holds a hexadecimal start and a decimal length, such as "00010000 65536".
    // The missing space is ruled out below before either half is cut out.
    const size_t space = region.find(' ');
    if ((mac != "-" && (mac.size() != 4 || !Number(mac, 16, 0xFFFF, macValue))) ||
        !Number(station, 10, UINT32_MAX, serial) || !Number(address, 10, 0xFFFF, network) ||
        space == std::string::npos || !Number(region.substr(0, space), 16, UINT32_MAX, start) ||
        !Number(region.substr(space + 1), 10, UINT32_MAX, length)) {
        why = "unlesbar";
        return false;
    }
    // Every sector line, then the end line: a journal cut short has none.
    std::set<uint32_t> sectors;
    bool ended = false;
    while (std::getline(in, line)) {
        if (line == "end") {
            ended = true;
            break;
        }
        // A sector must lie on the sector grid and inside the region. The sum start + length is
        // taken in 64 bits, so a region that ends at 4 GiB does not wrap to 0.
        uint64_t sector = 0;
        if (line.rfind("sector ", 0) != 0 || !Number(line.substr(7), 16, UINT32_MAX, sector) ||
            sector % kSectorSize != 0 || sector < start || sector >= start + length) {
            why = "unlesbar";
            return false;
        }
        sectors.insert(uint32_t(sector));
    }
    // Text after the end line is refused as well, not only a missing end.
    if (!ended || std::getline(in, line)) {
        why = "unvollständig";
        return false;
    }
    if (serial != fStationSerial || network != fNetworkAddress) {
        why = "von einer anderen Tandrel (Zentrale " + station + ", Netzwerkadresse " + address + ")";
        return false;
    }
    const std::optional<uint16_t> journalMac =
        mac == "-" ? std::nullopt : std::optional<uint16_t>(uint16_t(macValue));
    // Two unknown addresses count as equal; one known and one unknown do not.
    if (journalMac != fMac) {
        why = journalMac ? "von einer anderen Tandrel (MAC-Adresse " + mac + ")"
                         : "von einer Tandrel ohne bekannte MAC-Adresse";
        return false;
    }
    if (start != fStart || length != fLength) {
        why = "von einem anderen Bereich";
        return false;
    }
    // Sectors verified against another image say nothing about this one, even when handheld and
    // region are the same.
    if (digest != DigestHex(fDigest)) {
        why = "von einem anderen Abbild";
        return false;
    }
    fSectors = std::move(sectors);
    return true;
}

// Without trust an existing journal is not read but overwritten with an empty list.
void TResumeJournal::BeginRegion(uint32_t start, uint32_t length, const TSha256Digest& digest, bool trust) {
    fActive = true;
    fStart = start;
    fLength = length;
    fDigest = digest;
    fSectors.clear();
    fTakenOver = 0;
    const std::filesystem::path file = FileFor(start);
    if (trust) {
        if (const std::optional<std::string> text = ReadSmallFile(file, kMaxJournalBytes)) {
            std::string why;
            if (Load(*text, why)) {
                fTakenOver = fSectors.size();
            } else {
                Note("Das Fortsetzungsprotokoll " + Shown(file) + " ist " + why +
                     " und wird nicht verwendet; alle Sektoren werden geschrieben.");
            }
        } else {
            // A missing file is the normal case of a first run and gives no note; only something
            // that exists but could not be used is reported. The overload with an error code does
            // not throw.
            std::error_code ec;
            const std::filesystem::file_status status = std::filesystem::status(file, ec);
            if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
                Note("Das Fortsetzungsprotokoll " + Shown(file) +
                     " ist keine gewöhnliche Datei und wird nicht verwendet; alle Sektoren werden "
                     "geschrieben.");
            } else if (std::filesystem::exists(status)) {
                Note(
                    "Das Fortsetzungsprotokoll " + Shown(file) +
                    " kann nicht gelesen werden und wird nicht verwendet; alle Sektoren werden geschrieben.");
            }
        }
    }
    // From here on the file describes this run: an earlier one of another image must not survive
    // until the first sector is verified.
    if (fTakenOver == 0) {
        // A journal whose sectors were taken over already describes this image and stays as it is.
        std::string error;
        // The write is tried each time, but fWriteFailed lets only the first failure through to
        // the note, here and in SectorVerified.
        if (!WriteFileAtomically(file, Text(), error) && !fWriteFailed) {
            fWriteFailed = true;
            Note("Das Fortsetzungsprotokoll kann nicht geschrieben werden (" + error +
                 "); ein abgebrochener Lauf kann nicht fortgesetzt werden.");
        }
    }
}

// False outside an active region, so nothing is skipped before BeginRegion or after
// RegionComplete.
bool TResumeJournal::Verified(uint32_t sectorAddress) const {
    return fActive && fSectors.count(sectorAddress) != 0;
}

// Call only once the sector's content has been verified, since a resumed run relies on the entry.
// A sector already listed, such as one taken over, causes no write.
void TResumeJournal::SectorVerified(uint32_t sectorAddress) {
    if (!fActive || !fSectors.insert(sectorAddress).second) {
        return;
    }
    std::string error;
    // The insertion above must come first, as Text() lists fSectors. The whole file is replaced
    // each time, which keeps the end line last.
    if (!WriteFileAtomically(FileFor(fStart), Text(), error) && !fWriteFailed) {
        fWriteFailed = true;
        Note("Das Fortsetzungsprotokoll kann nicht geschrieben werden (" + error +
             "); ein abgebrochener Lauf kann nicht fortgesetzt werden.");
    }
}

void TResumeJournal::RegionComplete(uint32_t start) {
    if (fActive && start == fStart) {
        fActive = false;
        fSectors.clear();
    }
    // Runs even when start is not the active region, so a leftover journal for that start goes
    // too.
    RemoveFileAt(FileFor(start));
}

} // namespace tandrel::update
