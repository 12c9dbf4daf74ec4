// handheld ADDRESS ...: the bootloader's lock and reset, the address command and the test commands
// of one handheld, each checked against the handhelds logged on before anything is sent to it.
//
// Every number is checked against its range before the station is even opened, so that a typing
// error never reaches a handheld. Changing the MAC address and resetting the EEPROM are asked for
// first: both change the handheld for good.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "containers/Console.h"
#include "containers/File.h"
#include "device/VSM_ConfigCode.h"
#include "device/VSM_Wire.h"
#include "tools/tandrel-tool/Commands.h"
#include "tools/tandrel-tool/HandheldSession.h"
#include "tools/tandrel-tool/HexInput.h"
#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/Numbers.h"
#include "tools/tandrel-tool/RadioOptions.h"
#include "tools/tandrel-tool/Tool.h"

namespace tandrel::tool {

namespace {

// The handheld answers nothing beyond its EEPROM: such a request is refused before it is sent.
constexpr uint64_t kEEPromSpace = device::wire::kHandheldEEPromSize;
// The most bytes one EEPROM request carries. Reading and writing split their range into blocks of
// this size, and only the last one may be shorter.
constexpr size_t kEEPromBlock = device::wire::kEEPromBlock;

// The arguments of every subcommand (one set, bound once to the options).
struct THandheldArgs {
    // Numbers are kept as the text typed and are converted by the Run function that needs them,
    // which reports a bad one and ends with kExitUsage. An empty SetMac, Output, WriteBytes or
    // Input means that it was not given.
    std::string Address;
    std::string LockSeconds;
    bool ResetEEProm = false;
    std::string SetMac;
    std::string TestMode;
    // The default is text as well and passes through ParseByte just like a typed mask, so it has
    // to stay within 0 to 255.
    std::string DisplayMask = "0xFF";
    std::string SymbolIndex, SymbolState;
    std::string Group, GroupState;
    // Reading and writing have an offset each because every option is bound to a field of its own;
    // RunEEPromRead must use Offset and RunEEPromWrite WriteOffset.
    std::string Offset, Count, Output;
    std::string WriteOffset, WriteBytes, Input;
    std::string Brightness, Contrast;
    TRadioArguments Radio;
};

std::string Name(uint16_t address) {
    return "Tandrel " + std::to_string(address);
}

// "der Tandrel 9".
std::string HandheldGenitive(uint16_t address) {
    return "der Tandrel " + std::to_string(address);
}

// Prints why a step failed and returns kExitFailed, so that a caller can end with "return
// Failed(...)". The advice about distance and batteries is given only if the session puts the
// failure down to the radio link; otherwise the reason stands alone.
int Failed(THandheldSession& session, uint16_t address, const std::string& what) {
    if (session.RadioFailed()) {
        PrintError(Name(address) + ": " + what +
                   " fehlgeschlagen, Funkverbindung: " + session.FailureReason() +
                   ". Die Tandrel näher an die Zentrale bringen und ihre Batterien prüfen.");
        return kExitFailed;
    }
    PrintError(Name(address) + ": " + what + " fehlgeschlagen: " + session.FailureReason() + ".");
    return kExitFailed;
}

// Opens the station, makes sure the handheld is logged on (nothing is sent to it otherwise), switches
// on the radio data confirmation and runs body; the station's flags are restored afterwards.
int WithHandheld(TToolContext& context, const THandheldArgs& args, uint16_t address,
                 const std::function<int(THandheldSession&, device::TDevice&)>& body) {
    // The radio options are parsed before the station is opened, so a wrong one is a usage error
    // that leaves the hardware alone.
    update::TRadioOptions radio;
    if (!ParseRadioOptions(args.Radio, radio)) {
        return kExitUsage;
    }
    int exitCode = kExitDone;
    // An empty session means that opening failed; exitCode then holds the code to end with.
    auto session = THandheldSession::Open(context, exitCode);
    if (!session) {
        return exitCode;
    }
    session->SetRadioOptions(radio);
    // The order matters: the short circuit keeps the radio from being switched on for a handheld
    // that is not logged on.
    if (!session->RequireHandheld(address) || !session->EnableRadio()) {
        return kExitFailed;
    }
    // The body gets references into a session that ends with this function, so it must not keep
    // them beyond its return. Its result becomes the exit code of the command.
    return body(*session, session->Device());
}

// The range makes the narrowing cast lossless. If the text is refused, address keeps its former
// value and the caller must not go on.
bool ParseAddress(const std::string& text, uint16_t& address) {
    uint64_t value = 0;
    if (!ArgumentInRange(text, 0, 0xFFFF, "Adresse", value)) {
        return false;
    }
    address = uint16_t(value);
    return true;
}

// Like ParseAddress, for values from 0 to 255; what names the argument for the range check. The
// callers chain these parsers with ||, so the first bad argument ends the checks.
bool ParseByte(const std::string& text, const std::string& what, uint8_t& out) {
    uint64_t value = 0;
    if (!ArgumentInRange(text, 0, 255, what, value)) {
        return false;
    }
    out = uint8_t(value);
    return true;
}

// The test is whether there is a value at all, not whether it is true: "off" yields a present
// false and succeeds, and only a word ParseYesNo does not know is reported.
bool ParseOnOff(const std::string& text, const std::string& what, bool& out) {
    const std::optional<bool> value = ParseYesNo(text);
    if (!value) {
        PrintError(what + ": '" + text + "' ist weder on noch off.");
        return false;
    }
    out = *value;
    return true;
}

// Pairs of hexadecimal digits; blanks, ':', ',' and '-' between them are allowed ("01 A2 FF").
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    // Value of the first digit of a pair that still waits for its second one, or -1 between pairs.
    int pending = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == ',' || c == '-' || c == '\t') {
            if (pending >= 0) {
                return false; // a single digit between separators
            }
            continue;
        }
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        if (pending < 0) {
            pending = digit;
        } else {
            // The waiting digit is the upper half of the byte: for "A2" pending is 10 and digit 2,
            // which gives 10 * 16 + 2 = 162, or 0xA2.
            out.push_back(uint8_t(pending * 16 + digit));
            pending = -1;
        }
    }
    // A digit left over ("01A") and a text without any digit (" , ") both fail. After a failure
    // out may hold the pairs read so far, so callers must not use it.
    return pending < 0 && !out.empty();
}

