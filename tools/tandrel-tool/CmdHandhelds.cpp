// handhelds: every handheld logged on to the station with what an update would look at: its flash
// information, versions and processor type, both control blocks decoded, and whether its firmware
// and its resources are outdated against the data embedded in this program (neither "overwrite"
// option set). A handheld that does not answer stays in the list with what failed.
#include <array>
#include <cstring>
#include <optional>

#include "device/RadioExchange.h"
#include "device/VSM_ConfigCode.h"
#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/HandheldSession.h"
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/Tool.h"
#include "update/ControlBlocks.h"
#include "update/UpdateConstants.h"

namespace tandrel::tool {

namespace {

constexpr uint32_t kErased32 = 0xFFFFFFFFu;

// What was read from one handheld; a part that could not be read stays empty and Errors says why.
struct THandheldReport {
    uint16_t Address = 0;
    std::vector<std::string> Errors;
    std::optional<device::TFlashInfo> FlashInfo;
    std::optional<device::TTestVersion> Version;
    std::optional<std::array<uint8_t, update::kFirmwareControlBlockSize>> FirmwareBlock;
    std::optional<std::array<uint8_t, update::kResourceControlBlockSize>> ResourceBlock;

    bool FlashInfoValid() const { return FlashInfo && FlashInfo->Valid == 1; }
    // The update refuses a resource offset off the sector grid or inside the firmware region: such a
    // handheld is not "ok" here either, and nothing is read at that offset.
    bool ResourceOffsetValid() const {
        return FlashInfoValid() && FlashInfo->ResourceOffset % update::kSectorSize == 0 &&
               FlashInfo->ResourceOffset >= update::kFirmwareRegionSize;
    }
    std::optional<update::TOutdatedParts> Outdated() const {
        if (!FirmwareBlock || !ResourceBlock) {
            return std::nullopt;
        }
        return update::DecideOutdated(*FirmwareBlock, *ResourceBlock, update::kEmbeddedFirmwareVersion,
                                      update::kEmbeddedResourceVersion, false, false);
    }
};

enum class TReadEnd { Handheld, Station }; // what a failure ends: this handheld's queries, or all

// Reads one handheld. A radio loss (the handheld does not answer) ends its queries, so that a silent
// handheld costs one time-out and not four; a reply that merely does not fit goes on with the next
// query. Returns Station when the station has gone.
std::optional<TReadEnd> ReadHandheld(THandheldSession& session, THandheldReport& r) {
    device::TDevice& d = session.Device();
    auto failed = [&](const std::string& what) -> std::optional<TReadEnd> {
        r.Errors.push_back(what + ": " + session.FailureReason());
        if (!session.Station().Connected()) {
            return TReadEnd::Station;
        }
        if (device::IsRadioLoss(d.LastWirelessOutcome())) {
            return TReadEnd::Handheld;
        }
        return std::nullopt;
    };
    auto shortRead = [&](const std::string& what, int got, size_t wanted) -> std::optional<TReadEnd> {
        if (got < 0) {
            return failed(what);
        }
        r.Errors.push_back(what + ": nur " + std::to_string(got) + " von " + std::to_string(wanted) +
                           " Bytes gelesen");
        return std::nullopt;
    };

    device::TFlashInfo info{};
    if (d.TDLBL_GetInfo(r.Address, info)) {
        r.FlashInfo = info;
        if (info.Valid != 1) {
            r.Errors.push_back("Die Flash-Information ist ungültig (Kennung " + std::to_string(info.Valid) +
                               " statt 1).");
        }
    } else if (auto end = failed("Flash-Information")) {
        return end;
    }

    device::TTestVersion version{};
    if (d.TDL_TestVersion(r.Address, version)) {
        r.Version = version;
        if (uint32_t(version.CPUType) != update::kFirmwareCpuType) {
            r.Errors.push_back("Für den Prozessortyp " + std::to_string(uint32_t(version.CPUType)) +
                               " trägt dieses Programm keine Firmware; die Aktualisierung lehnt diesen "
                               "Handregler ab.");
        }
    } else if (auto end = failed("Versionsabfrage")) {
        return end;
    }

    std::array<uint8_t, update::kFirmwareControlBlockSize> fw{};
    const int gotFw = d.TDLBL_GetData(r.Address, 0, fw.data(), uint16_t(fw.size()));
    if (gotFw == int(fw.size())) {
        r.FirmwareBlock = fw;
    } else if (auto end = shortRead("Firmware-Kontrollblock", gotFw, fw.size())) {
        return end;
    }

    // The resource block lies at ResourceOffset; without a valid flash information there is no
    // address to read it from.
    if (r.FlashInfoValid() && !r.ResourceOffsetValid()) {
        r.Errors.push_back("Die Flash-Information enthält einen ungültigen Ressourcen-Offset (" +
                           Hex(r.FlashInfo->ResourceOffset) +
                           "): er liegt nicht auf einer Sektorgrenze oder im Bereich der Firmware; die "
                           "Aktualisierung lehnt diesen Handregler ab.");
    } else if (r.FlashInfoValid()) {
        std::array<uint8_t, update::kResourceControlBlockSize> res{};
        const int gotRes =
            d.TDLBL_GetData(r.Address, r.FlashInfo->ResourceOffset, res.data(), uint16_t(res.size()));
        if (gotRes == int(res.size())) {
            r.ResourceBlock = res;
        } else if (auto end = shortRead("Resourcen-Kontrollblock", gotRes, res.size())) {
            return end;
        }
    } else {
        r.Errors.push_back(
            "Resourcen-Kontrollblock: nicht gelesen, die Flash-Information fehlt oder ist ungültig");
    }
    return std::nullopt;
}

std::string HexBytes(std::span<const uint8_t> bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

std::string VersionText(uint32_t v) {
    return v == kErased32 ? Hex(v) + " (gelöscht)" : std::to_string(v);
}

json ToJson(const THandheldReport& r) {
    json h = {{"address", r.Address}, {"ok", r.Errors.empty()}, {"errors", r.Errors}};
    h["flash_info"] = nullptr;
    if (r.FlashInfo) {
        h["flash_info"] = {{"total_size", uint32_t(r.FlashInfo->TotalSize)},
                           {"resource_offset", uint32_t(r.FlashInfo->ResourceOffset)},
                           {"valid", r.FlashInfo->Valid}};
    }
    h["test_version"] = nullptr;
    h["firmware_fits_cpu"] = nullptr;
    if (r.Version) {
        const device::TTestVersion& v = *r.Version;
        h["test_version"] = {{"resource_version", uint32_t(v.ResourceVersion)},
                             {"resource_required_version", uint32_t(v.ResourceRequiredVersion)},
                             {"spi_flash_total_size", uint32_t(v.SPIFlashTotalSize)},
                             {"spi_flash_resource_offset", uint32_t(v.SPIFlashResourceOffset)},
                             {"cpu_type", uint32_t(v.CPUType)},
                             {"software_version", uint16_t(v.SoftwareVersion)}};
        h["firmware_fits_cpu"] = uint32_t(v.CPUType) == update::kFirmwareCpuType;
    }
    h["firmware_control_block"] = nullptr;
    if (r.FirmwareBlock) {
        const auto view = update::DecodeFirmwareControlBlock(*r.FirmwareBlock);
        h["firmware_control_block"] = {{"bytes", HexBytes(*r.FirmwareBlock)},
                                       {"magic_valid", view.MagicValid},
                                       {"version", view.Version},
                                       {"check_word", view.CheckWord}};
    }
    h["resource_control_block"] = nullptr;
    if (r.ResourceBlock) {
        const auto view = update::DecodeResourceControlBlock(*r.ResourceBlock);
        h["resource_control_block"] = {{"bytes", HexBytes(*r.ResourceBlock)},
                                       {"magic_valid", view.MagicValid},
                                       {"version", view.Version}};
    }
    const auto outdated = r.Outdated();
    h["firmware_outdated"] = outdated ? json(outdated->Firmware) : json(nullptr);
    h["resources_outdated"] = outdated ? json(outdated->Resources) : json(nullptr);
    return h;
}

std::string Fields(const THandheldReport& r) {
    TFields f;
    if (r.FlashInfo) {
        f.Add("Flash-Größe", std::to_string(uint32_t(r.FlashInfo->TotalSize)) + " Bytes");
        f.Add("Resourcen ab", Hex(r.FlashInfo->ResourceOffset));
        f.Add("Flash-Info gültig",
              std::string(YesNo(r.FlashInfo->Valid == 1)) + " (" + std::to_string(r.FlashInfo->Valid) + ")");
    } else {
        f.Add("Flash-Information", "-");
    }
    if (r.Version) {
        const device::TTestVersion& v = *r.Version;
        f.Add("Prozessortyp", std::to_string(uint32_t(v.CPUType)) + " (passende Firmware: " +
                                  YesNo(uint32_t(v.CPUType) == update::kFirmwareCpuType) + ")");
        f.Add("Softwareversion", std::to_string(uint16_t(v.SoftwareVersion)));
        f.Add("Resourcenversion", std::to_string(uint32_t(v.ResourceVersion)) + " (benötigt " +
                                      std::to_string(uint32_t(v.ResourceRequiredVersion)) + ")");
        f.Add("SPI-Flash", std::to_string(uint32_t(v.SPIFlashTotalSize)) + " Bytes, Resourcen ab " +
                               Hex(v.SPIFlashResourceOffset));
    } else {
        f.Add("Testversion", "-");
    }
    if (r.FirmwareBlock) {
        const auto view = update::DecodeFirmwareControlBlock(*r.FirmwareBlock);
        f.Add("Firmware-Block", std::string(view.MagicValid ? "gültig" : "Kennung ungültig") + ", Version " +
                                    VersionText(view.Version) + ", Prüfwort " + Hex(view.CheckWord));
    } else {
        f.Add("Firmware-Block", "-");
    }
    if (r.ResourceBlock) {
        const auto view = update::DecodeResourceControlBlock(*r.ResourceBlock);
        f.Add("Resourcen-Block", std::string(view.MagicValid ? "gültig" : "Kennung ungültig") + ", Version " +
                                     VersionText(view.Version));
    } else {
        f.Add("Resourcen-Block", "-");
    }
    const auto outdated = r.Outdated();
    f.Add("Firmware veraltet", outdated ? YesNo(outdated->Firmware) : "-");
    f.Add("Resourcen veraltet", outdated ? YesNo(outdated->Resources) : "-");
    for (const std::string& e : r.Errors) {
        f.Add("Fehler", e);
    }
    return f.Render();
}

int RunHandhelds(TToolContext& context) {
    int exitCode = kExitDone;
    auto session = THandheldSession::Open(context, exitCode);
    if (!session) {
        return exitCode;
    }
    std::vector<THandheldReport> reports;
    bool stationGone = false;
    bool interrupted = false;
    if (!session->Handhelds().empty() && !session->EnableRadio()) {
        return kExitFailed;
    }
    for (uint16_t address : session->Handhelds()) {
        THandheldReport& r = reports.emplace_back();
        r.Address = address;
        if (stationGone) {
            r.Errors.push_back("nicht abgefragt: die Station ist nicht mehr angeschlossen");
            continue;
        }
        if (interrupted || Interrupted()) {
            interrupted = true;
            r.Errors.push_back("nicht abgefragt: abgebrochen");
            continue;
        }
        stationGone = ReadHandheld(*session, r) == TReadEnd::Station;
    }

    bool allOk = true;
    for (const auto& r : reports) {
        allOk = allOk && r.Errors.empty();
    }
    if (context.Options.Json) {
        json list = json::array();
        for (const auto& r : reports) {
            list.push_back(ToJson(r));
        }
        PrintJson({{"station", session->Station().Name()}, {"handhelds", list}});
    } else if (reports.empty()) {
        PrintMessage("Es ist kein Handregler an der Station angemeldet.");
    } else {
        std::string text;
        for (const auto& r : reports) {
            text += (text.empty() ? "" : "\n") + std::string("Handregler ") + std::to_string(r.Address) +
                    "\n" + Fields(r);
        }
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    if (interrupted) {
        PrintError("Abgebrochen.");
        return kExitInterrupted;
    }
    if (!allOk) {
        PrintError("Nicht jeder Handregler konnte vollständig abgefragt werden.");
        return kExitFailed;
    }
    return kExitDone;
}

} // namespace

void AddHandheldsCommand(CLI::App& app, TToolContext& context) {
    CLI::App* cmd = app.add_subcommand(
        "handhelds", "Alle angemeldeten Handregler: Flash-Information, Prozessortyp, Testversion, beide "
                     "Kontrollblöcke und ob Firmware und Resourcen veraltet sind");
    context.OnRun(cmd, [&context] { return RunHandhelds(context); });
}

} // namespace tandrel::tool
