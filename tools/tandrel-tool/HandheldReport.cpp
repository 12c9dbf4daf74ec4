/*
 * Queries a handheld by radio for its flash information, version and two control blocks and
 * collects the answers and error texts in a report. The flash information has to come first,
 * because it supplies the address of the resource block. A query that fails goes through a shared
 * lambda, which decides whether reading ends or goes on with the next query, so a report may be
 * partly filled.
 */
#include "tools/tandrel-tool/HandheldReport.h"

#include "device/RadioExchange.h"
#include "device/VSM_ConfigCode.h"
#include "tools/tandrel-tool/Numbers.h"
#include "update/RadioSession.h"

namespace tandrel::tool {

std::optional<TReadEnd> ReadHandheld(THandheldSession& session, THandheldReport& r) {
    // The queries go through the radio session an update uses, so that they get through the same
    // links: a lost phase is repeated, the waits follow the link, a silent handheld is given up.
    const std::unique_ptr<update::TRadioSession> radio = session.RadioSession();
    // The same object as radio: queries go through this interface, while outcome, statistics and
    // loss are read from the session.
    update::IHandheldCommands& d = *radio;
    // Baseline for the error text: with 4 repetitions before and 6 at the failure, it names 2.
    const uint64_t repeatedBefore = radio->Statistics().Repeated;
    // To be called right after the failed query, since it reads the last wireless outcome. A value
    // returned tells the caller to stop; nullopt lets the next query run.
    auto failed = [&](const std::string& what) -> std::optional<TReadEnd> {
        const device::TWirelessOutcome outcome = radio->LastWirelessOutcome();
        // The station is tested first, so that a lost station is not blamed on the handheld's
        // radio link.
        if (!session.Station().Connected() || radio->StationLost()) {
            r.Errors.push_back(what + ": " + session.FailureReason(outcome));
            return TReadEnd::Station;
        }
        if (device::IsRadioLoss(outcome) || radio->GaveUp()) {
            r.RadioFailed = true;
            const uint64_t repeated = radio->Statistics().Repeated - repeatedBefore;
            r.Errors.push_back(what + ": Funkverbindung, " + session.FailureReason(outcome) +
                               (repeated > 0 ? " (auch nach " + std::to_string(repeated) +
                                                   (repeated == 1 ? " Wiederholung)" : " Wiederholungen)")
                                             : std::string()) +
                               ". Die Tandrel näher an die Zentrale bringen und ihre Batterien prüfen");
            return TReadEnd::Handheld;
        }
        r.Errors.push_back(what + ": " + session.FailureReason(outcome));
        return std::nullopt;
    };
    auto shortRead = [&](const std::string& what, int got, size_t wanted) -> std::optional<TReadEnd> {
        // A negative count is a failed query and may end the reading; a count from 0 up to wanted
        // - 1 is noted and reading goes on.
        if (got < 0) {
            return failed(what);
        }
        r.Errors.push_back(what + ": nur " + std::to_string(got) + " von " + std::to_string(wanted) +
                           " Bytes gelesen");
        return std::nullopt;
    };

    device::TFlashInfo info{};
    if (d.TDLBL_GetInfo(r.Address, info)) {
        // Kept even when judged invalid below, so the report still holds what the handheld
        // answered.
        r.FlashInfo = info;
        if (update::JudgeFlashInfo(info) == update::THandheldRefusal::FlashInfoInvalid) {
            r.Errors.push_back("Die Flash-Information ist ungültig (Kennung " + std::to_string(info.Valid) +
                               " statt 1).");
        }
    } else if (auto end = failed("Flash-Information")) {
        return end;
    }

    device::TTestVersion version{};
    if (d.TDL_TestVersion(r.Address, version)) {
        r.Version = version;
        if (update::JudgeCpuType(version.CPUType) != update::THandheldRefusal::None) {
            r.Errors.push_back("Für den Prozessortyp " + std::to_string(uint32_t(version.CPUType)) +
                               " trägt dieses Programm keine Firmware; die Aktualisierung lehnt diese "
                               "Tandrel ab.");
        }
    } else if (auto end = failed("Versionsabfrage")) {
        return end;
    }

    std::array<uint8_t, update::kFirmwareControlBlockSize> fw{};
    const int gotFw = d.TDLBL_GetData(r.Address, 0, fw.data(), uint16_t(fw.size()));
    // The block enters the report only when complete; otherwise the field is left as it was.
    if (gotFw == int(fw.size())) {
        r.FirmwareBlock = fw;
    } else if (auto end = shortRead("Firmware-Kontrollbuffer", gotFw, fw.size())) {
        return end;
    }

    // The resource block lies at ResourceOffset; without a valid flash information there is no
    // address to read it from.
    if (r.FlashInfoValid() && !r.ResourceOffsetValid()) {
        // The offset is reported but not read from, and reading does not end with an error.
        r.Errors.push_back("Die Flash-Information enthält einen ungültigen Ressourcen-Offset (" +
                           Hex(r.FlashInfo->ResourceOffset) +
                           "): er liegt nicht auf einer Sektorgrenze oder im Bereich der Firmware; die "
                           "Aktualisierung lehnt diese Tandrel ab.");
    } else if (r.FlashInfoValid()) {
        std::array<uint8_t, update::kResourceControlBlockSize> res{};
        const int gotRes =
            d.TDLBL_GetData(r.Address, r.FlashInfo->ResourceOffset, res.data(), uint16_t(res.size()));
        if (gotRes == int(res.size())) {
            r.ResourceBlock = res;
        } else if (auto end = shortRead("Ressourcen-Kontrollbuffer", gotRes, res.size())) {
            return end;
        }
    } else {
        r.Errors.push_back(
            "Ressourcen-Kontrollbuffer: nicht gelesen, die Flash-Information fehlt oder ist ungültig");
    }
    // Means that the queries were gone through to the end, not that they succeeded: r.Errors may
    // still hold entries.
    return std::nullopt;
}

} // namespace tandrel::tool
