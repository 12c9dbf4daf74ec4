// The command line of tandrel-sim on CLI11. Every option is one row of DefineOptions: its name, the
// name of its value, its help text and what it does with the value. The rows run in command-line order
// (a later option overrides an earlier one, --no-latency then --usb-latency-us keeps the second), and the
// help is drawn from the same rows, so that an option cannot be described without existing or exist
// without being described.
#include "sim/SimOptions.h"
#include "sim/SimPlatformHelp.h"

#include "sim/SimProfiles.h"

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
    // A copy, because strtoull needs a terminated string and a string_view gives none. value is
    // written only on success, so a caller's variable keeps its old content after a refusal.
    std::string s(text);
    int base = 10;
    size_t skip = 0;
    // A bare "0x" is too short for the hexadecimal branch; it is read as decimal, stops at the 'x'
    // and is refused. A leading zero alone does not mean octal: "010" is ten.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        skip = 2;
    }
    // The first character must be a digit because strtoull would also take leading blanks and a
    // sign, and would turn "-1" into the largest number. A decimal text such as "abc" passes this
    // test, but strtoull then converts nothing and the end check refuses it.
    if (s.size() == skip || !std::isxdigit(static_cast<unsigned char>(s[skip]))) {
        return false;
    }
    // strtoull reports overflow through errno alone and does not clear it on success, so an old
    // value left there would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str() + skip, &end, base);
    if (errno != 0 || *end != '\0' || v > max) {
        return false;
    }
    value = v;
    return true;
}