// Reads a whole file of at most maxSize bytes.
bool ReadInputFile(const std::string& name, size_t maxSize, std::vector<uint8_t>& out, std::string& Error) {
    // A folder, a device or a pipe is no input (a pipe would even keep the open waiting).
    const containers::TFileKind kind = containers::KindOfFile(name);
    // A missing file is let through here, because the open below has its own message for it.
    if (kind == containers::TFileKind::Directory || kind == containers::TFileKind::Other) {
        Error = "Die Datei " + name + " ist keine gewöhnliche Datei (" +
                (kind == containers::TFileKind::Directory ? "ein Verzeichnis" : "ein Gerät oder eine Pipe") +
                ").";
        return false;
    }
    std::FILE* f = containers::OpenFile(name, "rb");
    if (f == nullptr) {
        Error = errno == ENOENT ? "Die Datei " + name + " wurde nicht gefunden!"
                                : "Die Datei " + name + " kann nicht gelesen werden: " + FileErrorText(errno);
        return false;
    }
    // One byte more than allowed is asked for, which shows a file that is too large without having
    // to ask for its size: with maxSize 16 a longer file gives got 17 and is refused, while one of
    // exactly 16 bytes passes.
    out.assign(maxSize + 1, 0);
    const size_t got = std::fread(out.data(), 1, out.size(), f);
    const bool readError = std::ferror(f) != 0;
    // Saved before fclose, which may change errno itself.
    const int error = errno;
    std::fclose(f);
    if (readError) {
        Error = "Die Datei " + name + " kann nicht gelesen werden: " + FileErrorText(error);
        return false;
    }
    // maxSize is the room left behind the chosen offset, not the size of the whole EEPROM; that is
    // why the message speaks of this offset.
    if (got > maxSize) {
        Error = "Die Datei " + name + " ist zu groß: ab diesem Offset passen höchstens " +
                std::to_string(maxSize) + " Bytes ins EEPROM.";
        return false;
    }
    if (got == 0) {
        Error = "Die Datei " + name + " ist leer.";
        return false;
    }
    // Cuts off the zeros that only filled the buffer. The caller takes out.size() as the number of
    // bytes to write, so they would otherwise end up in the EEPROM.
    out.resize(got);
    return true;
}

