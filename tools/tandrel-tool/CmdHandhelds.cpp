// handhelds: every handheld logged on to the station with what an update would look at: its flash
// information, versions and processor type, both control blocks decoded, and whether its firmware
// and its resources are outdated against the data embedded in this program (neither "overwrite"
// option set). A handheld that does not answer stays in the list with what failed.
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "containers/Console.h"
#include "device/RadioExchange.h"
#include "device/VSM_ConfigCode.h"
#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/HandheldReport.h"
#include "tools/tandrel-tool/HandheldSession.h"
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/RadioOptions.h"
#include "tools/tandrel-tool/Tool.h"
#include "update/ControlBlocks.h"
#include "update/UpdateConstants.h"

namespace tandrel::tool {

namespace {

// Reads the handhelds one after another into a list of reports and prints the list only once it is
// complete. RunHandhelds opens the session, enables the radio and lets ReadHandheld fill one
// THandheldReport per address; ToJson or Fields then renders it. A part that was not read is an
// empty optional and shows as null or "-". Losing the station or an interrupt stops the asking,
// not the listing, and the exit code is chosen last.
constexpr uint32_t kErased32 = 0xFFFFFFFFu;

// Two digits per byte, high nibble first, no separators: 0x0A 0xFF becomes "0AFF".
std::string HexBytes(std::span<const uint8_t> bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// All ones is what erased flash reads as, so that value is marked instead of being shown as
// version 4294967295. ToJson does not use this and passes the raw number on.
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
        h["firmware_fits_cpu"] = *r.FirmwareFitsCpu();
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
    h["firmware_target_version"] = update::kEmbeddedFirmwareVersion;
    h["resource_target_version"] = update::kEmbeddedResourceVersion;
    const auto outdated = r.Outdated();
    h["firmware_outdated"] = outdated ? json(outdated->Firmware) : json(nullptr);
    h["resources_outdated"] = outdated ? json(outdated->Resources) : json(nullptr);
    return h;
}

std::string Fields(const THandheldReport& r) {
    TFields f;
    if (r.FlashInfo) {
        f.Add("Flash-Größe", std::to_string(uint32_t(r.FlashInfo->TotalSize)) + " Bytes");
        f.Add("Ressourcen ab", Hex(r.FlashInfo->ResourceOffset));
        f.Add("Flash-Information gültig",
              std::string(YesNo(r.FlashInfoValid())) + " (" + std::to_string(r.FlashInfo->Valid) + ")");
    } else {
        f.Add("Flash-Information", "-");
    }
    if (r.Version) {
        const device::TTestVersion& v = *r.Version;
        f.Add("Prozessortyp", std::to_string(uint32_t(v.CPUType)) +
                                  " (passende Firmware: " + YesNo(*r.FirmwareFitsCpu()) + ")");
        f.Add("Softwareversion", std::to_string(uint16_t(v.SoftwareVersion)));
        f.Add("Ressourcen-Version", std::to_string(uint32_t(v.ResourceVersion)) + " (benötigt " +
                                        std::to_string(uint32_t(v.ResourceRequiredVersion)) + ")");
        f.Add("SPI-Flash", std::to_string(uint32_t(v.SPIFlashTotalSize)) + " Bytes, Ressourcen ab " +
                               Hex(v.SPIFlashResourceOffset));
    } else {
        f.Add("Testversion", "-");
    }
    if (r.FirmwareBlock) {
        const auto view = update::DecodeFirmwareControlBlock(*r.FirmwareBlock);
        f.Add("Firmware-Kontrollbuffer", std::string(view.MagicValid ? "gültig" : "Kennung ungültig") +
                                             ", Version " + VersionText(view.Version) + ", Prüfwort " +
                                             Hex(view.CheckWord));
    } else {
        f.Add("Firmware-Kontrollbuffer", "-");
    }
    if (r.ResourceBlock) {
        const auto view = update::DecodeResourceControlBlock(*r.ResourceBlock);
        f.Add("Ressourcen-Kontrollbuffer", std::string(view.MagicValid ? "gültig" : "Kennung ungültig") +
                                               ", Version " + VersionText(view.Version));
    } else {
        f.Add("Ressourcen-Kontrollbuffer", "-");
    }
    const auto outdated = r.Outdated();
    // What an update would install (the versions this program carries).
    f.Add("Firmware-Zielversion", std::to_string(update::kEmbeddedFirmwareVersion));
    f.Add("Ressourcen-Zielversion", std::to_string(update::kEmbeddedResourceVersion));
    f.Add("Firmware veraltet", outdated ? YesNo(outdated->Firmware) : "-");
    f.Add("Ressourcen veraltet", outdated ? YesNo(outdated->Resources) : "-");
    for (const std::string& e : r.Errors) {
        f.Add("Fehler", e);
    }
    return f.Render();
}

int RunHandhelds(TToolContext& context, const TRadioArguments& radioArguments) {
    update::TRadioOptions radio;
    if (!ParseRadioOptions(radioArguments, radio)) {
        return kExitUsage;
    }
    int exitCode = kExitDone;
    auto session = THandheldSession::Open(context, exitCode);
    if (!session) {
        return exitCode;
    }
    session->SetRadioOptions(radio);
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
            r.Errors.push_back("nicht abgefragt: die Zentrale ist nicht mehr angeschlossen");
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
        PrintMessage("Es ist keine Tandrel an der Zentrale angemeldet.");
    } else {
        std::string text;
        for (const auto& r : reports) {
            text += (text.empty() ? "" : "\n") + std::string("Tandrel ") + std::to_string(r.Address) + "\n" +
                    Fields(r);
        }
        containers::WriteText(stdout, text);
        std::fflush(stdout);
    }
    if (interrupted) {
        PrintError("Abgebrochen.");
        return kExitInterrupted;
    }
    if (!allOk) {
        PrintError("Nicht jede Tandrel konnte vollständig abgefragt werden.");
        return kExitFailed;
    }
    return kExitDone;
}

} // namespace

void AddHandheldsCommand(CLI::App& app, TToolContext& context) {
    CLI::App* cmd = app.add_subcommand(
        "handhelds", "Alle angemeldeten Tandrels: Flash-Information, Prozessortyp, Testversion, beide "
                     "Kontrollbuffer und ob Firmware und Ressourcen veraltet sind");
    auto radio = std::make_shared<TRadioArguments>();
    AddRadioOptions(*cmd, *radio, false);
    context.OnRun(cmd, [&context, radio] { return RunHandhelds(context, *radio); });
}

} // namespace tandrel::tool
