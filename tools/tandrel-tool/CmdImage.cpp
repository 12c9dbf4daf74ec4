// image: what the Intel HEX builder makes of a file (or of the embedded firmware): lines, records,
// bytes placed, the addresses, the CRC-32 of the image; with -o the image itself.
#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/HexInput.h"
#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/Tool.h"
#include "update/UpdateConstants.h"

namespace tandrel::tool {

namespace {

struct TImageArgs {
    std::string File;
    bool Embedded = false;
    std::string Base = "0";
    // The window the update builds the handheld's firmware in.
    std::string Offset = std::to_string(update::kFirmwareImageOffset);
    std::string Size = std::to_string(update::kFirmwareRegionSize);
    std::string Output;
};

int RunImage(const TToolContext& context, const TImageArgs& args) {
    // Exactly one source must be given. With both, the comparison is false == false, with neither
    // true == true, and either way it is a usage error; the flag then tells which message fits.
    if (args.File.empty() == !args.Embedded) {
        PrintError(args.Embedded ? "Entweder eine Datei oder --embedded angeben, nicht beides."
                                 : "Eine HEX-Datei oder --embedded angeben.");
        return kExitUsage;
    }
    uint64_t base = 0, offset = 0, size = 0;
    // The order matters: the limit for the offset is size - 1, so size must be parsed first, and
    // its minimum of 1 keeps that subtraction from wrapping. A size of 65536 allows offsets up to
    // 65535. These limits also make the casts to uint32_t below lossless.
    if (!ArgumentInRange(args.Base, 0, 0xFFFFFFFFu, "--base", base) ||
        !ArgumentInRange(args.Size, 1, 64u << 20, "--size", size) ||
        !ArgumentInRange(args.Offset, 0, size - 1, "--offset", offset)) {
        return kExitUsage;
    }
    device::TFlashImage image;
    device::TBuildStatistics stats;
    std::string error;
    // The embedded flag is not passed on; after the check above, File is empty exactly when it is
    // set.
    if (!LoadHexImage(args.File, uint32_t(base), uint32_t(offset), uint32_t(size), image, stats, error)) {
        PrintError(error);
        return kExitFailed;
    }
    // Written before anything is reported, so a failed write ends the command without figures.
    if (!args.Output.empty() && !WriteFile(args.Output, image.get(), image.Size, error)) {
        PrintError(error);
        return kExitFailed;
    }
    // Covers all image.Size bytes, not just those placed by records, and so matches the content of
    // the output file.
    const uint32_t crc = Crc32(image.get(), image.Size);
    const std::string source = args.Embedded ? "FIRMWARE (eingebettet)" : args.File;
    if (context.Options.Json) {
        json first = json::array();
        // Only the first FirstAddressCount entries are read, here and in the text output.
        for (uint32_t i = 0; i < stats.FirstAddressCount; ++i) {
            first.push_back(stats.FirstAddresses[i]);
        }
        PrintJson({{"source", args.Embedded ? "embedded" : args.File},
                   {"lines", stats.Lines},
                   {"records", stats.Records},
                   {"data_records", stats.DataRecords},
                   {"bytes_placed", stats.BytesPlaced},
                   {"image_size", image.Size},
                   {"base", base},
                   {"offset", offset},
                   {"lowest_address", stats.LowestAddress},
                   {"highest_address", stats.HighestAddress},
                   {"first_addresses", first},
                   {"crc32", crc},
                   {"output", args.Output}});
        return kExitDone;
    }
    std::string first;
    for (uint32_t i = 0; i < stats.FirstAddressCount; ++i) {
        first += (i ? ", " : "") + Hex(stats.FirstAddresses[i]);
    }
    TFields fields;
    fields.Add("Quelle", source);
    fields.Add("Zeilen", std::to_string(stats.Lines));
    fields.Add("Datensätze", std::to_string(stats.Records) + " (davon " + std::to_string(stats.DataRecords) +
                                 " mit Daten)");
    fields.Add("Bytes platziert", std::to_string(stats.BytesPlaced));
    fields.Add("Abbild",
               std::to_string(image.Size) + " Bytes ab " + Hex(base) + ", Offset " + std::to_string(offset));
    fields.Add("Adressbereich", Hex(stats.LowestAddress) + " bis " + Hex(stats.HighestAddress));
    fields.Add("Erste Adressen", first);
    fields.Add("CRC-32", Hex(crc));
    if (!args.Output.empty()) {
        fields.Add("Geschrieben nach", args.Output);
    }
    fields.Print();
    return kExitDone;
}

} // namespace

void AddImageCommand(CLI::App& app, TToolContext& context) {
    auto args = std::make_shared<TImageArgs>();
    CLI::App* cmd = app.add_subcommand(
        "image", "Zeigt, welches Abbild aus einer Intel-HEX-Datei entsteht (Vorgabe: das Firmware-Fenster "
                 "der Tandrel, Basis " +
                     args->Base + ", Offset " + args->Offset + ", " + args->Size + " Bytes)");
    cmd->add_option("DATEI", args->File, "Intel-HEX-Datei");
    cmd->add_flag("--embedded", args->Embedded, "Die im Programm eingebettete Firmware");
    cmd->add_option("--base", args->Base, "Basisadresse des Abbilds")->type_name("ADRESSE");
    cmd->add_option("--offset", args->Offset, "Offset im Abbild")->type_name("N");
    cmd->add_option("--size", args->Size, "Größe des Abbilds in Bytes")->type_name("N");
    cmd->add_option("-o,--output", args->Output, "Das Abbild in diese Datei schreiben")->type_name("DATEI");
    context.OnRun(cmd, [&context, args] { return RunImage(context, *args); });
}

} // namespace tandrel::tool