// Bytes as hexadecimal pairs with a blank between them: 01 and A2 become "01 A2". The buffer holds
// exactly the blank, two digits and the terminating zero.
std::string Spaced(std::span<const uint8_t> bytes) {
    std::string text;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", text.empty() ? "" : " ", v);
        text += b;
    }
    return text;
}

// The same without blanks, for the JSON output: "01A2". ParseHexBytes accepts this form, so data
// that was read can be given to eeprom write again.
std::string Joined(std::span<const uint8_t> bytes) {
    std::string text;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        text += b;
    }
    return text;
}

// "0x0005 (Bits 0, 2)"; "0x0000 (keine)".
std::string Bits(uint32_t value, int digits) {
    std::string bits;
    // A hexadecimal digit stands for four bits, so digits sets both the width of the number and
    // how many bits are looked at: 4 covers bits 0 to 15. It must not exceed 8, since value has
    // only 32 bits to shift through.
    for (int i = 0; i < digits * 4; ++i) {
        if ((value >> i) & 1u) {
            bits += (bits.empty() ? "" : ", ") + std::to_string(i);
        }
    }
    return Hex(value, digits) + (bits.empty() ? " (keine)" : " (Bits " + bits + ")");
}

// ---- the subcommands ---------------------------------------------------------------------------

int RunLock(TToolContext& context, const THandheldArgs& args) {
    uint16_t address = 0;
    uint8_t seconds = 0;
    if (!ParseAddress(args.Address, address) || !ParseByte(args.LockSeconds, "Sekunden", seconds)) {
        return kExitUsage;
    }
    return WithHandheld(context, args, address, [&](THandheldSession& s, device::TDevice& d) {
        // Each command that goes through Repeated or RepeatedCount hands over a letter of its own
        // and a number made from its arguments. A new command should take a letter that is still
        // free, to keep the requests distinguishable.
        if (!s.Repeated('l', seconds, [&] { return d.TDLBL_LockUI(address, seconds); })) {
            return Failed(s, address, "Sperren der Bedienung");
        }
        if (context.Options.Json) {
            PrintJson({{"address", address}, {"lock_time", seconds}});
        } else {
            TFields f;
            f.Add("Tandrel", std::to_string(address));
            f.Add("Bedienung gesperrt für", std::to_string(seconds) + " s");
            f.Print();
        }
        return kExitDone;
    });
}

int RunReset(TToolContext& context, const THandheldArgs& args) {
    uint16_t address = 0;
    if (!ParseAddress(args.Address, address)) {
        return kExitUsage;
    }
    int exitCode = kExitDone;
    // Only clearing the EEPROM is asked for; a plain restart goes ahead at once. The question
    // comes before the station is opened, and if it is not confirmed, exitCode holds the result to
    // return.
    if (args.ResetEEProm &&
        !context.Confirm(Name(address) + " wird neu gestartet und ihr EEPROM dabei gelöscht.", exitCode)) {
        return exitCode;
    }
    return WithHandheld(context, args, address, [&](THandheldSession& s, device::TDevice& d) {
        // Unlike the other commands of this kind, the reset does not go through Repeated: it is
        // called once, and a false result is reported as a failure right away.
        if (!d.TDLBL_ResetCPU(address, args.ResetEEProm)) {
            return Failed(s, address, "Neustart");
        }
        if (context.Options.Json) {
            PrintJson({{"address", address}, {"reset", true}, {"eeprom_reset", args.ResetEEProm}});
        } else {
            TFields f;
            f.Add("Tandrel", std::to_string(address));
            f.Add("Neu gestartet", "ja");
            f.Add("EEPROM gelöscht", YesNo(args.ResetEEProm));
            f.Print();
        }
        return kExitDone;
    });
}

