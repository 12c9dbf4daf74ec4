#include "sim/SimStation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/VSM_Wire.h"

namespace tandrel::sim {

namespace w = tandrel::device::wire;
using namespace tandrel::device;

namespace {

// Gives the phase loss a random sequence of its own from the same seed.
constexpr uint64_t kLossSeedSalt = 0x9E3779B97F4A7C15ull;

} // namespace

// Seven flash sectors of 0x2000 bytes lie end to end from 0x2000 to 0xFFFF, with sector i at
// 0x2000 * i, followed by 0x400 bytes of EEPROM at 0x10000. The EEPROM entry lacks the eraseable
// flag, so Bootloader() refuses to erase it.
std::vector<TSimStationSector> DefaultSectorMap() {
    std::vector<TSimStationSector> map;
    const uint8_t flash = kSectorFlagEraseable | kSectorFlagWriteable | kSectorFlagReadable;
    for (uint8_t i = 1; i <= 7; ++i) {
        map.push_back({i, i, 0x2000u * i, 0x2000u, flash});
    }
    map.push_back({kEEPromSectorIndex, 0, 0x10000u, 0x400u, kSectorFlagWriteable | kSectorFlagReadable});
    return map;
}

TSimStationConfig::TSimStationConfig() {
    Security.MaxWorkingTemperature = 85;
    Security.CoolingTemperature = 70;
    Security.HighCurrentLimit = 3000;
    Security.UseForProduction = 0;
    Security.Code = 0x5A;
    Settings.DefaultSpeedSteps = ss128;
    Settings.EnableRailCom = 1;
    Settings.KeyStopMode = ksmEmergencyStopToggle;
    Settings.ProgrammingType = ptBoth;
    Settings.WirelessLostMode = wlmEmergencyStop;
    Settings.WirelessLostTime = 5;
    Settings.ChannelCount = 16;
    DCCSettings.StartupResetPackageCount = 20;
    DCCSettings.ContinueResetPackageCount = 6;
    DCCSettings.ProgramPackageCount = 7;
    DCCSettings.BitVerifyToOne = 1;
    DCCSettings.ExternalSCDIncrement = 4;
    DCCSettings.InternalSCDIncrement = 8;
    DCCSettings.ExternalSCDLimit = 400;
    DCCSettings.InternalSCDLimit = 800;
    DCCSettings.ProgrammingSCDLimit = 250;
    ModuleVersion.Version = 0x0203;
    const char name[] = "Vostrum RF 2.4 GHz";
    // Copies 19 bytes, the terminating zero included.
    std::memcpy(ModuleVersion.Name, name, sizeof(name));
    SystemState.Current = 120;
    SystemState.FilteredCurrent = 118;
    SystemState.Temperature = 31;
    SystemState.CentralState = 0;
    SystemState.ActiveChannel = 15;
    RailCom.State = 1;
    RailCom.Address = 3;
    RailCom.Temperature = 25;
    RailCom.Speed = 0;
}

// The reports of one exchange, with their delays.
struct TSimStation::TOut {
    const TSimLatency& Latency;
    std::vector<TTimedReport> Reports;
    uint64_t Time = 0; // delay of the last report so far
    std::string Note;  // for the trace

    void Wait(uint64_t micros) { Time += micros; }
    // Builds a zero-padded report of fixed length: report ID 0, length, header, then data from
    // index 3. The length counts itself and the header, so 4 data bytes give 6; a nonzero
    // lengthField replaces the computed value. Data beyond kMaxReportData is cut off. Time
    // accumulates over the exchange, so two reports sent in a row lie one UsbReportMicros apart.
    void Send(uint8_t header, std::span<const uint8_t> data, size_t lengthField = 0) {
        Report r(kSimReportLength, 0);
        const size_t n = std::min(data.size(), w::kMaxReportData);
        r[1] = static_cast<uint8_t>(lengthField != 0 ? lengthField : n + w::kFrameOverhead);
        r[2] = header;
        std::copy_n(data.begin(), n, r.begin() + 3);
        Time += Latency.UsbReportMicros;
        Reports.push_back({Time, std::move(r)});
    }
    void Send(uint8_t header, std::initializer_list<uint8_t> data) {
        Send(header, std::span<const uint8_t>(data.begin(), data.size()));
    }
    template <typename T>
    void SendRecord(uint8_t header, const T& record) {
        // Sends the record's memory as it stands, so the struct layout is the wire layout; a
        // changed field or padding changes the protocol.
        Send(header, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&record), sizeof(T)));
    }
};

