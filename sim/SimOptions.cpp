// The command line of tandrel-sim on CLI11. Every option is one row of DefineOptions: its name, the
// name of its value, its help text and what it does with the value. The rows run in command-line order
// (a later option overrides an earlier one, --no-latency then --usb-latency-us keeps the second), and the
// help is drawn from the same rows, so that an option cannot be described without existing or exist
// without being described.
#include "sim/SimOptions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include <CLI/CLI.hpp>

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

struct TPendingHandheld {
    TSimHandheldOption State;
    std::map<std::string, uint64_t> Overrides; // cpu, flash, offset, erase-ms
};

// What the options fill in while the command line is read; the handhelds are completed afterwards,
// when the common settings (--cpu-type ...) are known whatever their place on the line.
struct TParseState {
    TSimOptions Options;
    THandheldDefaults Defaults;
    std::vector<TPendingHandheld> Handhelds;
    std::string Error; // the refusal of the option that stopped the parse
};

// ---- Help layout -----------------------------------------------------------------------------------

constexpr size_t kHelpWidth = 102;
constexpr size_t kDescriptionColumn = 29;

// Words of text appended to out, greedily filled up to kHelpWidth; continuation lines start at indent.
// column is where out's current line stands.
void AppendWrapped(std::string& out, const std::string& text, size_t indent, size_t column) {
    bool first = true;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word(text.data() + at, end - at);
        at = end + 1;
        if (word.empty()) {
            continue;
        }
        if (!first && column + 1 + word.size() > kHelpWidth) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    out += '\n';
}

// The help of tandrel-sim: the usage line, the description, then every group of options under its
// heading, each option (with its value's name) beside its text. Options in a row of the same group
// with the same text share one entry ("--drop-ack T  --drop-confirm T  --drop-reply T").
std::string DrawHelp(const CLI::App& app) {
    std::string out = "Usage: " + app.get_name() + " [options]\n";
    AppendWrapped(out, app.get_description(), 0, 0);
    out += '\n';
    std::string group;
    const std::vector<const CLI::Option*> options = app.get_options();
    for (size_t i = 0; i < options.size();) {
        const CLI::Option* option = options[i];
        if (option->get_group() != group) {
            group = option->get_group();
            AppendWrapped(out, group + ":", 0, 0);
        }
        std::string names;
        size_t next = i;
        while (next < options.size() && options[next]->get_group() == group &&
               options[next]->get_description() == option->get_description()) {
            for (const std::string& name : options[next]->get_lnames()) {
                names += (names.empty() ? "--" : "  --") + name;
                if (options[next]->get_type_size_max() > 0) {
                    names += " " + options[next]->get_type_name();
                }
            }
            ++next;
        }
        i = next;
        out += "  " + names;
        size_t column = 2 + names.size();
        if (column + 2 > kDescriptionColumn) {
            out += '\n';
            column = 0;
        }
        out.append(kDescriptionColumn - column, ' ');
        AppendWrapped(out, option->get_description(), kDescriptionColumn, kDescriptionColumn);
    }
    AppendWrapped(out, app.get_footer(), 0, 0);
    return out;
}

// ---- Option rows -----------------------------------------------------------------------------------

// Takes an option's value; returns an empty text when taken, else the message naming the option.
using TTake = std::function<std::string(const std::string& option, const std::string& value)>;

class TOptionRows {
public:
    TOptionRows(CLI::App& app, TParseState& state) : fApp(app), fState(state) {}

    // The heading of the options that follow.
    void Group(std::string heading) { fGroup = std::move(heading); }

    // An option without a value.
    void Switch(const std::string& name, const std::string& description, std::function<void()> act) {
        fApp.add_flag_callback(name, std::move(act), description)->group(fGroup)->trigger_on_parse();
    }

    // An option with one value, called valueName in the help.
    void Value(const std::string& name, const std::string& valueName, const std::string& description,
               TTake take) {
        TParseState& state = fState;
        fApp.add_option(
                name,
                [&state, name, take = std::move(take)](const CLI::results_t& results) {
                    const std::string message = take(name, results.empty() ? std::string() : results.back());
                    if (!message.empty() && state.Error.empty()) {
                        state.Error = message;
                    }
                    return message.empty();
                },
                description)
            ->type_name(valueName)
            ->group(fGroup)
            ->trigger_on_parse();
    }

    // The help flag, as the last option of the current group.
    void Help(const std::string& description) { fApp.set_help_flag("-h,--help", description)->group(fGroup); }

private:
    CLI::App& fApp;
    TParseState& fState;
    std::string fGroup;
};