int RunMac(TToolContext& context, const THandheldArgs& args) {
    uint16_t address = 0;
    uint64_t newMac = 0;
    // Without --set the command only reads: newMac stays 0 and is neither checked, asked about nor
    // sent.
    const bool set = !args.SetMac.empty();
    if (!ParseAddress(args.Address, address) ||
        (set && !ArgumentInRange(args.SetMac, 0, 0xFFFF, "--set", newMac))) {
        return kExitUsage;
    }
    int exitCode = kExitDone;
    if (set && !context.Confirm("Die MAC-Adresse " + HandheldGenitive(address) + " wird auf " +
                                    Hex(newMac, 4) + " geändert.",
                                exitCode)) {
        return exitCode;
    }
    return WithHandheld(context, args, address, [&](THandheldSession& s, device::TDevice& d) {
        uint16_t mac = 0;
        // The current address is read even when a new one is to be set. This way the old one can
        // be shown afterwards, and if it cannot be read, nothing is written.
        if (!s.Repeated('m', 0, [&] { return d.TDL_ReadMACAddr(address, mac); })) {
            return Failed(s, address, "Lesen der MAC-Adresse");
        }
        const uint16_t previous = mac;
        if (set) {
            if (!s.Repeated('w', uint32_t(newMac),
                            [&] { return d.TDL_WriteMACAddr(address, uint16_t(newMac)); })) {
                return Failed(s, address, "Schreiben der MAC-Adresse");
            }
            // The new address is not read back; what is printed is the value whose writing was
            // reported as successful.
            mac = uint16_t(newMac);
        }
        if (context.Options.Json) {
            // previous_mac is null after mere reading, so a script can tell from it whether the
            // address was written.
            PrintJson(
                {{"address", address}, {"mac", mac}, {"previous_mac", set ? json(previous) : json(nullptr)}});
        } else {
            TFields f;
            f.Add("Tandrel", std::to_string(address));
            f.Add("MAC-Adresse", Hex(mac, 4));
            if (set) {
                f.Add("Vorher", Hex(previous, 4));
            }
            f.Print();
        }
        return kExitDone;
    });
}

int RunTestMode(TToolContext& context, const THandheldArgs& args) {
    uint16_t address = 0;
    bool on = false;
    uint8_t mask = 0;
    if (!ParseAddress(args.Address, address) || !ParseOnOff(args.TestMode, "Testmodus", on) ||
        !ParseByte(args.DisplayMask, "--display-mask", mask)) {
        return kExitUsage;
    }
    return WithHandheld(context, args, address, [&](THandheldSession& s, device::TDevice& d) {
        // The switch sits in bit 8, above the mask, so on and off differ for the same mask: with
        // 0xFF on gives 0x1FF and off gives 0xFF.
        if (!s.Repeated('t', on ? 0x100u | mask : mask, [&] { return d.TDL_TestMode(address, on, mask); })) {
            return Failed(s, address, on ? "Einschalten des Testmodus" : "Ausschalten des Testmodus");
        }
        if (context.Options.Json) {
            PrintJson({{"address", address}, {"test_mode", on}, {"display_mask", mask}});
        } else {
            TFields f;
            f.Add("Tandrel", std::to_string(address));
            f.Add("Testmodus", on ? "ein" : "aus");
            f.Add("Anzeigemaske", Hex(mask, 2));
            f.Print();
        }
        return kExitDone;
    });
}

int RunSymbol(TToolContext& context, const THandheldArgs& args) {
    uint16_t address = 0;
    uint8_t index = 0;
    bool on = false;
    if (!ParseAddress(args.Address, address) || !ParseByte(args.SymbolIndex, "Symbol", index) ||
        !ParseOnOff(args.SymbolState, "Zustand", on)) {
        return kExitUsage;
    }
    return WithHandheld(context, args, address, [&](THandheldSession& s, device::TDevice& d) {
        // Index and state packed into one number, the state in bit 0: symbol 5 gives 11 for on and
        // 10 for off.
        if (!s.Repeated('y', uint32_t(index) << 1 | (on ? 1u : 0u),
                        [&] { return d.TDL_TestSymbol(address, index, on); })) {
            return Failed(s, address, "Schalten des Symbols " + std::to_string(index));
        }
        if (context.Options.Json) {
            PrintJson({{"address", address}, {"symbol", index}, {"on", on}});
        } else {
            TFields f;
            f.Add("Tandrel", std::to_string(address));
            f.Add("Symbol " + std::to_string(index), on ? "ein" : "aus");
            f.Print();
        }
        return kExitDone;
    });
}