// The configuration is moved into fConfig first, and the other members are set from fConfig
// because the parameter is empty by then. Values the host can change get their own copies, so
// writes leave fConfig as it was. The two random engines share one seed, but the salt keeps the
// phase loss from repeating the sequence of the fault triggers.
TSimStation::TSimStation(TSimStationConfig config)
    : fConfig(std::move(config)), fClock(SteadyMicros), fFaultEngine(fConfig.Faults.Seed),
      fLossEngine(fConfig.Faults.Seed ^ kLossSeedSalt), fMode(fConfig.Mode),
      fFirmwareValid(fConfig.FirmwareValid), fFirmwareVersion(fConfig.FirmwareVersion),
      fAutoInformFlags(fConfig.AutoInformFlags), fSerialNumber(fConfig.SerialNumber),
      fSecurity(fConfig.Security), fSettings(fConfig.Settings), fDCCSettings(fConfig.DCCSettings),
      fSystemState(fConfig.SystemState) {
    for (const TSimHandheldConfig& h : fConfig.Handhelds) {
        // With a duplicate address the first entry wins; Handheld() could never reach a second
        // one.
        if (Handheld(h.NetworkAddress) == nullptr) {
            fHandhelds.push_back(std::make_unique<TSimHandheld>(h));
        }
    }
    for (const TSimCorruptPage& c : fConfig.Faults.CorruptPages) {
        // Needs the handhelds created above. A corrupt page for an address without a handheld is
        // ignored.
        if (TSimHandheld* h = Handheld(c.Address)) {
            h->CorruptPageForVerifies(c.FlashAdress, c.Verifies);
        }
    }
    if (fConfig.LegacyHandheld) {
        fLegacy = std::make_unique<TSimLegacyHandheld>(fConfig.Legacy);
    }
    for (const TSimStationSector& s : fConfig.Sectors) {
        // 0xFF is the erased state, so each sector starts blank and can be written without an
        // erase.
        fMemory.push_back({s, std::vector<uint8_t>(s.Size, 0xFF)});
    }
}

TSimHandheld* TSimStation::Handheld(uint16_t address) {
    for (auto& h : fHandhelds) {
        if (h->NetworkAddress() == address) {
            return h.get();
        }
    }
    return nullptr;
}

void TSimStation::PowerOff(uint16_t address) {
    if (TSimHandheld* h = Handheld(address)) {
        h->PowerOff();
    }
}

void TSimStation::PowerOn(uint16_t address) {
    if (TSimHandheld* h = Handheld(address)) {
        h->PowerOn();
    }
}

// The same exchange with the delays thrown away, for callers that don't model time. Counters,
// faults and state change just as in Exchange().
std::vector<Report> TSimStation::HandleOutputReport(std::span<const uint8_t> outputReport) {
    std::vector<Report> out;
    for (TTimedReport& t : Exchange(outputReport)) {
        out.push_back(std::move(t.Bytes));
    }
    return out;
}