// A number 0..max, decimal or hexadecimal with 0x, for store.
TTake Number(uint64_t max, std::function<void(uint64_t)> store) {
    return [max, store = std::move(store)](const std::string& option, const std::string& value) {
        uint64_t n = 0;
        if (!ParseNumber(value, max, n)) {
            return "bad value '" + value + "' for " + option + " (a number up to " + std::to_string(max) +
                   " expected)";
        }
        store(n);
        return std::string();
    };
}

// A fault trigger: a probability or @N[,N...], optionally :HH and /ADDR.
TTake Trigger(TSimTrigger& trigger) {
    return [&trigger](const std::string& option, const std::string& value) {
        std::string message;
        return ParseTrigger(value, trigger, message) ? std::string() : option + ": " + message;
    };
}

TTake Text(std::u16string& text) {
    return [&text](const std::string& option, const std::string& value) {
        return Utf16(value, text)
                   ? std::string()
                   : "bad text for " + option + " (UTF-8 without characters beyond U+FFFF expected)";
    };
}

std::string TakeMode(const std::string& value, device::TDeviceMode& mode) {
    uint64_t n = 0;
    if (value == "program") {
        mode = device::dmProgram;
    } else if (value == "bootloader") {
        mode = device::dmBootLoader;
    } else if (value == "unknown") {
        mode = device::dmUnknown;
    } else if (ParseNumber(value, 255, n)) {
        mode = static_cast<device::TDeviceMode>(n);
    } else {
        return "bad mode '" + value + "' (program, bootloader or 0..255)";
    }
    return {};
}

std::string TakeHandheld(const std::string& value, std::vector<TPendingHandheld>& handhelds) {
    const auto parts = Split(value, ',');
    const auto head = Split(parts[0], ':');
    TPendingHandheld h;
    uint64_t address = 0;
    if (head.size() > 2 || !ParseNumber(head[0], 0xFFFF, address)) {
        return "bad handheld '" + value + "' (ADDR[:STATE[/STATE]][,key=N...] expected)";
    }
    h.State.Address = static_cast<uint16_t>(address);
    if (head.size() == 2) {
        const auto states = Split(head[1], '/');
        if (states.size() > 2 || !ParseHandheldState(states[0], h.State.Firmware) ||
            !ParseHandheldState(states.back(), h.State.Resources)) {
            return "bad handheld state in '" + value + "' (erased, current, outdated or newer)";
        }
    }
    for (size_t k = 1; k < parts.size(); ++k) {
        const size_t eq = parts[k].find('=');
        const std::string key(parts[k].substr(0, eq));
        uint64_t v = 0;
        if (eq == std::string_view::npos ||
            (key != "cpu" && key != "flash" && key != "offset" && key != "erase-ms") ||
            !ParseNumber(parts[k].substr(eq + 1), UINT32_MAX, v)) {
            return "bad handheld setting '" + std::string(parts[k]) + "' in '" + value +
                   "' (cpu=N, flash=N, offset=N or erase-ms=N)";
        }
        h.Overrides[key] = v;
    }
    for (const TPendingHandheld& other : handhelds) {
        if (other.State.Address == h.State.Address) {
            return "handheld address " + std::to_string(address) + " given twice";
        }
    }
    if (handhelds.size() >= 16) {
        return "at most 16 handhelds";
    }
    handhelds.push_back(std::move(h));
    return {};
}

std::string TakeCorruptPage(const std::string& value, TSimFaults& f) {
    const auto parts = Split(value, ':');
    uint64_t a = 0, at = 0, count = 0;
    if (parts.size() != 3 || !ParseNumber(parts[0], 0xFFFF, a) || !ParseNumber(parts[1], UINT32_MAX, at) ||
        !ParseNumber(parts[2], UINT32_MAX, count) || count == 0) {
        return "bad --corrupt-page '" + value + "' (ADDR:FLASHADDR:N, N from 1)";
    }
    f.CorruptPages.push_back(
        {static_cast<uint16_t>(a), static_cast<uint32_t>(at), static_cast<uint32_t>(count)});
    return {};
}

std::string TakePowerLoss(const std::string& value, TSimFaults& f) {
    const auto parts = Split(value, ':');
    uint64_t a = 0, from = 0, len = 0;
    if (parts.size() < 2 || parts.size() > 3 || !ParseNumber(parts[0], 0xFFFF, a) ||
        !ParseNumber(parts[1], UINT64_MAX, from) || from == 0 ||
        (parts.size() == 3 && !ParseNumber(parts[2], UINT64_MAX - from, len))) {
        return "bad --power-loss '" + value + "' (ADDR:FROM[:FOR], FROM from 1)";
    }
    f.PowerLosses.push_back({static_cast<uint16_t>(a), from, len});
    return {};
}

