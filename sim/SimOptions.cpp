#include "sim/SimOptions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string_view>

namespace tandrel::sim {

namespace {

// Decimal, or hexadecimal with 0x; the whole text must be the number.
bool ParseNumber(std::string_view text, uint64_t max, uint64_t& value) {
    std::string s(text);
    int base = 10;
    size_t skip = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        skip = 2;
    }
    if (s.size() == skip || !std::isxdigit(static_cast<unsigned char>(s[skip]))) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str() + skip, &end, base);
    if (errno != 0 || *end != '\0' || v > max) {
        return false;
    }
    value = v;
    return true;
}

std::vector<std::string_view> Split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// UTF-8 to UTF-16 (code points up to U+FFFF, as the station's texts are code units); false for
// malformed text or characters beyond.
bool Utf16(std::string_view text, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
        if (n == 0 || i + n > text.size()) {
            return false;
        }
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : (c & 0x0F);
        for (size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))) {
            return false; // over-long forms and surrogates
        }
        out += static_cast<char16_t>(cp);
        i += n;
    }
    return true;
}

struct THandheldDefaults {
    uint32_t CPUType = 649;
    uint32_t TotalSize = 128 * 1024;
    uint32_t ResourceOffset = 0x10000;
    uint64_t EraseTimeMicros = 0;
};

} // namespace

std::string UsageText() {
    return R"(Usage: tandrel-sim [options]
Serves one simulated Vostrum station with its Tandrel handhelds on the virtual HID bus (or, with
--uhid, to the kernel as a HID device) until SIGINT or SIGTERM, then removes it and prints a summary.

Bus:
  --bus DIR                  bus directory (default: the per-user directory)
  --name NAME                device name in the socket file name (default: vostrum)
  --verbose                  one line per exchange
  --restart-delay MS         after a reset or a start the station leaves the bus and comes back in its
                             new mode MS milliseconds later, as the real station does on USB
                             (0..60000, default: 1000)
  --restart-in-place         the station changes its mode on reset and start without leaving the bus
  --uhid                     present the station to the kernel as a HID device through /dev/uhid (a
                             /dev/hidrawN node appears) instead of the virtual bus; needs the uhid
                             module and write access to /dev/uhid (usually root)
  --uhid-device PATH         the uhid character device for --uhid (default: /dev/uhid)
Station:
  --mode MODE                program, bootloader or a mode byte 0..255 (default: program)
  --firmware-version N       station firmware version (default: 140)
  --bootloader-version N     station bootloader version (default: 12)
  --valid 0|1                firmware-valid flag (default: 1)
  --serial N                 serial number (default: 100123)
  --manufacturer TEXT        manufacturer text of the device info (default: QRN)
  --description TEXT         description text of the device info (default: Vostrum); both texts
                             together are cut to the 24 code units one report has room for
  --no-legacy                no handheld behind the X-Bus
Handhelds (up to 16; without --handheld there is one, 10:outdated):
  --handheld ADDR[:STATE[/STATE]][,cpu=N][,flash=N][,offset=N][,erase-ms=N]
                             a handheld at network address ADDR; STATE is erased, current, outdated or
                             newer (default: current); a second STATE after / is that of the resource
                             area (default: the same as the firmware's)
  --cpu-type N               CPU type of the handhelds (default: 649)
  --flash-size N             flash size in bytes (default: 131072)
  --resource-offset N        resource area offset (default: 0x10000)
  --erase-time-ms N          time a sector erase takes (default: 0)
Faults (T is a probability 0..1 or @N[,N...] for the Nth matching radio exchanges, optionally
followed by :HH for one handheld command header and /ADDR for one handheld):
  --drop-ack T  --drop-confirm T  --drop-reply T     the phase is lost on the way to the host
  --nak-ack T                refused acknowledgement (status 2)
  --nak-confirm T            negative data confirmation: the command is not delivered
  --foreign-reply T          the reply carries another network address
  --stuck-erase T            the sector erase never completes (counted over erase commands)
  --corrupt-page ADDR:FLASHADDR:N   the page reads back corrupt for the next N verifies
  --power-loss ADDR:FROM[:FOR]      no power from radio exchange FROM on, for FOR exchanges (0: for good)
  --loss P                   every radio phase is lost with probability P (0..1): the request before
                             it reaches the handheld, its data confirmation or reply after the
                             handheld acted; from a random sequence of its own (seeded by --seed)
  --vanish-after N           the station leaves the bus after N output reports
  --seed N                   seed of the fault probabilities (default: 1)
Latency:
  --usb-latency-us N         per input report (default: 1000)
  --radio-latency-us N       per radio phase (default: 3000)
  --no-latency               both 0
  --help                     this text
Numbers are decimal or hexadecimal with 0x.
)";
}