std::vector<TTimedReport> TSimStation::Exchange(std::span<const uint8_t> report) {
    if (fVanished || fRestarting) {
        return {}; // off the bus: nothing arrives
    }
    TOut out{fConfig.Latency, {}, 0, {}};
    // Report-ID byte 0, then length and header; the length counts itself and the header and must lie
    // inside what arrived.
    const bool wellFormed = report.size() >= 3 && report[0] == 0 && report[1] >= w::kFrameOverhead &&
                            report[1] <= w::kReportSize && report[1] <= report.size() - 1;
    // Malformed reports count too and so bring VanishAfterExchanges closer; reports dropped while
    // the station is off the bus don't.
    ++fUsbExchanges;
    uint8_t header = 0;
    size_t payloadSize = 0;
    if (wellFormed) {
        header = report[2];
        // A length of 6 leaves 4 payload bytes, at index 3 to 6. The check that the length is at
        // most size - 1 keeps that range inside the report.
        payloadSize = report[1] - w::kFrameOverhead;
        ++fStationCounts[header];
        Dispatch(header, report.subspan(3, payloadSize), out);
    } else {
        out.Note = "malformed report ignored";
    }
    if (!out.Reports.empty()) {
        // Delays add up within an exchange, so the last one is the time of the whole exchange.
        fLatencyImposed += out.Reports.back().DelayMicros;
    }
    // Tested after the dispatch: with a value of 5 the fifth exchange is still answered and the
    // sixth gets nothing. Zero turns the fault off.
    if (fConfig.Faults.VanishAfterExchanges != 0 && fUsbExchanges >= fConfig.Faults.VanishAfterExchanges) {
        fVanished = true;
        out.Note += out.Note.empty() ? "station vanishes" : ", station vanishes";
    }
    if (fTrace) {
        char line[160];
        std::snprintf(
            line, sizeof(line), "#%llu %02X +%zu B -> %zu report(s), %llu us", //
            static_cast<unsigned long long>(fUsbExchanges), header, payloadSize, out.Reports.size(),
            static_cast<unsigned long long>(out.Reports.empty() ? 0 : out.Reports.back().DelayMicros));
        // The note is appended as a string, so the fixed line buffer can't cut it short.
        fTrace(out.Note.empty() ? std::string(line) : std::string(line) + ": " + out.Note);
    }
    // The move is needed: a member of a local object would otherwise be copied on return.
    return std::move(out.Reports);
}