std::string TakeProbability(const std::string& option, const std::string& value, double& p) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(value.c_str(), &end);
    if (value.empty() || errno != 0 || *end != '\0' || !(v >= 0.0 && v <= 1.0)) {
        return "bad value '" + value + "' for " + option + " (a probability 0..1 expected)";
    }
    p = v;
    return {};
}

// Every option of tandrel-sim, in the order of its help.
void DefineOptions(CLI::App& app, TParseState& s) {
    app.description("Serves one simulated Vostrum station with its Tandrel handhelds on the virtual HID bus "
                    "(or, with --uhid, to the kernel as a HID device, or, with --gadget, as a USB device) "
                    "until SIGINT or SIGTERM, then removes it and prints a summary.");
    app.footer("Numbers are decimal or hexadecimal with 0x.");
    TSimOptions& o = s.Options;
    TSimStationConfig& st = o.Station;
    TSimFaults& f = o.Station.Faults;
    THandheldDefaults& d = s.Defaults;
    TOptionRows rows(app, s);

    rows.Group("Bus");
    rows.Value("--bus", "DIR", "bus directory (default: the per-user directory)",
               [&o](const std::string&, const std::string& v) {
                   if (v.empty()) {
                       return std::string("--bus needs a directory");
                   }
                   o.BusDirectory = v;
                   return std::string();
               });
    rows.Value("--name", "NAME", "device name in the socket file name (default: vostrum)",
               [&o](const std::string&, const std::string& v) {
                   if (v.empty() || v.find_first_of("#/") != std::string::npos || v.size() > 64) {
                       return "bad device name '" + v + "' (1..64 characters, no '#' or '/')";
                   }
                   o.Name = v;
                   return std::string();
               });
    rows.Switch("--verbose", "one line per exchange", [&o] { o.Verbose = true; });
    rows.Value("--restart-delay", "MS",
               "after a reset or a start the station leaves the bus and comes back in its new mode MS "
               "milliseconds later, as the real station does on USB (0..60000, default: 1000)",
               Number(60000, [&o](uint64_t n) { o.RestartDelayMs = static_cast<uint32_t>(n); }));
    rows.Switch("--restart-in-place",
                "the station changes its mode on reset and start without leaving the bus",
                [&o] { o.Reenumerate = false; });
    rows.Switch("--uhid",
                "present the station to the kernel as a HID device through /dev/uhid (a /dev/hidrawN node "
                "appears) instead of the virtual bus; needs the uhid module and write access to /dev/uhid "
                "(usually root)",
                [&o] { o.Uhid = true; });
    rows.Value("--uhid-device", "PATH", "the uhid character device for --uhid (default: /dev/uhid)",
               [&o](const std::string&, const std::string& v) {
                   if (v.empty()) {
                       return std::string("--uhid-device needs a path");
                   }
                   o.UhidDevice = v;
                   return std::string();
               });
    rows.Switch("--gadget",
                "present the station as a real USB device through a USB HID gadget (configfs, usb_f_hid) on "
                "this machine's USB device controller, e.g. dummy_hcd: usbhid drives it and a /dev/hidrawN "
                "node appears; reset, start and --vanish-after unbind it from the controller; needs root",
                [&o] { o.Gadget = true; });
    rows.Value("--udc", "NAME",
               "the USB device controller for --gadget (default: the first free one in /sys/class/udc)",
               [&o](const std::string&, const std::string& v) {
                   if (v.empty() || v.find('/') != std::string::npos) {
                       return std::string(
                           "--udc needs the name of a USB device controller in /sys/class/udc");
                   }
                   o.Udc = v;
                   return std::string();
               });

    rows.Group("Station");
    rows.Value("--mode", "MODE", "program, bootloader or a mode byte 0..255 (default: program)",
               [&st](const std::string&, const std::string& v) { return TakeMode(v, st.Mode); });
    rows.Value("--firmware-version", "N", "station firmware version (default: 140)",
               Number(UINT32_MAX, [&st](uint64_t n) { st.FirmwareVersion = static_cast<uint32_t>(n); }));
    rows.Value("--bootloader-version", "N", "station bootloader version (default: 12)",
               Number(UINT32_MAX, [&st](uint64_t n) { st.BootloaderVersion = static_cast<uint32_t>(n); }));
    rows.Value("--valid", "0|1", "firmware-valid flag (default: 1)",
               Number(1, [&st](uint64_t n) { st.FirmwareValid = n == 1; }));
    rows.Value("--serial", "N", "serial number (default: 100123)",
               Number(UINT32_MAX, [&st](uint64_t n) { st.SerialNumber = static_cast<uint32_t>(n); }));
    rows.Value("--manufacturer", "TEXT", "manufacturer text of the device info (default: QRN)",
               Text(st.Manufacturer));
    rows.Value("--description", "TEXT",
               "description text of the device info (default: Vostrum); both texts together are cut to "
               "the 24 code units one report has room for",
               Text(st.Description));
    rows.Switch("--no-legacy", "no handheld behind the X-Bus", [&st] { st.LegacyHandheld = false; });

    rows.Group("Handhelds (up to 16; without --handheld there is one, 10:outdated)");
    rows.Value("--handheld", "ADDR[:STATE[/STATE]][,cpu=N][,flash=N][,offset=N][,erase-ms=N]",
               "a handheld at network address ADDR; STATE is erased, current, outdated or newer (default: "
               "current); a second STATE after / is that of the resource area (default: the same as the "
               "firmware's)",
               [&s](const std::string&, const std::string& v) { return TakeHandheld(v, s.Handhelds); });
    rows.Value("--cpu-type", "N", "CPU type of the handhelds (default: 649)",
               Number(UINT32_MAX, [&d](uint64_t n) { d.CPUType = static_cast<uint32_t>(n); }));
    rows.Value("--flash-size", "N", "flash size in bytes (default: 131072)",
               Number(256u * 1024 * 1024, [&d](uint64_t n) { d.TotalSize = static_cast<uint32_t>(n); }));
    rows.Value("--resource-offset", "N", "resource area offset (default: 0x10000)",
               Number(UINT32_MAX, [&d](uint64_t n) { d.ResourceOffset = static_cast<uint32_t>(n); }));
    rows.Value("--erase-time-ms", "N", "time a sector erase takes (default: 0)",
               Number(3600u * 1000, [&d](uint64_t n) { d.EraseTimeMicros = n * 1000; }));

    rows.Group("Faults (T is a probability 0..1 or @N[,N...] for the Nth matching radio exchanges, "
               "optionally followed by :HH for one handheld command header and /ADDR for one handheld)");
    const std::string lost = "the phase is lost on the way to the host";
    rows.Value("--drop-ack", "T", lost, Trigger(f.DropAck));
    rows.Value("--drop-confirm", "T", lost, Trigger(f.DropConfirm));
    rows.Value("--drop-reply", "T", lost, Trigger(f.DropReply));
    rows.Value("--nak-ack", "T", "refused acknowledgement (status 2)", Trigger(f.NakAck));
    rows.Value("--nak-confirm", "T", "negative data confirmation: the command is not delivered",
               Trigger(f.NakConfirm));
    rows.Value("--foreign-reply", "T", "the reply carries another network address", Trigger(f.ForeignReply));
    rows.Value("--stuck-erase", "T", "the sector erase never completes (counted over erase commands)",
               Trigger(f.StuckErase));
    rows.Value("--corrupt-page", "ADDR:FLASHADDR:N", "the page reads back corrupt for the next N verifies",
               [&f](const std::string&, const std::string& v) { return TakeCorruptPage(v, f); });
    rows.Value("--power-loss", "ADDR:FROM[:FOR]",
               "no power from radio exchange FROM on, for FOR exchanges (0: for good)",
               [&f](const std::string&, const std::string& v) { return TakePowerLoss(v, f); });
    rows.Value("--loss", "P",
               "every radio phase is lost with probability P (0..1): the request before it reaches the "
               "handheld, its data confirmation or reply after the handheld acted; from a random sequence "
               "of its own (seeded by --seed)",
               [&f](const std::string& option, const std::string& v) {
                   return TakeProbability(option, v, f.PhaseLoss);
               });
    rows.Value(
        "--slowdown", "FROM:COUNT:MS",
        "every radio phase of the COUNT radio exchanges from exchange FROM on takes MS milliseconds "
        "(a handheld that turns slow for a while without losing anything); may be given more than once",
        [&f](const std::string&, const std::string& v) {
            TSimSlowdown slowdown;
            std::string error;
            if (!ParseSlowdown(v, slowdown, error)) {
                return error;
            }
            f.Slowdowns.push_back(slowdown);
            return std::string();
        });
    rows.Switch("--silent-without-power",
                "a handheld without power gets no data confirmation at all, instead of one that reports "
                "the failed delivery",
                [&f] { f.SilentWithoutPower = true; });
    rows.Value("--vanish-after", "N", "the station leaves the bus after N output reports",
               Number(UINT64_MAX, [&f](uint64_t n) { f.VanishAfterExchanges = n; }));
    rows.Value("--stall-after", "N",
               "with --gadget: the station takes no more output reports after N, so that the host's writes "
               "wait until their USB time-out",
               Number(UINT64_MAX, [&o](uint64_t n) { o.StallAfter = n; }));
    rows.Value("--seed", "N", "seed of the fault probabilities (default: 1)",
               Number(UINT64_MAX, [&f](uint64_t n) { f.Seed = n; }));

    rows.Group("Latency");
    rows.Value("--usb-latency-us", "N", "per input report (default: 1000)",
               Number(10u * 1000 * 1000, [&st](uint64_t n) { st.Latency.UsbReportMicros = n; }));
    rows.Value("--radio-latency-us", "N", "per radio phase (default: 3000)",
               Number(10u * 1000 * 1000, [&st](uint64_t n) { st.Latency.RadioPhaseMicros = n; }));
    rows.Switch("--no-latency", "both 0", [&st] { st.Latency = TSimLatency::Zero(); });
    rows.Help("this text");
}