int RunSymbols(TToolContext& context, const THandheldArgs& args) {
    uint16_t address = 0;
    uint8_t group = 0, state = 0;
    if (!ParseAddress(args.Address, address) || !ParseByte(args.Group, "Gruppe", group) ||
        !ParseByte(args.GroupState, "Zustand", state)) {
        return kExitUsage;
    }
    return WithHandheld(context, args, address, [&](THandheldSession& s, device::TDevice& d) {
        // The group takes the upper byte and the state the lower one: group 2 with state 3 gives
        // 0x0203. Both were checked to fit in a byte, so they cannot run into each other.
        if (!s.Repeated('g', uint32_t(group) << 8 | state,
                        [&] { return d.TDL_TestSymbols(address, group, state); })) {
            return Failed(s, address, "Schalten der Symbolgruppe " + std::to_string(group));
        }
        if (context.Options.Json) {
            PrintJson({{"address", address}, {"group", group}, {"state", state}});
        } else {
            TFields f;
            f.Add("Tandrel", std::to_string(address));
            f.Add("Symbolgruppe " + std::to_string(group), "Zustand " + std::to_string(state));
            f.Print();
        }
        return kExitDone;
    });
}

int RunBrightness(TToolContext& context, const THandheldArgs& args) {
    uint16_t address = 0;
    uint8_t brightness = 0, contrast = 0;
    if (!ParseAddress(args.Address, address) || !ParseByte(args.Brightness, "Helligkeit", brightness) ||
        !ParseByte(args.Contrast, "Kontrast", contrast)) {
        return kExitUsage;
    }
    return WithHandheld(context, args, address, [&](THandheldSession& s, device::TDevice& d) {
        // Packed like group and state: brightness 200 and contrast 100 give 200 * 256 + 100 =
        // 51300.
        if (!s.Repeated('b', uint32_t(brightness) << 8 | contrast,
                        [&] { return d.TDL_TestBrightnessContrast(address, brightness, contrast); })) {
            return Failed(s, address, "Einstellen von Helligkeit und Kontrast");
        }
        if (context.Options.Json) {
            PrintJson({{"address", address}, {"brightness", brightness}, {"contrast", contrast}});
        } else {
            TFields f;
            f.Add("Tandrel", std::to_string(address));
            f.Add("Helligkeit", std::to_string(brightness));
            f.Add("Kontrast", std::to_string(contrast));
            f.Print();
        }
        return kExitDone;
    });
}

// Reads the test state and only prints it. JSON gives the buttons as raw bit masks, while the text
// output also lists the numbers of the bits that are set.
int RunState(TToolContext& context, const THandheldArgs& args) {
    uint16_t address = 0;
    if (!ParseAddress(args.Address, address)) {
        return kExitUsage;
    }
    return WithHandheld(context, args, address, [&](THandheldSession& s, device::TDevice& d) {
        device::TTestState st{};
        if (!s.Repeated('s', 0, [&] { return d.TDL_TestState(address, st); })) {
            return Failed(s, address, "Abfrage des Testzustands");
        }
        if (context.Options.Json) {
            PrintJson({{"address", address},
                       {"adc_position_value", uint16_t(st.ADC_PositionValue)},
                       {"adc_battery_value", uint16_t(st.ADC_BatteryValue)},
                       {"number_button_state", uint16_t(st.NumberButtonState)},
                       {"function_button_state", st.FunctionButtonState},
                       {"position", st.Position},
                       {"lqi", st.LQI},
                       {"rssi", st.RSSI}});
        } else {
            TFields f;
            f.Add("Tandrel", std::to_string(address));
            f.Add("Stellung (ADC)", std::to_string(uint16_t(st.ADC_PositionValue)));
            f.Add("Batterie (ADC)", std::to_string(uint16_t(st.ADC_BatteryValue)));
            // The digits passed decide how many buttons can be listed: four cover 16 number
            // buttons, two cover 8 function buttons.
            f.Add("Zifferntasten", Bits(st.NumberButtonState, 4));
            f.Add("Funktionstasten", Bits(st.FunctionButtonState, 2));
            f.Add("Stellung", std::to_string(st.Position));
            f.Add("LQI", std::to_string(st.LQI));
            f.Add("RSSI", std::to_string(st.RSSI));
            f.Print();
        }
        return kExitDone;
    });
}

