// tandrel-image: the handheld firmware image as the update procedure builds it.
//
//   tandrel-image --summary [--hex FILE]            one line: records, bytes placed, CRC-32
//   tandrel-image --output IMAGE [--hex FILE]       writes the 65,536-byte image
//
// Without --hex the firmware embedded in the program ("FIRMWARE") is used. Exit codes: 0 done,
// 1 the image could not be built or written, 2 bad command line.
#include "containers/Containers.h"
#include "device/BuildFirmware.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace {

// Turns the command line into one firmware image in memory, then writes it to a file, prints a
// one-line summary of it, or does both. Run carries out the whole job and returns the exit code,
// while main only turns an exception into a message and code 1. Both results come from the same
// image buffer. The file is written first, so a failed write ends the run without a summary line.
constexpr uint32_t kBaseAddress = 0;
constexpr uint32_t kImageOffset = 1024;
// 0xFC00 is 64512, and with the 1024 added it gives the 65536 bytes named in the usage text.
constexpr uint32_t kImageSize = 0xFC00 + 1024;

void Usage(std::FILE* out) {
    std::fputs("usage: tandrel-image --summary [--hex FILE]\n"
               "       tandrel-image --output IMAGE [--hex FILE]\n"
               "Builds the handheld firmware image of the update window (base 0x00000000, offset 1024,\n"
               "65536 bytes) from the embedded firmware, or from FILE with --hex.\n"
               "  --summary       print one line: lines, data records, bytes placed, CRC-32 of the image\n"
               "  --output IMAGE  write the image to the file IMAGE\n"
               "  --hex FILE      read this Intel HEX file instead of the embedded firmware\n"
               "  --help          show this text\n",
               out);
}

int BadUsage(const std::string& message) {
    std::fprintf(stderr, "tandrel-image: %s\n", message.c_str());
    Usage(stderr);
    return 2;
}

// Works bit by bit without a table, with all ones as the start value and an inverted result. The
// text "123456789" gives 0xCBF43926, and empty data gives 0.
uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // 0 - 1 wraps to all ones and 0 - 0 stays 0, so the constant is XORed in only when the
            // bit shifted out was 1.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

int Run(int argc, char** argv) {
    bool summary = false;
    std::string output;
    std::string hexFile;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Advances the loop's own i, so the file name is not looked at again as an option. An
        // empty argument counts as missing.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (arg == "--summary") {
            summary = true;
        } else if (arg == "--output") {
            if (!value(output)) {
                return BadUsage("option --output needs a file name");
            }
        } else if (arg == "--hex") {
            if (!value(hexFile)) {
                return BadUsage("option --hex needs a file name");
            }
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else {
            return BadUsage("unknown option '" + std::string(arg) + "'");
        }
    }
    // Checked after the loop, so the options may come in any order.
    if (!summary && output.empty()) {
        return BadUsage("nothing to do: give --summary or --output");
    }

    tandrel::containers::TStringContainer firmware;
    if (hexFile.empty()) {
        // Loaded only when no file is named, though the container is handed to the builder in both
        // cases.
        firmware.ReloadRes("Firmware", 0);
    }
    std::string error;
    tandrel::device::TBuildStatistics stats;
    tandrel::device::TFlashImage image = tandrel::device::BuildFirmwareEx(
        kBaseAddress, kImageOffset, kImageSize, hexFile, &firmware, error, &stats);
    if (!image) {
        std::fprintf(stderr, "tandrel-image: %s\n", error.c_str());
        return 1;
    }
    if (!output.empty()) {
        std::FILE* f = std::fopen(output.c_str(), "wb");
        // A short write counts as a failure, and a file that did not open is never written to.
        bool ok = f != nullptr && std::fwrite(image.get(), 1, image.Size, f) == image.Size;
        // fclose flushes what is still buffered, so a full disk may show up only here.
        if (f != nullptr && std::fclose(f) != 0) {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "tandrel-image: cannot write %s: %s\n", output.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    if (summary) {
        std::printf("tandrel-image: %s: %u lines, %u data records, %llu bytes placed in a %u-byte image "
                    "(base 0x%08X, offset %u), CRC-32 0x%08X\n",
                    hexFile.empty() ? "embedded FIRMWARE" : hexFile.c_str(), stats.Lines, stats.DataRecords,
                    static_cast<unsigned long long>(stats.BytesPlaced), image.Size, kBaseAddress,
                    kImageOffset, Crc32(image.get(), image.Size));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tandrel-image: %s\n", e.what());
        return 1;
    }
}