// The order of the tests decides what is served when. Device info and reset work in every mode, so
// a host can always identify the station and restart it. The bootloader then takes all other
// headers, and X-Bus comes before the firmware version test, so it also works with a version below
// kSimMinServingFirmware.
void TSimStation::Dispatch(uint8_t header, std::span<const uint8_t> p, TOut& out) {
    if (header == w::kHdrDeviceInfo) {
        DeviceInfo(out);
        return;
    }
    if (header == w::kHdrReset) {
        Reset(p, out);
        return;
    }
    if (fMode == dmBootLoader) {
        Bootloader(header, p, out);
        return;
    }
    if (fMode != dmProgram) {
        out.Note = "not served in this mode";
        return;
    }
    if (header == w::kHdrXBus) {
        XBus(p, out);
        return;
    }
    if (fFirmwareVersion < kSimMinServingFirmware) {
        out.Note = "not served by this firmware version";
        return;
    }
    auto storeRecord = [&](auto& record) {
        // Only an exact size is stored, so a short or long payload can't leave a record half
        // written. Writes get no reply; the host has to read the record back to see the result.
        if (p.size() == sizeof(record)) {
            std::memcpy(&record, p.data(), sizeof(record));
        } else {
            out.Note = "record of wrong size ignored";
        }
    };
    uint8_t u32[4];
    switch (header) {
    case w::kHdrRadioRequest:
        Radio(p, out);
        break;
    case w::kHdrSetAutoInformFlags:
        if (p.size() == 4) {
            // The flags decide whether Radio() sends confirmations. Restart() clears them, so the
            // host must set them again after a reset or start.
            fAutoInformFlags = w::GetU32LE(p, 0);
        }
        break;
    case w::kHdrGetAutoInformFlags:
        w::PutU32LE(u32, 0, fAutoInformFlags);
        out.Send(header, u32);
        break;
    case w::kHdrReadSerialNumber:
        w::PutU32LE(u32, 0, fSerialNumber);
        out.Send(header, u32);
        break;
    case w::kHdrWriteSerialNumber:
        if (p.size() == 4) {
            fSerialNumber = w::GetU32LE(p, 0);
        }
        break;
    case w::kHdrReadSettings:
        out.SendRecord(header, fSettings);
        break;
    case w::kHdrWriteSettings:
        storeRecord(fSettings);
        break;
    case w::kHdrReadSecurity:
        out.SendRecord(header, fSecurity);
        break;
    case w::kHdrWriteSecurity:
        storeRecord(fSecurity);
        break;
    case w::kHdrReadDCCSettings:
        out.SendRecord(header, fDCCSettings);
        break;
    case w::kHdrWriteDCCSettings:
        storeRecord(fDCCSettings);
        break;
    case w::kHdrWirelessModuleVersion: {
        // 66 bytes do not fit one report: two consecutive reports of the same header.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&fConfig.ModuleVersion);
        out.Send(header, std::span<const uint8_t>(bytes, w::kWirelessModuleVersionPart1));
        out.Send(header, std::span<const uint8_t>(bytes + w::kWirelessModuleVersionPart1,
                                                  w::kWirelessModuleVersionPart2));
        break;
    }
    case w::kHdrNetworkChildrenRequest: {
        TNetworkChildren children{};
        for (const auto& h : fHandhelds) {
            // Handhelds without power are left out, and those beyond the sixteenth are not listed.
            // The record is sent at full size even when Count is 0.
            if (h->Powered() && children.Count < 16) {
                children.NetworkAddress[children.Count++] = h->NetworkAddress();
            }
        }
        out.SendRecord(w::kHdrNetworkChildrenReply, children);
        break;
    }
    case w::kHdrSystemStateRequest:
        out.SendRecord(w::kHdrSystemStateReply, fSystemState);
        break;
    case w::kHdrRailComRequest:
        out.SendRecord(w::kHdrRailComReply, fConfig.RailCom);
        break;
    case w::kHdrRMBusGetData:
    case w::kHdrRMBusProgramModule:
        if (p.size() >= 1) {
            ++fRMBusRequests; // accepted; the RMBus answers are not modelled
        }
        break;
    default:
        out.Note = "unknown command ignored";
        break;
    }
}

// Byte 0 is the mode, byte 1 the valid flag, bytes 2 to 5 the bootloader version and 6 to 9 the
// firmware version, low byte first. Two zero-terminated texts of 16-bit units follow.
void TSimStation::DeviceInfo(TOut& out) const {
    std::vector<uint8_t> d(w::kDeviceInfoTextOffset, 0);
    d[0] = static_cast<uint8_t>(fMode);
    d[1] = fFirmwareValid ? 1 : 0;
    w::PutU32LE(d, 2, fConfig.BootloaderVersion);
    w::PutU32LE(d, 6, fFirmwareVersion);
    // Both texts with their zero units must fit the 52 bytes left in one report.
    constexpr size_t kUnits = (w::kMaxReportData - w::kDeviceInfoTextOffset) / 2;
    // The 52 bytes hold 26 units, two of them for the zeros. A manufacturer of 10 units leaves 14
    // for the description: 11 + 15 = 26. The manufacturer is cut first, so a long one can leave
    // the description empty.
    std::u16string manufacturer = fConfig.Manufacturer.substr(0, kUnits - 2);
    std::u16string description = fConfig.Description.substr(0, kUnits - 2 - manufacturer.size());
    for (const std::u16string* text : {&manufacturer, &description}) {
        for (char16_t c : *text) {
            d.push_back(static_cast<uint8_t>(c & 0xFF));
            d.push_back(static_cast<uint8_t>(c >> 8));
        }
        d.push_back(0);
        d.push_back(0);
    }
    out.Send(w::kHdrDeviceInfo, d);
}

