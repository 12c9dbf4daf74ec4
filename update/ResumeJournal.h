// What this program itself has written and verified on one handheld, so that a run after an
// interrupted one can go on where that one stopped.
//
// A handheld's page check (TDLBL_VerifySector) compares an XOR and an 8-bit sum per page: two swapped
// bytes, or many pairs of changed bytes, pass it. So a sector is never taken for done because it
// passes the check alone: it must also be in this journal, which names the station (its serial
// number) and the handheld (its network address), the region and the SHA-256 digest of the region's
// image, and lists the sectors that were erased, written and verified with exactly these bytes. The
// network address alone does not name a handheld (another one can be logged on at it between two
// runs): the journal also keeps the handheld's MAC address as the run read it, and one of another MAC
// address, or without one where this run has one (and the other way round), is not trusted. It is
// written durably after each verified sector and removed once the region's control block is written,
// one file per handheld and region in the per-user state folder (update/UserState.h).
//
// A journal that cannot be read, is cut short or names another station, handheld, region or image is
// never trusted: the note function says so (in German) and the region starts with an empty journal.
// A journal that cannot be written costs only the resume: the note says so once, the run goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "update/Sha256.h"

namespace tandrel::update {

class TResumeJournal {
public:
    using TNote = std::function<void(const std::string& text)>;

    // folder: where the journal files live (StateFolder() in the program, a temporary folder in tests).
    TResumeJournal(std::filesystem::path aFolder, uint32_t aStationSerial, uint16_t aNetworkAddress,
                   TNote aNote = {});

    // The programming of the region [start, start + length) with the image of this digest begins. With
    // trust the sectors of a matching journal are taken over; without (no resume wanted, or the region
    // is known to have been completed since) the journal starts empty. Either way the file is this
    // region's from now on.
    void BeginRegion(uint32_t start, uint32_t length, const TSha256Digest& digest, bool trust);
    // The sector at this address was written and verified with this image by this program.
    bool Verified(uint32_t sectorAddress) const;
    // Notes a sector just verified, durably, before the next sector is touched.
    void SectorVerified(uint32_t sectorAddress);
    // The region's control block is written: its journal has served and is removed.
    void RegionComplete(uint32_t start);

    // The handheld's MAC address as this run read it (none: it did not tell); set before BeginRegion.
    void SetMacAddress(std::optional<uint16_t> mac) { fMac = mac; }

    // The sectors taken over by the last BeginRegion (for messages and tests).
    size_t SectorsTakenOver() const { return fTakenOver; }
    std::filesystem::path FileFor(uint32_t regionStart) const;
    // The text of a journal (exposed for tests that forge one).
    std::string Text() const;

private:
    void Note(const std::string& text) const;
    bool Load(const std::string& text, std::string& why);

    std::filesystem::path fFolder;
    uint32_t fStationSerial;
    uint16_t fNetworkAddress;
    std::optional<uint16_t> fMac;
    TNote fNote;
    // The region being programmed.
    bool fActive = false;
    uint32_t fStart = 0;
    uint32_t fLength = 0;
    TSha256Digest fDigest{};
    std::set<uint32_t> fSectors;
    size_t fTakenOver = 0;
    bool fWriteFailed = false; // noted once; the rest of the run goes on without a journal
};

} // namespace tandrel::update