// Cuts text at each sep and keeps empty parts: "a,,b" gives three parts and an empty text gives
// one empty part. The result therefore has at least one element, which TakeHandheld relies on when
// it reads parts[0]. The parts are views into text, which must outlive them.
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
    // Whatever out held is gone even if the text is then refused, and a refusal halfway leaves the
    // characters decoded so far.
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The length of the sequence comes from its lead byte. A stray continuation byte (0x80 to
        // 0xBF) and the lead bytes of four-byte sequences give 0 and are refused; the second test
        // below catches a sequence cut off by the end of the text.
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
            // Each continuation byte adds six bits. For the bytes C3 BC the lead leaves 3, then (3
            // << 6) | 0x3C gives 0xFC, the letter ü.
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

// Settings for handhelds that do not name their own, filled by --cpu-type, --flash-size,
// --resource-offset, --erase-time-ms and an early --work. ParseOptions copies them over the
// members of each TSimHandheldConfig, so the starting values here are the ones that count, not
// those of that struct.
struct THandheldDefaults {
    uint32_t CPUType = 649;
    uint32_t TotalSize = 128 * 1024;
    uint32_t ResourceOffset = 0x10000;
    uint64_t EraseTimeMicros = 0;
    std::map<uint8_t, uint64_t> WorkMicros; // --work before any --handheld
};

// One --handheld as it was typed. It keeps what was named explicitly apart from the common
// settings, because those may still change further along the line; ParseOptions merges the two
// once the line has been read.
struct TPendingHandheld {
    TSimHandheldOption State;
    std::map<std::string, uint64_t> Overrides; // cpu, flash, offset, erase-ms, radio-ms
    const TSimHandheldProfile* Profile = nullptr;
    std::map<uint8_t, uint64_t> WorkMicros; // --work after this --handheld
};

// What the options fill in while the command line is read; the handhelds are completed afterwards,
// when the common settings (--cpu-type ...) are known whatever their place on the line.
struct TParseState {
    // The option callbacks hold references into this struct, so it must stay in place and outlive
    // the parser that MakeParser binds to it.
    TSimOptions Options;
    THandheldDefaults Defaults;
    // In command-line order: the last element is the one a following --work applies to.
    std::vector<TPendingHandheld> Handhelds;
    std::string Error; // the refusal of the option that stopped the parse
};

// ---- Help layout -----------------------------------------------------------------------------------

constexpr size_t kHelpWidth = 102;
// Names that leave less than two blanks before this column get a line of their own in DrawHelp.
constexpr size_t kDescriptionColumn = 29;

// Words of text appended to out, greedily filled up to kHelpWidth; continuation lines start at indent.
// column is where out's current line stands.
void AppendWrapped(std::string& out, const std::string& text, size_t indent, size_t column) {
    // The first word is placed without a width check, so a word too long for the line does not
    // leave an empty line in front of it.
    bool first = true;
    size_t at = 0;
    while (at < text.size()) {
        // For the last word find returns npos and min turns that into the end of the text; at then
        // lies one past the end, which stops the loop.
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word(text.data() + at, end - at);
        at = end + 1;
        if (word.empty()) {
            continue;
        }
        // The 1 is the blank before the word: at column 95 a word of 6 still fits (95 + 1 + 6 =
        // 102), one of 7 starts a new line. Sizes are bytes of UTF-8, so an umlaut counts as two.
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
    // The line is closed even when text had no words; callers need not add a line break after
    // wrapped text.
    out += '\n';
}

// The help of tandrel-sim: the usage line, the description, then every group of options under its
// heading, each option (with its value's name) beside its text. Options in a row of the same group
// with the same text share one entry ("--drop-ack T  --drop-confirm T  --drop-reply T").
std::string DrawHelp(const CLI::App& app) {
    std::string out = "Aufruf: " + app.get_name() + " [OPTIONEN]\n";
    AppendWrapped(out, app.get_description(), 0, 0);
    out += '\n';
    std::string group;
    const std::vector<const CLI::Option*> options = app.get_options();
    for (size_t i = 0; i < options.size();) {
        const CLI::Option* option = options[i];
        if (option->get_group().empty()) {
            ++i; // not for this platform's help
            continue;
        }
        // A heading is drawn when the group's text differs from that of the last visible option.
        // Hidden options are skipped before this test, so a group interrupted only by them does
        // not get its heading twice.
        if (option->get_group() != group) {
            group = option->get_group();
            AppendWrapped(out, group + ":", 0, 0);
        }
        std::string names;
        size_t next = i;
        // The option at i matches itself, so next moves on by at least one and the outer loop
        // ends. Both the group and the description must be equal texts; only neighbours are
        // merged.
        while (next < options.size() && options[next]->get_group() == group &&
               options[next]->get_description() == option->get_description()) {
            // Only the long names are drawn, so the help row shows --help without -h.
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
        // Names of 25 bytes end at column 27 and keep two blanks before the text at 29. With 26
        // they stand alone, and the text starts on the next line after 29 blanks.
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

// Registers the rows of DefineOptions with CLI11, each under the group set last. It lives only
// while the rows are defined, whereas the callbacks run later during the parse, so no callback may
// hold on to this object.
class TOptionRows {
public:
    TOptionRows(CLI::App& app, TParseState& state) : fApp(app), fState(state) {}

    // The heading of the options that follow.
    void Group(std::string heading) { fGroup = std::move(heading); }

    // An option without a value.
    void Switch(const std::string& name, const std::string& description, std::function<void()> act) {
        // trigger_on_parse runs the callback as soon as the option is met instead of after the
        // whole line. This gives the command-line order its meaning and lets an option that is
        // given several times act each time.
        fApp.add_flag_callback(name, std::move(act), description)->group(fGroup)->trigger_on_parse();
    }

    // An option with one value, called valueName in the help.
    void Value(const std::string& name, const std::string& valueName, const std::string& description,
               TTake take) {
        // A local reference, so that the callback captures the parse state and not this: the
        // TOptionRows object is gone by the time the parse calls it.
        TParseState& state = fState;
        fApp.add_option(
                name,
                [&state, name, take = std::move(take)](const CLI::results_t& results) {
                    const std::string message = take(name, results.empty() ? std::string() : results.back());
                    // CLI11 learns from the callback only whether the value was taken. The text is
                    // kept in the state, and the false returned below makes CLI11 throw;
                    // ParseOptions then reports this text instead of the library's. The first
                    // message is kept.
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
    // An empty heading keeps the rows that follow out of DrawHelp, though they are registered and
    // parsed like the others.
    std::string fGroup;
};

// A number 0..max, decimal or hexadecimal with 0x, for store.
TTake Number(uint64_t max, std::function<void(uint64_t)> store) {
    // store runs only with a number up to max. The rows choose max to fit their target, so their
    // casts to uint32_t lose nothing; a row with a larger max must store into 64 bits.
    return [max, store = std::move(store)](const std::string& option, const std::string& value) {
        uint64_t n = 0;
        if (!ParseNumber(value, max, n)) {
            return "ungültiger Wert '" + value + "' für " + option + " (erwartet: eine Zahl bis " +
                   std::to_string(max) + ")";
        }
        store(n);
        return std::string();
    };
}

// A fault trigger: a probability or @N[,N...], optionally :HH and /ADDR.
TTake Trigger(TSimTrigger& trigger) {
    // The trigger is captured by reference and filled during the parse, so it has to be a member
    // of the state that outlives the parser. ParseTrigger supplies the reason of a refusal; the
    // option's name is put in front here.
    return [&trigger](const std::string& option, const std::string& value) {
        std::string message;
        return ParseTrigger(value, trigger, message) ? std::string() : option + ": " + message;
    };
}

// Fills text in place through Utf16. As with Trigger, the reference must stay valid until the
// parse is over.
TTake Text(std::u16string& text) {
    return [&text](const std::string& option, const std::string& value) {
        return Utf16(value, text)
                   ? std::string()
                   : "ungültiger Text für " + option + " (erwartet: UTF-8 ohne Zeichen jenseits von U+FFFF)";
    };
}

// The names are compared first, then a number is tried; the two cannot be confused, as a number
// has to begin with a decimal digit. Bytes without a name of their own are taken too, so a station
// can be put into a mode that the enumeration does not list.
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
        return "ungültiger Modus '" + value + "' (program, bootloader oder 0 bis 255)";
    }
    return {};
}

// Reads one --handheld and appends it only after every check has passed.
// "12:outdated/current,cpu=5" splits at the commas into the head "12:outdated/current" and
// "cpu=5"; the head splits at the colon into the address 12 and the states, firmware outdated and
// resources current; cpu goes into Overrides.
std::string TakeHandheld(const std::string& value, std::vector<TPendingHandheld>& handhelds) {
    const auto parts = Split(value, ',');
    const auto head = Split(parts[0], ':');
    TPendingHandheld h;
    uint64_t address = 0;
    if (head.size() > 2 || !ParseNumber(head[0], 0xFFFF, address)) {
        return "ungültige Tandrel '" + value + "' (erwartet: ADRESSE[:ZUSTAND[/ZUSTAND]][,SCHLÜSSEL=N...])";
    }
    h.State.Address = static_cast<uint16_t>(address);
    if (head.size() == 2) {
        const auto states = Split(head[1], '/');
        // With a single state, states.back() is the same element as states[0], so the resources
        // take the state of the firmware.
        if (states.size() > 2 || !ParseHandheldState(states[0], h.State.Firmware) ||
            !ParseHandheldState(states.back(), h.State.Resources)) {
            return "ungültiger Zustand der Tandrel in '" + value + "' (erased, current, outdated oder newer)";
        }
    }
    for (size_t k = 1; k < parts.size(); ++k) {
        // Without '=' eq is npos and key becomes the whole part. Both branches below test eq
        // before they use eq + 1, which would wrap to 0 and read the key as its own value.
        const size_t eq = parts[k].find('=');
        const std::string key(parts[k].substr(0, eq));
        if (eq != std::string_view::npos && key == "profile") {
            // The value of profile is a name, not a number, so it is handled before the numeric
            // keys and does not enter Overrides. Of several profiles the last one counts.
            h.Profile = FindHandheldProfile(std::string(parts[k].substr(eq + 1)));
            if (h.Profile == nullptr) {
                std::string names;
                for (const TSimHandheldProfile& p : HandheldProfiles()) {
                    names += (names.empty() ? "" : ", ") + std::string(p.Name);
                }
                return "unbekanntes Profil '" + std::string(parts[k].substr(eq + 1)) + "' in '" + value +
                       "' (" + names + ")";
            }
            continue;
        }
        uint64_t v = 0;
        // Radio phases end at one minute. The other keys may use the full 32 bits here; flash gets
        // its tighter limit in ParseOptions, where the configuration is built.
        const uint64_t max = key == "radio-ms" ? 60000 : UINT32_MAX;
        if (eq == std::string_view::npos ||
            (key != "cpu" && key != "flash" && key != "offset" && key != "erase-ms" && key != "radio-ms") ||
            !ParseNumber(parts[k].substr(eq + 1), max, v)) {
            return "ungültige Angabe '" + std::string(parts[k]) + "' in '" + value +
                   "' (cpu=N, flash=N, offset=N, erase-ms=N, radio-ms=N oder profile=NAME)";
        }
        // A key named twice keeps its last value.
        h.Overrides[key] = v;
    }
    // Compares the parsed numbers, so 10 and 0x0A are the same address and the second is refused.
    for (const TPendingHandheld& other : handhelds) {
        if (other.State.Address == h.State.Address) {
            return "die Adresse " + std::to_string(address) + " wurde zweimal angegeben";
        }
    }
    if (handhelds.size() >= 16) {
        return "höchstens 16 Tandrels";
    }
    handhelds.push_back(std::move(h));
    return {};
}

// "10:0x1000:3" becomes handheld 10, flash address 4096, three verifies. A count of 0 would
// corrupt nothing and is refused. Whether a handheld with that address exists is not checked here,
// since it may come later on the line. Each use of the option adds an entry.
std::string TakeCorruptPage(const std::string& value, TSimFaults& f) {
    const auto parts = Split(value, ':');
    uint64_t a = 0, at = 0, count = 0;
    if (parts.size() != 3 || !ParseNumber(parts[0], 0xFFFF, a) || !ParseNumber(parts[1], UINT32_MAX, at) ||
        !ParseNumber(parts[2], UINT32_MAX, count) || count == 0) {
        return "ungültiges --corrupt-page '" + value + "' (ADRESSE:FLASHADRESSE:N, N ab 1)";
    }
    f.CorruptPages.push_back(
        {static_cast<uint16_t>(a), static_cast<uint32_t>(at), static_cast<uint32_t>(count)});
    return {};
}

// "10:50:20" means handheld 10 is without power from radio exchange 50 on, for 20 exchanges.
// Without the third part len stays 0, the value that stands for an outage without end. Each use
// adds another outage.
std::string TakePowerLoss(const std::string& value, TSimFaults& f) {
    const auto parts = Split(value, ':');
    uint64_t a = 0, from = 0, len = 0;
    // The number of parts is tested first because the other conditions index into them. The limit
    // UINT64_MAX - from keeps the end of the outage, from + len, within 64 bits.
    if (parts.size() < 2 || parts.size() > 3 || !ParseNumber(parts[0], 0xFFFF, a) ||
        !ParseNumber(parts[1], UINT64_MAX, from) || from == 0 ||
        (parts.size() == 3 && !ParseNumber(parts[2], UINT64_MAX - from, len))) {
        return "ungültiges --power-loss '" + value + "' (ADRESSE:AB[:DAUER], AB ab 1)";
    }
    f.PowerLosses.push_back({static_cast<uint16_t>(a), from, len});
    return {};
}

// Reads a floating-point number with strtod, unlike the other numeric options, which go through
// ParseNumber. p is changed only when the value is accepted.
std::string TakeProbability(const std::string& option, const std::string& value, double& p) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(value.c_str(), &end);
    // An empty text needs its own test: strtod would return 0 with end at the terminator, which
    // looks like a valid zero. The range is written as a negated "inside" test so that "nan", for
    // which both comparisons are false, is refused as well.
    if (value.empty() || errno != 0 || *end != '\0' || !(v >= 0.0 && v <= 1.0)) {
        return "ungültiger Wert '" + value + "' für " + option +
               " (erwartet: eine Wahrscheinlichkeit von 0 bis 1)";
    }
    p = v;
    return {};
}

// Every option of tandrel-sim, in the order of its help.
void DefineOptions(CLI::App& app, TParseState& s) {
    app.description(SimPlatformHelp().Description);
    app.footer("Zahlen dezimal oder hexadezimal mit 0x.");
    // Short names for parts of s. The callbacks below capture them by reference and use them after
    // this function has returned, which works because they refer to s itself and not to copies.
    TSimOptions& o = s.Options;
    TSimStationConfig& st = o.Station;
    TSimFaults& f = o.Station.Faults;
    THandheldDefaults& d = s.Defaults;
    TOptionRows rows(app, s);

    rows.Group("Bus");
    rows.Value("--bus", SimPlatformHelp().BusValueName, SimPlatformHelp().BusOption,
               [&o](const std::string&, const std::string& v) {
                   if (v.empty()) {
                       return std::string("--bus braucht ein Verzeichnis");
                   }
                   o.BusDirectory = v;
                   return std::string();
               });
    rows.Value("--name", "NAME", SimPlatformHelp().NameOption,
               [&o](const std::string&, const std::string& v) {
                   if (v.empty() || v.find_first_of("#/") != std::string::npos || v.size() > 64) {
                       return "ungültiger Gerätename '" + v + "' (1 bis 64 Zeichen, kein '#' und kein '/')";
                   }
                   o.Name = v;
                   return std::string();
               });
    rows.Switch("--verbose", "eine Zeile je Austausch", [&o] { o.Verbose = true; });
    // The rows with Number leave the range check and its message to that helper, so a limit stated
    // in the help text must be changed together with the number passed here.
    rows.Value("--restart-delay", "MS",
               "nach einem Reset oder Start verlässt die Zentrale den Bus und kehrt MS Millisekunden später "
               "im neuen Modus zurück, wie die echte Zentrale am USB (0 bis 60000, Vorgabe: 1000)",
               Number(60000, [&o](uint64_t n) { o.RestartDelayMs = static_cast<uint32_t>(n); }));
    rows.Switch("--restart-in-place",
                "die Zentrale wechselt bei Reset und Start den Modus, ohne den Bus zu verlassen",
                [&o] { o.Reenumerate = false; });
    // The kernel's devices only where there is the kernel: elsewhere they stay out of the help.
    if (!SimPlatformHelp().KernelDevices)
        rows.Group("");
    // Where the kernel devices are hidden from the help, this option is still accepted. That it
    // excludes --gadget is checked in ParseOptions after the whole line has been read, so the
    // order of the two does not matter.
    rows.Switch("--uhid",
                "die Zentrale statt auf dem virtuellen Bus über /dev/uhid dem Kernel als HID-Gerät zeigen "
                "(ein /dev/hidrawN erscheint); braucht das Kernelmodul uhid und Schreibrecht auf /dev/uhid "
                "(meist root)",
                [&o] { o.Uhid = true; });
    rows.Value("--uhid-device", "PFAD", "das uhid-Gerät für --uhid (Vorgabe: /dev/uhid)",
               [&o](const std::string&, const std::string& v) {
                   if (v.empty()) {
                       return std::string("--uhid-device braucht einen Pfad");
                   }
                   o.UhidDevice = v;
                   return std::string();
               });
    rows.Switch("--gadget",
                "die Zentrale als echtes USB-Gerät zeigen, als USB-HID-Gadget (configfs, usb_f_hid) am "
                "USB-Gerätecontroller dieses Rechners, etwa dummy_hcd: usbhid treibt es, ein /dev/hidrawN "
                "erscheint; Reset, Start und --vanish-after trennen es vom Controller; braucht root",
                [&o] { o.Gadget = true; });
    // Takes the bare name of an entry in /sys/class/udc, hence no '/'. ParseOptions refuses it
    // without --gadget.
    rows.Value(
        "--udc", "NAME", "der USB-Gerätecontroller für --gadget (Vorgabe: der erste freie in /sys/class/udc)",
        [&o](const std::string&, const std::string& v) {
            if (v.empty() || v.find('/') != std::string::npos) {
                return std::string("--udc braucht den Namen eines USB-Gerätecontrollers in /sys/class/udc");
            }
            o.Udc = v;
            return std::string();
        });
    rows.Group("Bus");

    rows.Group("Zentrale");
    rows.Value("--mode", "MODUS",
               "program (die Firmware läuft), bootloader oder ein Modusbyte von 0 bis 255 (Vorgabe: program)",
               [&st](const std::string&, const std::string& v) { return TakeMode(v, st.Mode); });
    rows.Value("--firmware-version", "N", "Firmware-Version der Zentrale (Vorgabe: 140)",
               Number(UINT32_MAX, [&st](uint64_t n) { st.FirmwareVersion = static_cast<uint32_t>(n); }));
    rows.Value("--bootloader-version", "N", "Bootloader-Version der Zentrale (Vorgabe: 12)",
               Number(UINT32_MAX, [&st](uint64_t n) { st.BootloaderVersion = static_cast<uint32_t>(n); }));
    rows.Value("--valid", "0|1", "Firmware als gültig markiert (Vorgabe: 1)",
               Number(1, [&st](uint64_t n) { st.FirmwareValid = n == 1; }));
    rows.Value("--serial", "N", "Seriennummer (Vorgabe: 100123)",
               Number(UINT32_MAX, [&st](uint64_t n) { st.SerialNumber = static_cast<uint32_t>(n); }));
    rows.Value("--manufacturer", "TEXT", "Herstellertext der Geräteangaben (Vorgabe: QRN)",
               Text(st.Manufacturer));
    rows.Value("--description", "TEXT",
               "Beschreibungstext der Geräteangaben (Vorgabe: Vostrum); beide Texte zusammen werden auf die "
               "24 Codeeinheiten gekürzt, die in einen Report passen",
               Text(st.Description));
    rows.Switch("--no-legacy", "keine Tandrel am X-Bus", [&st] { st.LegacyHandheld = false; });

    rows.Group("Tandrels (bis zu 16; ohne --handheld eine, 10:outdated)");
    // The help lists the profiles from the same table that TakeHandheld searches, as "name
    // description" joined with "; ", so a new profile appears in the help without a change here.
    std::string profiles;
    for (const TSimHandheldProfile& p : HandheldProfiles()) {
        profiles += std::string(profiles.empty() ? "" : "; ") + p.Name + " " + p.Description;
    }
    rows.Value(
        "--handheld",
        "ADRESSE[:ZUSTAND[/ZUSTAND]][,cpu=N][,flash=N][,offset=N][,erase-ms=N][,radio-ms=N][,profile=NAME]",
        "eine Tandrel an der Netzwerkadresse ADRESSE; ZUSTAND ist erased, current, outdated oder newer "
        "(Vorgabe: current); ein zweiter ZUSTAND nach / ist der des Ressourcenbereichs (Vorgabe: "
        "derselbe wie der der Firmware); radio-ms: jede Funkphase dieser Tandrel dauert N Millisekunden; "
        "profile: die Arbeitszeiten und die Funkphase eines dieser Profile: " +
            profiles,
        [&s](const std::string&, const std::string& v) { return TakeHandheld(v, s.Handhelds); });
    rows.Value(
        "--work", "HH:MS[,HH:MS...]",
        "die Tandrel des letzten --handheld davor (ohne eines: jede Tandrel) antwortet auf den Befehl "
        "mit dem Kopf HH (hexadezimal) erst MS Millisekunden nach seiner Zustellbestätigung (bis 60000), "
        "etwa F1:150,F2:60; geht dem Profil der Tandrel vor",
        [&s, &d](const std::string& option, const std::string& v) {
            // The place on the line picks the target. With "--work F1:150 --handheld 10 --handheld
            // 11 --work F1:60" the first goes into the common defaults and the second to handheld
            // 11 alone: 10 answers F1 after 150 ms, 11 after 60 ms.
            std::string error;
            if (!ParseWorkTimes(v, s.Handhelds.empty() ? d.WorkMicros : s.Handhelds.back().WorkMicros,
                                error)) {
                return option + ": " + error;
            }
            return std::string();
        });
    // This and the next three rows set the common values. They hold for handhelds named before
    // them too, because the configurations are built after the parse; cpu=, flash=, offset= and
    // erase-ms= at a handheld go before them.
    rows.Value("--cpu-type", "N", "Prozessortyp der Tandrels (Vorgabe: 649)",
               Number(UINT32_MAX, [&d](uint64_t n) { d.CPUType = static_cast<uint32_t>(n); }));
    // The same 256 MiB limit is applied to flash= in ParseOptions; the two have to be changed
    // together.
    rows.Value("--flash-size", "N", "Größe des Flashs in Bytes (Vorgabe: 131072)",
               Number(256u * 1024 * 1024, [&d](uint64_t n) { d.TotalSize = static_cast<uint32_t>(n); }));
    rows.Value("--resource-offset", "N", "Offset des Ressourcenbereichs (Vorgabe: 0x10000)",
               Number(UINT32_MAX, [&d](uint64_t n) { d.ResourceOffset = static_cast<uint32_t>(n); }));
    rows.Value("--erase-time-ms", "N", "Dauer des Löschens eines Sektors in Millisekunden (Vorgabe: 0)",
               Number(3600u * 1000, [&d](uint64_t n) { d.EraseTimeMicros = n * 1000; }));

    // Kept in a variable because the group is set again after a row that may be hidden. DrawHelp
    // compares the texts, so a heading that differed in one character would be printed as a new
    // group.
    const std::string faultsGroup =
        "Fehler (T ist eine Wahrscheinlichkeit von 0 bis 1 oder @N[,N...] für die N-ten passenden "
        "Funkaustausche, wahlweise gefolgt von :HH für einen Befehlskopf der Tandrel und /ADRESSE für eine "
        "Tandrel)";
    rows.Group(faultsGroup);
    // One shared text for three neighbouring rows, which DrawHelp therefore draws as a single
    // entry. A text of its own for one of them, or another row in between, would split the entry.
    const std::string lost = "die Phase geht auf dem Weg zum Host verloren";
    rows.Value("--drop-ack", "T", lost, Trigger(f.DropAck));
    rows.Value("--drop-confirm", "T", lost, Trigger(f.DropConfirm));
    rows.Value("--drop-reply", "T", lost, Trigger(f.DropReply));
    rows.Value("--nak-ack", "T", "abgelehnte Quittung (Status 2)", Trigger(f.NakAck));
    rows.Value("--nak-confirm", "T", "negative Zustellbestätigung: der Befehl wird nicht zugestellt",
               Trigger(f.NakConfirm));
    rows.Value("--foreign-reply", "T", "die Antwort trägt eine andere Netzwerkadresse",
               Trigger(f.ForeignReply));
    rows.Value("--stuck-erase", "T", "das Löschen des Sektors endet nie (gezählt über die Löschbefehle)",
               Trigger(f.StuckErase));
    rows.Value("--corrupt-page", "ADRESSE:FLASHADRESSE:N",
               "die Seite liest sich bei den nächsten N Prüfungen verfälscht zurück",
               [&f](const std::string&, const std::string& v) { return TakeCorruptPage(v, f); });
    rows.Value("--power-loss", "ADRESSE:AB[:DAUER]",
               "ohne Strom ab dem Funkaustausch AB, für DAUER Austausche (0: für immer)",
               [&f](const std::string&, const std::string& v) { return TakePowerLoss(v, f); });
    rows.Value("--loss", "P",
               "jede Funkphase geht mit der Wahrscheinlichkeit P (0 bis 1) verloren: die Anfrage, bevor sie "
               "die Tandrel erreicht, ihre Zustellbestätigung oder Antwort, nachdem die Tandrel sie "
               "ausgeführt hat; aus einer eigenen Zufallsfolge (Startwert: --seed)",
               [&f](const std::string& option, const std::string& v) {
                   return TakeProbability(option, v, f.PhaseLoss);
               });
    rows.Value("--slowdown", "AB:ANZAHL:MS",
               "jede Funkphase der ANZAHL Funkaustausche ab dem Austausch AB dauert MS Millisekunden (eine "
               "Tandrel, die eine Weile langsam wird, ohne etwas zu verlieren); mehrfach angebbar",
               [&f](const std::string&, const std::string& v) {
                   // The entry is added only once ParseSlowdown has accepted it; repeated options
                   // collect one after the other.
                   TSimSlowdown slowdown;
                   std::string error;
                   if (!ParseSlowdown(v, slowdown, error)) {
                       return error;
                   }
                   f.Slowdowns.push_back(slowdown);
                   return std::string();
               });
    rows.Switch("--silent-without-power",
                "eine Tandrel ohne Strom bekommt gar keine Zustellbestätigung statt einer, die die "
                "fehlgeschlagene Zustellung meldet",
                [&f] { f.SilentWithoutPower = true; });
    rows.Value("--vanish-after", "N", "die Zentrale verlässt den Bus nach N Ausgabe-Reports",
               Number(UINT64_MAX, [&f](uint64_t n) { f.VanishAfterExchanges = n; }));
    if (!SimPlatformHelp().KernelDevices)
        rows.Group("");
    rows.Value("--stall-after", "N",
               "mit --gadget: die Zentrale nimmt nach N Ausgabe-Reports keine mehr an, so dass die "
               "Schreibvorgänge des Hosts bis zu ihrem USB-Timeout warten",
               Number(UINT64_MAX, [&o](uint64_t n) { o.StallAfter = n; }));
    // Returns to the fault group after the row that is hidden where there are no kernel devices;
    // without this --seed would vanish from the help there too.
    rows.Group(faultsGroup);
    rows.Value("--seed", "N", "Startwert der Zufallsfehler (Vorgabe: 1)",
               Number(UINT64_MAX, [&f](uint64_t n) { f.Seed = n; }));

    rows.Group("Verzögerung (Mikrosekunden)");
    rows.Value("--usb-latency-us", "N", "je Eingabe-Report (Vorgabe: 1000)",
               Number(10u * 1000 * 1000, [&st](uint64_t n) { st.Latency.UsbReportMicros = n; }));
    rows.Value("--radio-latency-us", "N", "je Funkphase (Vorgabe: 3000)",
               Number(10u * 1000 * 1000, [&st](uint64_t n) { st.Latency.RadioPhaseMicros = n; }));
    // Replaces both latencies at once, so what was set before it on the line is lost, while a
    // later option changes just its own: "--no-latency --usb-latency-us 500" leaves the radio
    // phase at 0.
    rows.Switch("--no-latency", "beide 0", [&st] { st.Latency = TSimLatency::Zero(); });
    rows.Help("diese Hilfe");
}

// The parser of tandrel-sim with its options bound to state.
std::unique_ptr<CLI::App> MakeParser(TParseState& state) {
    auto app = std::make_unique<CLI::App>("", "tandrel-sim");
    app->set_help_flag(); // added again as the last option, in its group
    app->allow_extras();  // unknown words are named by ParseOptions
    // Sends the help() of the parser through DrawHelp, so UsageText gets the layout of this
    // program and not the one of CLI11.
    app->formatter_fn([](const CLI::App* a, const std::string&, CLI::AppFormatMode) { return DrawHelp(*a); });
    // The parser returned from here refers to state without owning it; state must be declared
    // before it and live longer.
    DefineOptions(*app, state);
    return app;
}

} // namespace

std::string UsageText() {
    // The rows need a state to bind to, but nothing is parsed here, so it is thrown away unused.
    TParseState state;
    return MakeParser(state)->help();
}

// Works in two stages: the parse fills a TParseState, then the common settings and the pending
// handhelds are combined into complete configurations. options is written in the last step alone,
// so Help and Error leave the caller's options as they were; error gets a text only with Error.
TParseResult ParseOptions(int argc, const char* const* argv, TSimOptions& options, std::string& error) {
    TParseState s;
    std::vector<std::string> args; // CLI11 takes them last first
    // Stops before index 0, the program's name. A null argument becomes an empty text, since a
    // std::string cannot be built from a null pointer.
    for (int i = argc - 1; i >= 1; --i) {
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    try {
        std::unique_ptr<CLI::App> app = MakeParser(s);
        app->parse(args);
        // A refused value throws out of the parse before this point, so it is reported in
        // preference to an unknown word. Of several unknown words the first is named.
        if (const std::vector<std::string> extra = app->remaining(); !extra.empty()) {
            error = "unbekannte Option '" + extra.front() + "'";
            return TParseResult::Error;
        }
    } catch (const CLI::CallForHelp&) {
        // CallForHelp and ArgumentMismatch derive from ParseError, so their handlers have to come
        // before it; otherwise asking for help would end as an error.
        return TParseResult::Help;
    } catch (const CLI::ArgumentMismatch&) {
        // Only the last word can lack its value: every option takes the word after it, whatever it is.
        error = "die Option '" + std::string(argv[argc - 1]) + "' braucht einen Wert";
        return TParseResult::Error;
    } catch (const CLI::ParseError& e) {
        // The text is empty when CLI11 itself found the problem and no row refused a value; then
        // the library's own message is used.
        error = s.Error.empty() ? std::string(e.what()) : s.Error;
        return TParseResult::Error;
    } catch (const std::exception& e) {
        error = std::string("die Befehlszeile kann nicht gelesen werden: ") + e.what();
        return TParseResult::Error;
    }

    TSimOptions& o = s.Options;
    // Conditions between options are checked here and not in their callbacks, where the other
    // option might not have been read yet.
    if (o.Uhid && o.Gadget) {
        error = "--uhid und --gadget schließen einander aus";
        return TParseResult::Error;
    }
    // When both were given without --gadget, the message names --stall-after.
    if (!o.Gadget && (o.StallAfter || !o.Udc.empty())) {
        error = std::string(o.StallAfter ? "--stall-after" : "--udc") + " braucht --gadget";
        return TParseResult::Error;
    }
    // A --work or --cpu-type given without any --handheld reaches this default handheld as well,
    // as its configuration is built from the common settings in the loop below.
    if (s.Handhelds.empty()) {
        TPendingHandheld
            h; // a station without handhelds is of no use to the wizard: one that needs an update
        h.State = {10, THandheldState::Outdated, THandheldState::Outdated};
        s.Handhelds.push_back(h);
    }
    // The order of the steps sets the precedence: common settings, then the keys of this handheld,
    // then its profile, then its own radio-ms and --work. Moving a step changes which value wins.
    for (const TPendingHandheld& h : s.Handhelds) {
        TSimHandheldConfig c;
        c.NetworkAddress = h.State.Address;
        c.CPUType = s.Defaults.CPUType;
        c.TotalSize = s.Defaults.TotalSize;
        c.ResourceOffset = s.Defaults.ResourceOffset;
        c.EraseTimeMicros = s.Defaults.EraseTimeMicros;
        // TakeHandheld lets through just the five keys handled here, so there is no branch for an
        // unknown one. Each sets a different member, so the alphabetical order of the map has no
        // effect.
        for (const auto& [key, v] : h.Overrides) {
            if (key == "cpu") {
                c.CPUType = static_cast<uint32_t>(v);
            } else if (key == "flash") {
                if (v > 256u * 1024 * 1024) {
                    error = "der Flash der Tandrel " + std::to_string(c.NetworkAddress) + " ist zu groß";
                    return TParseResult::Error;
                }
                c.TotalSize = static_cast<uint32_t>(v);
            } else if (key == "offset") {
                c.ResourceOffset = static_cast<uint32_t>(v);
            } else if (key == "erase-ms") {
                // Typed in milliseconds, kept in microseconds: erase-ms=200 becomes 200000. The
                // key may be as large as 32 bits allow, and the product still fits into the 64-bit
                // v.
                c.EraseTimeMicros = v * 1000;
            } else if (key == "radio-ms") {
                c.RadioPhaseMicros = v * 1000;
            }
        }
        // The common work times must be in place before the profile is applied; copied afterwards,
        // this assignment would wipe out the whole map, including what the profile had entered.
        c.WorkMicros = s.Defaults.WorkMicros;
        if (h.Profile != nullptr) {
            h.Profile->ApplyTo(c);
            if (auto radio = h.Overrides.find("radio-ms"); radio != h.Overrides.end()) {
                c.RadioPhaseMicros = radio->second * 1000; // named beside the profile: it wins
            }
        }
        // Merged header by header: a common F1:150 and an own F2:60 leave the handheld with both,
        // and just a header named in both takes the own time.
        for (const auto& [header, micros] : h.WorkMicros) {
            c.WorkMicros[header] = micros;
        }
        // The two lists grow together: the configuration and the flash states at the same index
        // belong to the same handheld.
        o.Station.Handhelds.push_back(c);
        o.HandheldStates.push_back(h.State);
    }
    // o is a part of s, which is not used after this, so its contents can be moved out.
    options = std::move(o);
    return TParseResult::Ok;
}

} // namespace tandrel::sim