int RunEEPromRead(TToolContext& context, const THandheldArgs& args) {
    uint16_t address = 0;
    uint64_t offset = 0, count = 0;
    // The checks rely on running from left to right, because the limit for count uses the offset
    // parsed just before. As offset is at most kEEPromSpace - 1, at least one byte remains and the
    // subtraction cannot wrap; from the last offset exactly one byte can be read.
    if (!ParseAddress(args.Address, address) ||
        !ArgumentInRange(args.Offset, 0, kEEPromSpace - 1, "Offset", offset) ||
        !ArgumentInRange(args.Count, 1, kEEPromSpace - offset, "Anzahl", count)) {
        return kExitUsage;
    }
    return WithHandheld(context, args, address, [&](THandheldSession& s, device::TDevice& d) {
        std::vector<uint8_t> data(count);
        size_t done = 0;
        while (done < count) {
            // Looked at between two blocks, so a request under way is finished first. What was
            // read up to then is dropped: neither the file nor the dump is written.
            if (Interrupted()) {
                PrintError("Abgebrochen nach " + std::to_string(done) + " Bytes.");
                return kExitInterrupted;
            }
            // The range checks keep offset + done below kEEPromSpace. The cast relies on that size
            // being no more than 0x10000.
            const uint16_t at = uint16_t(offset + done);
            // A count of kEEPromBlock + 1 leads to two requests, the second for a single byte.
            const uint16_t want = uint16_t(std::min<size_t>(kEEPromBlock, count - done));
            const int got = s.RepeatedCount(
                'r', at, [&] { return d.TDL_TestReadEEProm(address, at, data.data() + done, want); });
            // A short answer counts as a failure too, so done only ever moves on by complete
            // blocks and data has no gaps.
            if (got != want) {
                return Failed(s, address, "Lesen des EEPROMs ab " + Hex(at, 4));
            }
            done += size_t(got);
        }
        std::string error;
        // Written only once everything has been read, so a failed or interrupted read leaves an
        // existing file as it was.
        if (!args.Output.empty() && !WriteFile(args.Output, data.data(), data.size(), error)) {
            PrintError(error);
            return kExitFailed;
        }
        // With both JSON and an output file, the bytes go to the file and are in the JSON as well;
        // output is an empty string if no file was named.
        if (context.Options.Json) {
            PrintJson({{"address", address},
                       {"offset", offset},
                       {"count", count},
                       {"data", Joined(data)},
                       {"output", args.Output}});
        } else if (!args.Output.empty()) {
            TFields f;
            f.Add("Tandrel", std::to_string(address));
            f.Add("Gelesen", std::to_string(count) + " Bytes ab " + Hex(offset, 4));
            f.Add("Datei", args.Output);
            f.Print();
        } else {
            std::string dump;
            // Sixteen bytes a line, each headed by its offset in the EEPROM, not in the data: 20
            // bytes from 0x0010 give a line at 0x0010 with 16 bytes and one at 0x0020 with 4.
            for (size_t line = 0; line < data.size(); line += 16) {
                dump += Hex(offset + line, 4) + "  " +
                        Spaced(std::span<const uint8_t>(data).subspan(
                            line, std::min<size_t>(16, data.size() - line))) +
                        "\n";
            }
            containers::WriteText(stdout, dump);
            std::fflush(stdout);
        }
        return kExitDone;
    });
}

