// Arbitrary bytes as HEX text: the first byte picks an address window, the rest is the text. The text
// goes into a file; the image is built from that file and from a string container loaded from it,
// and both builds must give the same result. Any crash, leak or sanitizer report is a finding; so is
// a disagreement or an image without error text (and the reverse).
#include "containers/Containers.h"
#include "device/BuildFirmware.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// One scratch file per fuzzing process, removed when the process ends normally.
class TScratchFile {
public:
    TScratchFile() {
        char name[] = "/tmp/fuzz_hexbuilder-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd >= 0) {
            ::close(fd);
            fPath = name;
        }
    }
    ~TScratchFile() {
        if (!fPath.empty()) {
            ::unlink(fPath.c_str());
        }
    }
    const std::string& Path() const { return fPath; }

    bool Write(const uint8_t* data, size_t size) const {
        std::FILE* f = std::fopen(fPath.c_str(), "wb");
        if (f == nullptr) {
            return false;
        }
        bool ok = std::fwrite(data, 1, size, f) == size;
        return std::fclose(f) == 0 && ok;
    }

private:
    std::string fPath;
};

struct TWindow {
    uint32_t Base, Offset, Size;
};

constexpr TWindow kWindows[] = {
    {0, 1024, 65536},     // the update procedure's window
    {0x400, 0, 0x1000},   // a base above 0
    {0x10000, 16, 256},   // needs an extended address record
    {0xFFFFFF00, 0, 512}, // near the top of the address space
    {0, 0xFFFFFFF0u, 64}, // offset beyond the image
    {0, 0, 0},            // no image
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TScratchFile file;
    if (size == 0 || file.Path().empty()) {
        return 0;
    }
    const TWindow& w = kWindows[data[0] % (sizeof kWindows / sizeof kWindows[0])];
    if (!file.Write(data + 1, size - 1)) {
        return 0;
    }

    tandrel::containers::TStringContainer container;
    if (!container.Reload(file.Path(), 0)) {
        std::abort();
    }
    std::string fromContainer = "x";
    std::string fromFile = "x";
    tandrel::device::TFlashImage a =
        tandrel::device::BuildFirmwareEx(w.Base, w.Offset, w.Size, "", &container, fromContainer);
    tandrel::device::TFlashImage b =
        tandrel::device::BuildFirmwareEx(w.Base, w.Offset, w.Size, file.Path(), nullptr, fromFile);

    if (fromContainer != fromFile || static_cast<bool>(a) != static_cast<bool>(b)) {
        std::abort();
    }
    if (w.Size != 0 && static_cast<bool>(a) == !fromContainer.empty()) {
        std::abort();
    }
    if (a && (a.Size != w.Size || b.Size != w.Size || std::memcmp(a.get(), b.get(), w.Size) != 0)) {
        std::abort();
    }
    return 0;
}