// The parser of tandrel-sim with its options bound to state.
std::unique_ptr<CLI::App> MakeParser(TParseState& state) {
    auto app = std::make_unique<CLI::App>("", "tandrel-sim");
    app->set_help_flag(); // added again as the last option, in its group
    app->allow_extras();  // unknown words are named by ParseOptions
    app->formatter_fn([](const CLI::App* a, std::string, CLI::AppFormatMode) { return DrawHelp(*a); });
    DefineOptions(*app, state);
    return app;
}

} // namespace

std::string UsageText() {
    TParseState state;
    return MakeParser(state)->help();
}

TParseResult ParseOptions(int argc, const char* const* argv, TSimOptions& options, std::string& error) {
    TParseState s;
    std::vector<std::string> args; // CLI11 takes them last first
    for (int i = argc - 1; i >= 1; --i) {
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    try {
        std::unique_ptr<CLI::App> app = MakeParser(s);
        app->parse(args);
        if (const std::vector<std::string> extra = app->remaining(); !extra.empty()) {
            error = "unknown option '" + extra.front() + "'";
            return TParseResult::Error;
        }
    } catch (const CLI::CallForHelp&) {
        return TParseResult::Help;
    } catch (const CLI::ArgumentMismatch&) {
        // Only the last word can lack its value: every option takes the word after it, whatever it is.
        error = "option '" + std::string(argv[argc - 1]) + "' needs a value";
        return TParseResult::Error;
    } catch (const CLI::ParseError& e) {
        error = s.Error.empty() ? std::string(e.what()) : s.Error;
        return TParseResult::Error;
    } catch (const std::exception& e) {
        error = std::string("cannot read the command line: ") + e.what();
        return TParseResult::Error;
    }

    TSimOptions& o = s.Options;
    if (o.Uhid && o.Gadget) {
        error = "--uhid and --gadget exclude each other";
        return TParseResult::Error;
    }
    if (!o.Gadget && (o.StallAfter || !o.Udc.empty())) {
        error = std::string(o.StallAfter ? "--stall-after" : "--udc") + " needs --gadget";
        return TParseResult::Error;
    }
    if (s.Handhelds.empty()) {
        TPendingHandheld
            h; // a station without handhelds is of no use to the wizard: one that needs an update
        h.State = {10, THandheldState::Outdated, THandheldState::Outdated};
        s.Handhelds.push_back(h);
    }
    for (const TPendingHandheld& h : s.Handhelds) {
        TSimHandheldConfig c;
        c.NetworkAddress = h.State.Address;
        c.CPUType = s.Defaults.CPUType;
        c.TotalSize = s.Defaults.TotalSize;
        c.ResourceOffset = s.Defaults.ResourceOffset;
        c.EraseTimeMicros = s.Defaults.EraseTimeMicros;
        for (const auto& [key, v] : h.Overrides) {
            if (key == "cpu") {
                c.CPUType = static_cast<uint32_t>(v);
            } else if (key == "flash") {
                if (v > 256u * 1024 * 1024) {
                    error = "flash size of handheld " + std::to_string(c.NetworkAddress) + " too large";
                    return TParseResult::Error;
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