int RunEEPromWrite(TToolContext& context, const THandheldArgs& args) {
    uint16_t address = 0;
    uint64_t offset = 0;
    if (!ParseAddress(args.Address, address) ||
        !ArgumentInRange(args.WriteOffset, 0, kEEPromSpace - 1, "Offset", offset)) {
        return kExitUsage;
    }
    // Equal means both missing or both given, and exactly one source is wanted. As the two agree
    // here, looking at Input alone is enough to choose the message.
    if (args.WriteBytes.empty() == args.Input.empty()) {
        PrintError(args.Input.empty() ? "Die Daten als Hex-Bytes oder mit -i DATEI angeben."
                                      : "Entweder Hex-Bytes oder -i DATEI angeben, nicht beides.");
        return kExitUsage;
    }
    // At least 1, since offset is below kEEPromSpace. Both sources are measured against it, so the
    // loop below cannot run past the end of the EEPROM.
    const size_t room = size_t(kEEPromSpace - offset);
    std::vector<uint8_t> data;
    if (!args.WriteBytes.empty()) {
        if (!ParseHexBytes(args.WriteBytes, data)) {
            PrintError("Daten: '" + args.WriteBytes +
                       "' sind keine Hex-Bytes (z. B. 01A2FF oder \"01 A2 FF\").");
            return kExitUsage;
        }
        if (data.size() > room) {
            PrintError("Daten: " + std::to_string(data.size()) + " Bytes passen ab " + Hex(offset, 4) +
                       " nicht ins EEPROM (höchstens " + std::to_string(room) + ").");
            return kExitUsage;
        }
    } else {
        std::string error;
        // A file that cannot be used ends with kExitFailed, whereas bad bytes on the command line
        // end with kExitUsage.
        if (!ReadInputFile(args.Input, room, data, error)) {
            PrintError(error);
            return kExitFailed;
        }
    }
    int exitCode = kExitDone;
    // Every write is asked for, and only after the data has been read and checked, so the question
    // can name the real number of bytes.
    if (!context.Confirm(std::to_string(data.size()) + " Bytes werden ab " + Hex(offset, 4) +
                             " in das EEPROM " + HandheldGenitive(address) + " geschrieben.",
                         exitCode)) {
        return exitCode;
    }
    return WithHandheld(context, args, address, [&](THandheldSession& s, device::TDevice& d) {
        size_t done = 0;
        while (done < data.size()) {
            // Stopping here leaves the blocks before it in the EEPROM; there is no undoing, so the
            // message says how many bytes were written.
            if (Interrupted()) {
                PrintError("Abgebrochen nach " + std::to_string(done) + " geschriebenen Bytes.");
                return kExitInterrupted;
            }
            const uint16_t at = uint16_t(offset + done);
            const uint16_t n = uint16_t(std::min<size_t>(kEEPromBlock, data.size() - done));
            // The lambda is run inside RepeatedCount, while at, n and done stay unchanged, so each
            // attempt sends the same block to the same place.
            if (s.RepeatedCount('e', at, [&] {
                    return d.TDL_TestWriteEEProm(address, at, data.data() + done, n);
                }) != n) {
                // The result is not needed here, because the extent of the partial write is
                // reported before the same exit code is returned.
                Failed(s, address, "Schreiben des EEPROMs ab " + Hex(at, 4));
                // done counts complete blocks only. The failed block is left out even if some of
                // its bytes were reported as written.
                if (done > 0) {
                    PrintMessage("Geschrieben wurden nur die " + std::to_string(done) + " Bytes ab " +
                                 Hex(offset, 4) + ".");
                }
                return kExitFailed;
            }
            done += n;
        }
        if (context.Options.Json) {
            PrintJson({{"address", address}, {"offset", offset}, {"count", data.size()}});
        } else {
            TFields f;
            f.Add("Tandrel", std::to_string(address));
            f.Add("Geschrieben", std::to_string(data.size()) + " Bytes ab " + Hex(offset, 4));
            f.Print();
        }
        return kExitDone;
    });
}

} // namespace