void TSimStation::Reset(std::span<const uint8_t> p, TOut& out) {
    ++fResets;
    // The clear marker invalidates the firmware, so this reset ends in the bootloader, and so do
    // later ones until a finish command sets the flag again.
    if (!p.empty() && p[0] == w::kClearMarker) {
        fFirmwareValid = false;
    }
    // Queued before Restart(), and it still goes out: fRestarting only blocks later calls of
    // Exchange().
    out.Send(w::kHdrReset, {w::kStatusOk});
    Restart(fFirmwareValid ? dmProgram : dmBootLoader, out);
}

// Mode and flags change at once, even when the station leaves the bus. With fReenumerate off the
// next report is served in the new mode; with it on, Exchange() ignores reports while fRestarting
// is set. Serial number, settings and sector memory are kept.
void TSimStation::Restart(TDeviceMode mode, TOut& out) {
    fMode = mode;
    fAutoInformFlags = 0;
    if (fReenumerate) {
        // The answer is already on its way; then the station drops off USB.
        fRestarting = true;
        ++fReenumerations;
        out.Note += out.Note.empty() ? "station restarts off the bus" : ", station restarts off the bus";
    }
}

void TSimStation::Radio(std::span<const uint8_t> p, TOut& out) {
    if (p.size() < 3) {
        out.Note = "short radio request ignored";
        return;
    }
    const uint16_t address = w::GetU16LE(p, 0);
    const uint8_t command = p[2];
    const std::span<const uint8_t> payload = p.subspan(3);
    ++fRadioExchanges;
    ++fRadioCounts[command];
    fSystemState.LastNetworkAddress = address;

    for (const TSimPowerLoss& loss : fConfig.Faults.PowerLosses) {
        if (fRadioExchanges == loss.FromExchange) {
            PowerOff(loss.Address);
        } else if (loss.ForExchanges != 0 && fRadioExchanges == loss.FromExchange + loss.ForExchanges) {
            PowerOn(loss.Address);
        }
    }

    const TSimFaults& f = fConfig.Faults;
    // Every trigger counts every exchange it matches, in a fixed order, whatever the others decide.
    const bool dropAck = fFaultEngine.Fires(f.DropAck, fDropAckCount, address, command);
    const bool nakAck = fFaultEngine.Fires(f.NakAck, fNakAckCount, address, command);
    const bool nakConfirm = fFaultEngine.Fires(f.NakConfirm, fNakConfirmCount, address, command);
    const bool dropConfirm = fFaultEngine.Fires(f.DropConfirm, fDropConfirmCount, address, command);
    const bool dropReply = fFaultEngine.Fires(f.DropReply, fDropReplyCount, address, command);
    const bool foreignReply = fFaultEngine.Fires(f.ForeignReply, fForeignReplyCount, address, command);
    const bool stuckErase = command == w::kTDLBL_EraseSector &&
                            fFaultEngine.Fires(f.StuckErase, fStuckEraseCount, address, command);
    // The phase loss draws three times for every exchange, whatever becomes of it.
    const bool loseRequest = f.PhaseLoss > 0 && fLossEngine.Chance(f.PhaseLoss);
    const bool loseConfirm = f.PhaseLoss > 0 && fLossEngine.Chance(f.PhaseLoss);
    const bool loseReply = f.PhaseLoss > 0 && fLossEngine.Chance(f.PhaseLoss);

    char note[96];
    std::snprintf(note, sizeof(note), "radio %u cmd %02X", address, command);
    out.Note = note;
    auto addNote = [&](const char* text) {
        out.Note += ", ";
        out.Note += text;
    };

    TSimHandheld* handheld = Handheld(address);
    const uint8_t ackStatus = handheld == nullptr ? w::kRadioAckRejected
                              : nakAck            ? kSimAckBusy
                                                  : w::kRadioAckAccepted;
    if (dropAck) {
        addNote("ack dropped");
    } else {
        out.Send(w::kHdrRadioAck, {p[0], p[1], command, ackStatus});
        if (ackStatus != w::kRadioAckAccepted) {
            addNote(handheld == nullptr ? "unknown address" : "ack refused");
        }
    }
    if (ackStatus != w::kRadioAckAccepted) {
        return;
    }

    const bool confirmOn = (fAutoInformFlags & w::kAutoInformRFDataConfirmation) != 0;
    uint64_t phaseMicros = handheld->Config().RadioPhaseMicros.value_or(fConfig.Latency.RadioPhaseMicros);
    for (const TSimSlowdown& slow : f.Slowdowns) {
        if (slow.Covers(fRadioExchanges)) {
            phaseMicros = slow.PhaseMicros;
            addNote("slowed down");
        }
    }
    out.Wait(phaseMicros);
    // A request lost on the radio neither reaches the handheld nor comes back confirmed: the station
    // hears nothing of it.
    const bool requestLost = handheld->Powered() && !nakConfirm && loseRequest;
    const bool delivered = handheld->Powered() && !nakConfirm && !requestLost;
    std::optional<std::vector<uint8_t>> answer;
    if (delivered) {
        answer = handheld->Execute(command, payload, {Now(), stuckErase});
    } else if (requestLost) {
        addNote("request lost");
        ++fLostPhases.Requests;
    } else {
        addNote(handheld->Powered() ? "delivery failed" : "handheld without power");
    }
    const bool silent = !handheld->Powered() && f.SilentWithoutPower;
    if (silent) {
        addNote("no confirmation");
    }
    if (confirmOn && !requestLost && !silent) {
        if (dropConfirm) {
            addNote("confirmation dropped");
        } else if (delivered && loseConfirm) {
            addNote("confirmation lost");
            ++fLostPhases.Confirmations;
        } else {
            out.Send(w::kHdrRadioConfirm, {delivered ? w::kRadioConfirmDelivered : w::kRadioConfirmFailed});
        }
    } else if (!confirmOn) {
        addNote("no confirmation (flag 512 off)");
    }
    if (!answer) {
        return;
    }
    // The handheld answers once it has done the work, after the confirmation of the delivery.
    out.Wait(handheld->Config().WorkFor(command));
    out.Wait(phaseMicros);
    if (dropReply) {
        addNote("reply dropped");
        return;
    }
    if (loseReply) {
        addNote("reply lost");
        ++fLostPhases.Replies;
        return;
    }
    const uint16_t from = foreignReply ? static_cast<uint16_t>(address + 1) : address;
    if (foreignReply) {
        addNote("reply from another address");
    }
    std::vector<uint8_t> reply(3);
    w::PutU16LE(reply, 0, from);
    reply[2] = command;
    const size_t n = std::min(answer->size(), w::kMaxRadioPayload);
    reply.insert(reply.end(), answer->begin(), answer->begin() + static_cast<ptrdiff_t>(n));
    out.Send(w::kHdrRadioReply, reply);
}