TParseResult ParseOptions(int argc, const char* const* argv, TSimOptions& options, std::string& error) {
    TSimOptions o;
    THandheldDefaults defaults;
    struct TPending {
        TSimHandheldOption State;
        std::map<std::string, uint64_t> Overrides;
    };
    std::vector<TPending> handhelds;

    auto fail = [&](const std::string& message) {
        error = message;
        return TParseResult::Error;
    };

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return TParseResult::Help;
        }
        if (arg == "--verbose") {
            o.Verbose = true;
            continue;
        }
        if (arg == "--no-legacy") {
            o.Station.LegacyHandheld = false;
            continue;
        }
        if (arg == "--uhid") {
            o.Uhid = true;
            continue;
        }
        if (arg == "--restart-in-place") {
            o.Reenumerate = false;
            continue;
        }
        if (arg == "--no-latency") {
            o.Station.Latency = TSimLatency::Zero();
            continue;
        }
        static const std::vector<std::string> kWithValue = {"--bus",
                                                            "--name",
                                                            "--mode",
                                                            "--manufacturer",
                                                            "--description",
                                                            "--firmware-version",
                                                            "--bootloader-version",
                                                            "--valid",
                                                            "--serial",
                                                            "--handheld",
                                                            "--cpu-type",
                                                            "--flash-size",
                                                            "--resource-offset",
                                                            "--erase-time-ms",
                                                            "--drop-ack",
                                                            "--drop-confirm",
                                                            "--drop-reply",
                                                            "--nak-ack",
                                                            "--nak-confirm",
                                                            "--foreign-reply",
                                                            "--stuck-erase",
                                                            "--corrupt-page",
                                                            "--power-loss",
                                                            "--vanish-after",
                                                            "--loss",
                                                            "--seed",
                                                            "--usb-latency-us",
                                                            "--radio-latency-us",
                                                            "--restart-delay",
                                                            "--uhid-device"};
        bool known = false;
        for (const std::string& k : kWithValue) {
            known = known || k == arg;
        }
        if (!known) {
            return fail("unknown option '" + arg + "'");
        }
        if (i + 1 >= argc) {
            return fail("option '" + arg + "' needs a value");
        }
        const std::string value = argv[++i];
        auto number = [&](uint64_t max, uint64_t& out) {
            if (!ParseNumber(value, max, out)) {
                error = "bad value '" + value + "' for " + arg + " (a number up to " + std::to_string(max) +
                        " expected)";
                return false;
            }
            return true;
        };
        uint64_t n = 0;
        TSimFaults& f = o.Station.Faults;
        auto trigger = [&](TSimTrigger& t) {
            std::string message;
            if (!ParseTrigger(value, t, message)) {
                error = arg + ": " + message;
                return false;
            }
            return true;
        };
        if (arg == "--bus") {
            if (value.empty()) {
                return fail("--bus needs a directory");
            }
            o.BusDirectory = value;
        } else if (arg == "--name") {
            if (value.empty() || value.find_first_of("#/") != std::string::npos || value.size() > 64) {
                return fail("bad device name '" + value + "' (1..64 characters, no '#' or '/')");
            }
            o.Name = value;
        } else if (arg == "--mode") {
            if (value == "program") {
                o.Station.Mode = device::dmProgram;
            } else if (value == "bootloader") {
                o.Station.Mode = device::dmBootLoader;
            } else if (value == "unknown") {
                o.Station.Mode = device::dmUnknown;
            } else if (ParseNumber(value, 255, n)) {
                o.Station.Mode = static_cast<device::TDeviceMode>(n);
            } else {
                return fail("bad mode '" + value + "' (program, bootloader or 0..255)");
            }
        } else if (arg == "--manufacturer" || arg == "--description") {
            std::u16string text;
            if (!Utf16(value, text)) {
                return fail("bad text for " + arg + " (UTF-8 without characters beyond U+FFFF expected)");
            }
            (arg == "--manufacturer" ? o.Station.Manufacturer : o.Station.Description) = text;
        } else if (arg == "--firmware-version") {
            if (!number(UINT32_MAX, n)) {
                return TParseResult::Error;
            }
            o.Station.FirmwareVersion = static_cast<uint32_t>(n);
        } else if (arg == "--bootloader-version") {
            if (!number(UINT32_MAX, n)) {
                return TParseResult::Error;
            }
            o.Station.BootloaderVersion = static_cast<uint32_t>(n);
        } else if (arg == "--valid") {
            if (!number(1, n)) {
                return TParseResult::Error;
            }
            o.Station.FirmwareValid = n == 1;
        } else if (arg == "--serial") {
            if (!number(UINT32_MAX, n)) {
                return TParseResult::Error;
            }
            o.Station.SerialNumber = static_cast<uint32_t>(n);
        } else if (arg == "--handheld") {
            const auto parts = Split(value, ',');
            const auto head = Split(parts[0], ':');
            TPending h;
            uint64_t address = 0;
            if (head.size() > 2 || !ParseNumber(head[0], 0xFFFF, address)) {
                return fail("bad handheld '" + value + "' (ADDR[:STATE[/STATE]][,key=N...] expected)");
            }
            h.State.Address = static_cast<uint16_t>(address);
            if (head.size() == 2) {
                const auto states = Split(head[1], '/');
                if (states.size() > 2 || !ParseHandheldState(states[0], h.State.Firmware) ||
                    !ParseHandheldState(states.back(), h.State.Resources)) {
                    return fail("bad handheld state in '" + value + "' (erased, current, outdated or newer)");
                }
            }
            for (size_t k = 1; k < parts.size(); ++k) {
                const size_t eq = parts[k].find('=');
                const std::string key(parts[k].substr(0, eq));
                uint64_t v = 0;
                if (eq == std::string_view::npos ||
                    (key != "cpu" && key != "flash" && key != "offset" && key != "erase-ms") ||
                    !ParseNumber(parts[k].substr(eq + 1), UINT32_MAX, v)) {
                    return fail("bad handheld setting '" + std::string(parts[k]) + "' in '" + value +
                                "' (cpu=N, flash=N, offset=N or erase-ms=N)");
                }
                h.Overrides[key] = v;
            }
            for (const TPending& other : handhelds) {
                if (other.State.Address == h.State.Address) {
                    return fail("handheld address " + std::to_string(address) + " given twice");
                }
            }
            if (handhelds.size() >= 16) {
                return fail("at most 16 handhelds");
            }
            handhelds.push_back(std::move(h));
        } else if (arg == "--cpu-type") {
            if (!number(UINT32_MAX, n)) {
                return TParseResult::Error;
            }
            defaults.CPUType = static_cast<uint32_t>(n);
        } else if (arg == "--flash-size") {
            if (!number(256u * 1024 * 1024, n)) {
                return TParseResult::Error;
            }
            defaults.TotalSize = static_cast<uint32_t>(n);
        } else if (arg == "--resource-offset") {
            if (!number(UINT32_MAX, n)) {
                return TParseResult::Error;
            }
            defaults.ResourceOffset = static_cast<uint32_t>(n);
        } else if (arg == "--erase-time-ms") {
            if (!number(3600u * 1000, n)) {
                return TParseResult::Error;
            }
            defaults.EraseTimeMicros = n * 1000;
        } else if (arg == "--drop-ack") {
            if (!trigger(f.DropAck)) {
                return TParseResult::Error;
            }
        } else if (arg == "--drop-confirm") {
            if (!trigger(f.DropConfirm)) {
                return TParseResult::Error;
            }
        } else if (arg == "--drop-reply") {
            if (!trigger(f.DropReply)) {
                return TParseResult::Error;
            }
        } else if (arg == "--nak-ack") {
            if (!trigger(f.NakAck)) {
                return TParseResult::Error;
            }
        } else if (arg == "--nak-confirm") {
            if (!trigger(f.NakConfirm)) {
                return TParseResult::Error;
            }
        } else if (arg == "--foreign-reply") {
            if (!trigger(f.ForeignReply)) {
                return TParseResult::Error;
            }
        } else if (arg == "--stuck-erase") {
            if (!trigger(f.StuckErase)) {
                return TParseResult::Error;
            }
        } else if (arg == "--corrupt-page") {
            const auto parts = Split(value, ':');
            uint64_t a = 0, at = 0, count = 0;
            if (parts.size() != 3 || !ParseNumber(parts[0], 0xFFFF, a) ||
                !ParseNumber(parts[1], UINT32_MAX, at) || !ParseNumber(parts[2], UINT32_MAX, count) ||
                count == 0) {
                return fail("bad --corrupt-page '" + value + "' (ADDR:FLASHADDR:N, N from 1)");
            }
            f.CorruptPages.push_back(
                {static_cast<uint16_t>(a), static_cast<uint32_t>(at), static_cast<uint32_t>(count)});
        } else if (arg == "--power-loss") {
            const auto parts = Split(value, ':');
            uint64_t a = 0, from = 0, len = 0;
            if (parts.size() < 2 || parts.size() > 3 || !ParseNumber(parts[0], 0xFFFF, a) ||
                !ParseNumber(parts[1], UINT64_MAX, from) || from == 0 ||
                (parts.size() == 3 && !ParseNumber(parts[2], UINT64_MAX - from, len))) {
                return fail("bad --power-loss '" + value + "' (ADDR:FROM[:FOR], FROM from 1)");
            }
            f.PowerLosses.push_back({static_cast<uint16_t>(a), from, len});
        } else if (arg == "--vanish-after") {
            if (!number(UINT64_MAX, n)) {
                return TParseResult::Error;
            }
            f.VanishAfterExchanges = n;
        } else if (arg == "--loss") {
            char* end = nullptr;
            errno = 0;
            const double p = std::strtod(value.c_str(), &end);
            if (value.empty() || errno != 0 || *end != '\0' || !(p >= 0.0 && p <= 1.0)) {
                return fail("bad value '" + value + "' for --loss (a probability 0..1 expected)");
            }
            f.PhaseLoss = p;
        } else if (arg == "--seed") {
            if (!number(UINT64_MAX, n)) {
                return TParseResult::Error;
            }
            f.Seed = n;
        } else if (arg == "--usb-latency-us") {
            if (!number(10u * 1000 * 1000, n)) {
                return TParseResult::Error;
            }
            o.Station.Latency.UsbReportMicros = n;
        } else if (arg == "--uhid-device") {
            if (value.empty()) {
                return fail("--uhid-device needs a path");
            }
            o.UhidDevice = value;
        } else if (arg == "--restart-delay") {
            if (!number(60000, n)) {
                return TParseResult::Error;
            }
            o.RestartDelayMs = static_cast<uint32_t>(n);
        } else if (arg == "--radio-latency-us") {
            if (!number(10u * 1000 * 1000, n)) {
                return TParseResult::Error;
            }
            o.Station.Latency.RadioPhaseMicros = n;
        }
    }

    if (handhelds.empty()) {
        TPending h; // a station without handhelds is of no use to the wizard: one that needs an update
        h.State = {10, THandheldState::Outdated, THandheldState::Outdated};
        handhelds.push_back(h);
    }
    for (const TPending& h : handhelds) {
        TSimHandheldConfig c;
        c.NetworkAddress = h.State.Address;
        c.CPUType = defaults.CPUType;
        c.TotalSize = defaults.TotalSize;
        c.ResourceOffset = defaults.ResourceOffset;
        c.EraseTimeMicros = defaults.EraseTimeMicros;
        for (const auto& [key, v] : h.Overrides) {
            if (key == "cpu") {
                c.CPUType = static_cast<uint32_t>(v);
            } else if (key == "flash") {
                if (v > 256u * 1024 * 1024) {
                    return fail("flash size of handheld " + std::to_string(c.NetworkAddress) + " too large");
                }
                c.TotalSize = static_cast<uint32_t>(v);
            } else if (key == "offset") {
                c.ResourceOffset = static_cast<uint32_t>(v);
            } else if (key == "erase-ms") {
                c.EraseTimeMicros = v * 1000;
            }
        }
        o.Station.Handhelds.push_back(c);
        o.HandheldStates.push_back(h.State);
    }
    options = std::move(o);
    return TParseResult::Ok;
}

} // namespace tandrel::sim