// Builds the command tree: the address belongs to handheld itself, and each subcommand binds its
// options to the shared arguments and names its Run function. The actions keep a reference to
// context, which must therefore outlive app's parsing.
void AddHandheldCommands(CLI::App& app, TToolContext& context) {
    // Bound to the options; every action holds it, so it lives as long as the program's options.
    auto held = std::make_shared<THandheldArgs>();
    // The options store references to these fields, so the object must stay where it is; only the
    // shared pointer is copied into the actions.
    THandheldArgs& args = *held;
    CLI::App* cmd = app.add_subcommand("handheld", "Befehle an eine angemeldete Tandrel");
    cmd->add_option("ADRESSE", args.Address, "Netzwerkadresse der Tandrel (siehe handhelds)")->required();
    // The same radio session as update's: its options on every command to the handheld.
    AddRadioOptions(*cmd, args.Radio, false);
    // Exactly one subcommand has to follow the address, so a call never mixes two actions on the
    // shared arguments.
    cmd->require_subcommand(1);

    CLI::App* lock = cmd->add_subcommand("lock", "Die Bedienung SEKUNDEN lang sperren (0 bis 255)");
    lock->add_option("SEKUNDEN", args.LockSeconds, "Sperrzeit in Sekunden")->required();
    context.OnRun(lock, [&context, held] { return RunLock(context, *held); });

    CLI::App* reset = cmd->add_subcommand("reset", "Die Tandrel neu starten");
    reset->add_flag("--eeprom", args.ResetEEProm, "Dabei auch das EEPROM löschen (fragt vorher nach)");
    context.OnRun(reset, [&context, held] { return RunReset(context, *held); });

    CLI::App* mac = cmd->add_subcommand("mac", "Die MAC-Adresse lesen oder mit --set ändern");
    mac->add_option("--set", args.SetMac, "Neue MAC-Adresse (0 bis 0xFFFF, fragt vorher nach)")
        ->type_name("N");
    context.OnRun(mac, [&context, held] { return RunMac(context, *held); });

    CLI::App* testMode = cmd->add_subcommand("test-mode", "Den Testmodus ein- oder ausschalten");
    testMode->add_option("ZUSTAND", args.TestMode, "on oder off")->required();
    testMode
        ->add_option("--display-mask", args.DisplayMask,
                     "Anzeigemaske (0 bis 255; was sie bedeutet, legt die Tandrel fest; Vorgabe: 0xFF)")
        ->type_name("N");
    context.OnRun(testMode, [&context, held] { return RunTestMode(context, *held); });

    CLI::App* symbol = cmd->add_subcommand("symbol", "Ein Anzeigesymbol ein- oder ausschalten (Testmodus)");
    symbol->add_option("INDEX", args.SymbolIndex, "Nummer des Symbols (0 bis 255)")->required();
    // ZUSTAND also appears in test-mode and symbols, but each is bound to a field of its own; here
    // and in test-mode it is on or off, in symbols a number.
    symbol->add_option("ZUSTAND", args.SymbolState, "on oder off")->required();
    context.OnRun(symbol, [&context, held] { return RunSymbol(context, *held); });

    CLI::App* symbols = cmd->add_subcommand("symbols", "Eine Symbolgruppe schalten (Testmodus)");
    symbols->add_option("GRUPPE", args.Group, "Nummer der Gruppe (0 bis 255)")->required();
    symbols->add_option("ZUSTAND", args.GroupState, "Zustand der Gruppe (0 bis 255)")->required();
    context.OnRun(symbols, [&context, held] { return RunSymbols(context, *held); });

    CLI::App* eeprom = cmd->add_subcommand("eeprom", "Das EEPROM der Tandrel lesen oder schreiben");
    eeprom->require_subcommand(1);
    CLI::App* read = eeprom->add_subcommand("read", "ANZAHL Bytes ab OFFSET lesen");
    read->add_option("OFFSET", args.Offset,
                     "Offset im EEPROM (0 bis " + std::to_string(kEEPromSpace - 1) + ")")
        ->required();
    // No range is given in the help, because the upper limit depends on OFFSET and is checked only
    // in RunEEPromRead.
    read->add_option("ANZAHL", args.Count, "Anzahl der Bytes")->required();
    read->add_option("-o,--output", args.Output, "In diese Datei schreiben statt anzuzeigen")
        ->type_name("DATEI");
    context.OnRun(read, [&context, held] { return RunEEPromRead(context, *held); });
    CLI::App* write = eeprom->add_subcommand("write", "Bytes ab OFFSET schreiben");
    write
        ->add_option("OFFSET", args.WriteOffset,
                     "Offset im EEPROM (0 bis " + std::to_string(kEEPromSpace - 1) + ")")
        ->required();
    // Neither source is marked as required, since one of the two is enough; RunEEPromWrite makes
    // sure that exactly one was given.
    write->add_option("HEXBYTES", args.WriteBytes, "Die Bytes als Hex-Ziffern, z. B. 01A2FF");
    write->add_option("-i,--input", args.Input, "Die Bytes aus dieser Datei")->type_name("DATEI");
    context.OnRun(write, [&context, held] { return RunEEPromWrite(context, *held); });

    CLI::App* state = cmd->add_subcommand("state", "Den Testzustand lesen: Messwerte, Tasten, Funkqualität");
    context.OnRun(state, [&context, held] { return RunState(context, *held); });

    CLI::App* brightness =
        cmd->add_subcommand("brightness", "Helligkeit und Kontrast der Anzeige einstellen");
    brightness->add_option("HELLIGKEIT", args.Brightness, "Helligkeit (0 bis 255)")->required();
    brightness->add_option("KONTRAST", args.Contrast, "Kontrast (0 bis 255)")->required();
    context.OnRun(brightness, [&context, held] { return RunBrightness(context, *held); });

    // This pointer shares ownership of the whole argument set but points to its address. The text
    // is still empty at this moment and is filled by the parsing, so it may be read only when the
    // command runs.
    AddHandheldLinkCommand(*cmd, context, std::shared_ptr<const std::string>(held, &held->Address));
}

} // namespace tandrel::tool