// The low four bits of the first byte give the number of data bytes, to which header and check
// byte are added: a first byte of 0x21 requires 3 bytes in all. An accepted frame is acknowledged
// at once; an answer from the legacy handheld follows one radio phase later under the same header.
void TSimStation::XBus(std::span<const uint8_t> p, TOut& out) {
    // The station checks the frame before it passes it on: length from the header, check byte.
    const bool frameOk = p.size() >= 2 && p.size() == static_cast<size_t>(p[0] & 0x0F) + 2 &&
                         w::XBusCheck(p.first(p.size() - 1)) == p.back();
    if (!frameOk) {
        out.Send(w::kHdrXBus, {0x00, 0x01});
        out.Note = "X-Bus frame refused";
        return;
    }
    out.Send(w::kHdrXBus, {0x00, 0x00});
    if (!fLegacy) {
        return;
    }
    if (auto answer = fLegacy->Frame(p)) {
        out.Wait(fConfig.Latency.RadioPhaseMicros);
        out.Send(w::kHdrXBus, *answer);
    }
}

// Subtracting instead of adding address and size avoids overflow at the top of the address range.
// For a sector at 0x2000 with size 0x2000, 0x3FFF is inside and 0x4000 is not.
TSimStation::TSectorMemory* TSimStation::FindSector(uint32_t adress) {
    for (TSectorMemory& s : fMemory) {
        if (adress >= s.Info.Adress && adress - s.Info.Adress < s.Info.Size) {
            return &s;
        }
    }
    return nullptr;
}

