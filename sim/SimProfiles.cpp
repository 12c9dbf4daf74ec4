/*
 * Keeps a fixed table of named handheld timings and reads work times from text, both as maps from
 * command header to microseconds. A profile is looked up by name and then laid over a handheld's
 * configuration; parsed times go into a map the caller passes in. Both merge entry by entry, so
 * headers they don't mention keep their earlier values.
 */
#include "sim/SimProfiles.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "device/VSM_Wire.h"

namespace tandrel::sim {

namespace w = tandrel::device::wire;

namespace {

constexpr uint64_t kMs = 1000;

// Every command of the handheld's that answers, each after the same work time.
std::map<uint8_t, uint64_t> EveryCommand(uint64_t micros) {
    std::map<uint8_t, uint64_t> work;
    // A command missing from this list gets no entry, so slow400 would not set a time for it.
    for (uint8_t header : {w::kTDLBL_GetInfo, w::kTDLBL_EraseSector, w::kTDLBL_VerifySector,
                           w::kTDLBL_SectorEmpty, w::kTDLBL_PutData, w::kTDLBL_GetData, w::kTDLBL_LockUI,
                           w::kTDLBL_ResetCPU, w::kTDL_ReadMACAddr, w::kTDL_TestVersion}) {
        work[header] = micros;
    }
    return work;
}

const std::vector<TSimHandheldProfile>& Profiles() {
    // Never changed after the first call, so pointers and spans into it stay valid for callers.
    static const std::vector<TSimHandheldProfile> profiles = {
        {"instant", "antwortet auf jeden Befehl sofort", {}, std::nullopt},
        {"erase150",
         "antwortet auf das Löschen eines Sektors erst nach 150 ms",
         {{w::kTDLBL_EraseSector, 150 * kMs}},
         std::nullopt},
        {"verify60",
         "prüft einen Sektor 60 ms lang, bei 50 ms je Funkphase",
         {{w::kTDLBL_VerifySector, 60 * kMs}},
         50 * kMs},
        {"slow400", "antwortet auf jeden Befehl erst nach 400 ms", EveryCommand(400 * kMs), std::nullopt},
        {"link50", "antwortet sofort, aber jede Funkphase dauert 50 ms", {}, 50 * kMs},
    };
    return profiles;
}

} // namespace

void TSimHandheldProfile::ApplyTo(TSimHandheldConfig& handheld) const {
    for (const auto& [header, micros] : WorkMicros) {
        handheld.WorkMicros[header] = micros;
    }
    // An absent phase leaves the handheld's own setting alone; "instant", with no times either,
    // changes nothing.
    if (RadioPhaseMicros) {
        handheld.RadioPhaseMicros = RadioPhaseMicros;
    }
}

std::span<const TSimHandheldProfile> HandheldProfiles() {
    return Profiles();
}

const TSimHandheldProfile* FindHandheldProfile(const std::string& name) {
    for (const TSimHandheldProfile& p : Profiles()) {
        if (name == p.Name) {
            return &p;
        }
    }
    return nullptr;
}

bool ParseWorkTimes(const std::string& text, std::map<uint8_t, uint64_t>& workMicros, std::string& error) {
    // Collected apart from workMicros, so an error in a later item leaves the caller's map
    // untouched.
    std::map<uint8_t, uint64_t> parsed;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const size_t colon = item.find(':');
        // Needs one or two characters before the colon and at least one after; the empty item left
        // by empty text or a trailing comma fails here too.
        if (colon == std::string::npos || colon == 0 || colon > 2 || colon + 1 >= item.size()) {
            error = "ungültige Arbeitszeit '" + item + "' (erwartet: HH:MS, HH ein Befehlskopf hexadezimal)";
            return false;
        }
        char* end = nullptr;
        errno = 0;
        const std::string headerText = item.substr(0, colon);
        const unsigned long header = std::strtoul(headerText.c_str(), &end, 16);
        // strtoul would skip blanks and accept a sign, hence the check of the first character;
        // *end rejects leftovers, as in "5g".
        const bool headerOk = std::isxdigit(static_cast<unsigned char>(headerText[0])) && *end == '\0' &&
                              errno == 0 && header <= 0xFF;
        const std::string msText = item.substr(colon + 1);
        errno = 0;
        const unsigned long long ms = std::strtoull(msText.c_str(), &end, 10);
        const bool msOk = !msText.empty() && msText[0] >= '0' && msText[0] <= '9' && *end == '\0' &&
                          errno == 0 && ms <= 60000;
        if (!headerOk || !msOk) {
            error = "ungültige Arbeitszeit '" + item + "' (erwartet: HH:MS, MS von 0 bis 60000)";
            return false;
        }
        // The 60000 limit keeps the product small; "3a:20,3a:50" ends with 50000 for 0x3a.
        parsed[uint8_t(header)] = ms * 1000;
        if (comma == std::string::npos) {
            break;
        }
        at = comma + 1;
    }
    for (const auto& [header, micros] : parsed) {
        workMicros[header] = micros;
    }
    return true;
}

} // namespace tandrel::sim
