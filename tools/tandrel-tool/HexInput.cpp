#include "tools/tandrel-tool/HexInput.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "containers/Containers.h"
#include "containers/File.h"
#include "containers/SystemError.h"
#include "device/HexCheck.h"

namespace tandrel::tool {

namespace {

// The builder's own message covers a missing file; one that exists but cannot be read (no permission)
// deserves a message that says so, and so does a folder or a device, which the builder would call
// missing too (or read without end).
bool Readable(const std::string& FileName, std::string& Error) {
    const containers::TFileKind kind = containers::KindOfFile(FileName);
    if (kind == containers::TFileKind::Directory || kind == containers::TFileKind::Other) {
        Error = "Die Datei " + FileName + " ist keine gewöhnliche Datei (" +
                (kind == containers::TFileKind::Directory ? "ein Verzeichnis" : "ein Gerät oder eine Pipe") +
                ").";
        return false;
    }
    if (kind == containers::TFileKind::Regular) {
        // The name is UTF-8 on every platform.
        const std::u8string name(FileName.begin(), FileName.end());
        std::error_code ec;
        const uint64_t size = std::filesystem::file_size(std::filesystem::path(name), ec);
        if (!ec && size > kMaxHexFileSize) {
            Error = "Die Datei " + FileName + " ist mit " + std::to_string(size / (1024 * 1024)) +
                    " MiB zu groß für eine Intel-HEX-Datei (höchstens " +
                    std::to_string(kMaxHexFileSize / (1024 * 1024)) + " MiB).";
            return false;
        }
    }
    std::FILE* probe = containers::OpenFile(FileName, "rb");
    if (probe == nullptr && errno != ENOENT) {
        Error = "Die Datei " + FileName + " kann nicht gelesen werden: " + FileErrorText(errno);
        return false;
    }
    if (probe != nullptr) {
        std::fclose(probe);
    }
    return true;
}

std::string NoDataRecord(const std::string& FileName) {
    return "Die Datei " + (FileName.empty() ? std::string("FIRMWARE") : FileName) +
           " enthält keinen Intel-HEX-Datensatz.";
}

// Every record of a file the user gives, before the builder (which verifies no checksum) reads it.
// A missing file is left to the builder's own message.
bool RecordsSound(const std::string& FileName, std::string& Error) {
    if (containers::KindOfFile(FileName) != containers::TFileKind::Regular) {
        return true;
    }
    const device::THexCheck check = device::CheckHexFileRecords(FileName, kMaxHexFileSize);
    if (check.Ok() || check.Fault == device::THexFault::Unreadable) {
        return true;
    }
    if (check.Fault == device::THexFault::NotHex) {
        Error = "Die Datei " + FileName + " ist " + check.Text;
    } else if (check.Line == 0) {
        Error = "Die Datei " + FileName + " ist fehlerhaft: " + check.Text;
    } else {
        Error = "Die Datei " + FileName + ", " + check.Text;
    }
    return false;
}

} // namespace

bool CheckHexFile(const std::string& FileName, device::TBuildStatistics& Statistics, std::string& Error) {
    if (!Readable(FileName, Error) || !RecordsSound(FileName, Error) ||
        !device::ScanFirmware(FileName, nullptr, Statistics, Error)) {
        return false;
    }
    if (Statistics.DataRecords == 0) {
        Error = NoDataRecord(FileName);
        return false;
    }
    return true;
}

bool LoadHexImage(const std::string& FileName, uint32_t BaseAddress, uint32_t ImageOffset, uint32_t ImageSize,
                  device::TFlashImage& Image, device::TBuildStatistics& Statistics, std::string& Error) {
    containers::TStringContainer embedded;
    if (FileName.empty()) {
        embedded.ReloadRes("Firmware", 0);
    } else if (!Readable(FileName, Error) || !RecordsSound(FileName, Error)) {
        return false;
    }
    Image =
        device::BuildFirmwareEx(BaseAddress, ImageOffset, ImageSize, FileName, &embedded, Error, &Statistics);
    if (!Image) {
        if (Error.empty()) {
            Error = "Das Abbild hat die Größe 0.";
        }
        return false;
    }
    if (Statistics.DataRecords == 0) {
        Error = NoDataRecord(FileName);
        Image = {};
        return false;
    }
    return true;
}

std::string FileErrorText(int error) {
    return containers::ErrnoText(error);
}

uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

bool WriteFile(const std::string& FileName, const uint8_t* data, size_t size, std::string& Error) {
    // The reason of the first step that failed: most write errors (a full disk) show only when the
    // buffered bytes go out at fflush or fclose, and errno of an earlier, successful call says nothing.
    std::FILE* f = containers::OpenFile(FileName, "wb");
    int error = f == nullptr ? errno : 0;
    bool ok = f != nullptr;
    if (ok && (std::fwrite(data, 1, size, f) != size || std::fflush(f) != 0)) {
        error = errno;
        ok = false;
    }
    if (f != nullptr && std::fclose(f) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        Error = "Die Datei " + FileName + " konnte nicht geschrieben werden: " + FileErrorText(error);
    }
    return ok;
}

} // namespace tandrel::tool