const TSimStation::TSectorMemory* TSimStation::FindSector(uint32_t adress) const {
    // The cast only shares the search; the non-const overload changes nothing.
    return const_cast<TSimStation*>(this)->FindSector(adress);
}

// An unknown index comes back with its number and all other fields zero, so the missing valid flag
// tells the host that there is no such sector. The erased flag is worked out from the contents on
// each call and can't get out of step with writes.
TSectorInfo TSimStation::SectorInfo(uint8_t index) const {
    TSectorInfo info{};
    info.Index = index;
    for (const TSectorMemory& s : fMemory) {
        if (s.Info.Index == index) {
            const bool blank =
                std::all_of(s.Bytes.begin(), s.Bytes.end(), [](uint8_t b) { return b == 0xFF; });
            info.Flags = static_cast<uint8_t>(kSectorFlagValid | (s.Info.Capabilities & 0x07) |
                                              (blank ? kSectorFlagErased : 0));
            info.SectorNumber = s.Info.Number;
            info.SectorAdress = s.Info.Adress;
            info.SectorSize = s.Info.Size;
            break;
        }
    }
    return info;
}

// Handles the download commands. Requests too short for their fields get no answer, while
// well-formed ones that can't be carried out are answered with a refusal or with empty data.
void TSimStation::Bootloader(uint8_t header, std::span<const uint8_t> p, TOut& out) {
    switch (header) {
    case w::kHdrSectorInfo:
        if (p.empty()) {
            return;
        }
        out.SendRecord(header, SectorInfo(p[0]));
        return;
    case w::kHdrSectorErase: {
        if (p.empty()) {
            return;
        }
        for (TSectorMemory& s : fMemory) {
            // Both conditions must hold, so an unknown index and a sector that can't be erased end
            // in the same refusal below.
            if (s.Info.Index == p[0] && (s.Info.Capabilities & kSectorFlagEraseable) != 0) {
                std::fill(s.Bytes.begin(), s.Bytes.end(), 0xFF);
                out.Send(header, {p[0]});
                return;
            }
        }
        out.Send(header, {static_cast<uint8_t>(p[0] ^ 0xFF)}); // refused: never the index asked for
        return;
    }
    case w::kHdrSectorRead: {
        if (p.size() < w::kReadRequestSize) {
            return;
        }
        const uint32_t adress = w::GetU32LE(p, 2);
        const TSectorMemory* s = FindSector(adress);
        std::vector<uint8_t> data;
        // An address outside the sectors or in an unreadable one yields a reply without data.
        if (s != nullptr && (s->Info.Capabilities & kSectorFlagReadable) != 0) {
            const size_t at = adress - s->Info.Adress;
            // A read stops at the end of its sector: from 0x3FF0 in the sector ending at 0x3FFF it
            // returns at most 16 bytes. FindSector() guarantees that at is below the size, so the
            // subtraction can't wrap.
            const size_t n = std::min<size_t>({p[0], w::kStationBlockMax, s->Bytes.size() - at});
            data.assign(s->Bytes.begin() + static_cast<ptrdiff_t>(at),
                        s->Bytes.begin() + static_cast<ptrdiff_t>(at + n));
        }
        out.Send(header, data);
        return;
    }
    case w::kHdrSectorWrite: {
        if (p.size() < w::kReadRequestSize) {
            return;
        }
        const uint32_t adress = w::GetU32LE(p, 2);
        TSectorMemory* s = FindSector(adress);
        uint8_t written = 0;
        if (s != nullptr && (s->Info.Capabilities & kSectorFlagWriteable) != 0) {
            const size_t at = adress - s->Info.Adress;
            // The count is also limited by the data that really arrived, so a request claiming
            // more than it carries can't read past the payload.
            const size_t n = std::min<size_t>(
                {p[0], w::kStationBlockMax, p.size() - w::kReadRequestSize, s->Bytes.size() - at});
            for (size_t i = 0; i < n; ++i) {
                const uint8_t b = p[w::kReadRequestSize + i];
                // Flash can only clear bits; the EEPROM sector takes the byte as it is.
                s->Bytes[at + i] = s->IsEEProm() ? b : static_cast<uint8_t>(s->Bytes[at + i] & b);
            }
            written = static_cast<uint8_t>(n);
        }
        // The reply carries the number of bytes written, which shows the host when a write was
        // shortened. Nothing written gives status 0.
        out.Send(header, {static_cast<uint8_t>(written != 0 ? w::kStatusOk : 0), written});
        return;
    }
    case w::kHdrStart:
        // Without valid firmware the station refuses and stays in the bootloader.
        if (fFirmwareValid) {
            out.Send(header, {w::kStatusOk});
            Restart(dmProgram, out);
        } else {
            out.Send(header, {0});
        }
        return;
    case w::kHdrFinish: {
        fFirmwareValid = true; // the download is complete: the application counts as valid
        // The version is read from the image header at the start of the lowest flash sector,
        // whatever the order of the sector list. Without the expected magic the old version stays.
        // Finishing doesn't leave the bootloader; that takes a start or a reset.
        const TSectorMemory* lowest = nullptr;
        for (const TSectorMemory& s : fMemory) {
            if (!s.IsEEProm() && (lowest == nullptr || s.Info.Adress < lowest->Info.Adress)) {
                lowest = &s;
            }
        }
        if (lowest != nullptr && lowest->Bytes.size() >= kSimFirmwareHeaderSize &&
            std::equal(std::begin(kSimFirmwareHeaderMagic), std::end(kSimFirmwareHeaderMagic),
                       lowest->Bytes.begin())) {
            fFirmwareVersion = w::GetU32LE(lowest->Bytes, 4);
        }
        out.Send(header, {w::kStatusOk});
        return;
    }
    default:
        out.Note = "not served in bootloader mode";
        return;
    }
}

// Copies all or nothing: the range must lie within one sector, and a range crossing into the next
// fails even if that sector follows directly. The capability flags aren't consulted, unlike in a
// read over the bus.
bool TSimStation::ReadStationMemory(uint32_t adress, std::span<uint8_t> out) const {
    const TSectorMemory* s = FindSector(adress);
    if (s == nullptr || out.size() > s->Bytes.size() - (adress - s->Info.Adress)) {
        return false;
    }
    std::copy_n(s->Bytes.begin() + (adress - s->Info.Adress), out.size(), out.begin());
    return true;
}

// Stores the bytes as given, without the rule that flash only clears bits and without a look at
// the capabilities. The valid flag and the firmware version stay unchanged, even if an image is
// loaded. Range rules are those of ReadStationMemory().
bool TSimStation::LoadStationMemory(uint32_t adress, std::span<const uint8_t> bytes) {
    TSectorMemory* s = FindSector(adress);
    if (s == nullptr || bytes.size() > s->Bytes.size() - (adress - s->Info.Adress)) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), s->Bytes.begin() + (adress - s->Info.Adress));
    return true;
}

} // namespace tandrel::sim
