// Helpers shared by the update procedure tests: a recording view, a recording sleep, and a scripted
// handheld (NOR flash, page checks) for the region programming's decisions.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "update/HandheldCommands.h"
#include "update/UpdateProcedure.h"

namespace tandrel::update {
// Readable outcomes in failure messages: "Failed/Firmware/Radio".
void PrintTo(const TRunOutcome& outcome, std::ostream* os);
} // namespace tandrel::update

namespace tandrel::update::testing {

// Shorthands for the expected outcome of a run.
inline TRunOutcome Done() {
    return {TOutcome::Done, TUpdateStep::None, TFailureCause::None};
}
inline TRunOutcome AlreadyCurrent() {
    return {TOutcome::AlreadyCurrent, TUpdateStep::None, TFailureCause::None};
}
inline TRunOutcome Failed(TUpdateStep step, TFailureCause cause) {
    return {TOutcome::Failed, step, cause};
}
inline TRunOutcome Stopped(TUpdateStep step) {
    return {TOutcome::Stopped, step, TFailureCause::None};
}

// Records every view call as one line: "status <text>", "show", "bar <n>", "bar -", "hide",
// "success", "failure <text>". Thread-safe (the procedure may run on a worker thread).
class TRecordingView : public IUpdateView {
public:
    void ShowStatus(const std::string& text) override { Add("status " + text); }
    void ShowProgressBar() override { Add("show"); }
    void UpdateProgressBar(std::optional<int> barPosition) override {
        Add(barPosition ? "bar " + std::to_string(*barPosition) : std::string("bar -"));
    }
    void HideProgressBar() override { Add("hide"); }
    void ShowSuccessPage() override { Add("success"); }
    void ShowFailurePage(const std::string& text) override { Add("failure " + text); }

    std::vector<std::string> Events() const {
        std::lock_guard lock(fMutex);
        return fEvents;
    }
    // The lines that begin with prefix.
    std::vector<std::string> With(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : Events()) {
            if (e.rfind(prefix, 0) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::string Last() const {
        auto events = Events();
        return events.empty() ? std::string() : events.back();
    }

private:
    void Add(std::string line) {
        std::lock_guard lock(fMutex);
        fEvents.push_back(std::move(line));
    }
    mutable std::mutex fMutex;
    std::vector<std::string> fEvents;
};

// A sleep that only records what was asked for.
struct TRecordingSleep {
    std::vector<uint32_t> Pauses;
    TSleepFunction Function() {
        return [this](uint32_t ms) { Pauses.push_back(ms); };
    }
    size_t Count(uint32_t ms) const {
        size_t n = 0;
        for (auto p : Pauses) {
            n += p == ms ? 1 : 0;
        }
        return n;
    }
    uint64_t Total() const {
        uint64_t t = 0;
        for (auto p : Pauses) {
            t += p;
        }
        return t;
    }
};

// A handheld with a NOR flash (erase sets 0xFF, writes only clear bits) whose answers tests can
// override. Each overridable answer is a function; empty means the honest answer.
class TFakeHandheld : public IHandheldCommands {
public:
    struct TCall {
        char Kind; // 'E' erase, 'M' sector empty, 'P' put data, 'V' verify, 'G' get data, 'L' lock, 'R' reset
        uint32_t Adress;
        uint32_t Size; // DataSize of put/get data; lock time for 'L'
    };

    explicit TFakeHandheld(uint32_t totalSize = 0x20000, uint32_t resourceOffset = 0x10000)
        : Flash(totalSize, 0xFF), TotalSize(totalSize), ResourceOffset(resourceOffset) {}

    std::vector<uint8_t> Flash;
    uint32_t TotalSize;
    uint32_t ResourceOffset;
    uint8_t Valid = 1;
    uint32_t CPUType = 649;
    uint32_t Flags = 0x21;
    std::vector<uint32_t> FlagsWritten;
    std::vector<TCall> Calls;
    std::vector<std::string> Sequence; // command names in order, for cross-command ordering checks

    // Overrides: return std::nullopt for the honest answer.
    std::function<std::optional<bool>(uint32_t adress)> EraseAnswer;
    std::function<std::optional<bool>(uint32_t adress)> EmptyAnswer; // value of Empty
    std::function<std::optional<int>(uint32_t adress, uint16_t size)> PutAnswer;
    // Verdict override; return -1 for "no answer" (the exchange fails).
    std::function<std::optional<int>(uint32_t adress)> VerifyAnswer;
    std::function<std::optional<bool>()> ResetAnswer;
    std::function<std::optional<int>(uint32_t adress, uint16_t size)> GetAnswer; // bytes read
    bool GetFlagsAnswer = true;
    bool SetFlagsAnswer = true;
    bool LockAnswer = true;
    // Called with the command's name before each command; may throw to model an unexpected fault.
    std::function<void(const std::string& command)> Hook;
    // What the handheld commands' radio exchanges tell, and whether the station has gone: a false answer
    // above is then a lost phase, a refusal, or a station no longer there.
    device::TWirelessOutcome Wireless = device::TWirelessOutcome::Ok;
    bool Lost = false;
    device::TWirelessOutcome LastWirelessOutcome() const override { return Wireless; }
    bool StationLost() const override { return Lost; }

    bool VSM_GetAutoInformFlags(uint32_t& f) override {
        Enter("GetFlags");
        f = Flags;
        return GetFlagsAnswer;
    }
    bool VSM_SetAutoInformFlags(uint32_t f) override {
        Enter("SetFlags");
        if (!SetFlagsAnswer) {
            return false;
        }
        Flags = f;
        FlagsWritten.push_back(f);
        return true;
    }
    bool TDLBL_GetInfo(uint16_t, device::TFlashInfo& info) override;
    int TDLBL_GetData(uint16_t, uint32_t adress, uint8_t* data, uint16_t size) override;
    bool TDL_TestVersion(uint16_t, device::TTestVersion& version) override;
    bool TDLBL_LockUI(uint16_t, uint8_t lockTime) override {
        Enter("Lock" + std::to_string(lockTime));
        Calls.push_back({'L', 0, lockTime});
        return LockAnswer;
    }
    bool TDLBL_ResetCPU(uint16_t, bool) override {
        Enter("Reset");
        Calls.push_back({'R', 0, 0});
        if (ResetAnswer) {
            if (auto a = ResetAnswer()) {
                return *a;
            }
        }
        return true;
    }
    bool TDLBL_EraseSector(uint16_t, uint32_t adress) override;
    bool TDLBL_SectorEmpty(uint16_t, uint32_t adress, bool& empty) override;
    int TDLBL_PutData(uint16_t, uint32_t adress, const uint8_t* data, uint16_t size, bool verify) override;
    bool TDLBL_VerifySector(uint16_t, uint32_t adress, const uint8_t* sector, uint8_t& errorPage) override;

    std::vector<TCall> CallsOf(char kind) const {
        std::vector<TCall> out;
        for (const auto& c : Calls) {
            if (c.Kind == kind) {
                out.push_back(c);
            }
        }
        return out;
    }
    bool LastVerify = false; // Verify flag of the last put data

    // Writes the control blocks as a run leaves them (firmware version, check word, resource version).
    void WriteControlBlocks(uint32_t firmwareVersion, uint32_t checkWord, uint32_t resourceVersion);
    void Enter(const std::string& command) {
        Sequence.push_back(command);
        if (Hook) {
            Hook(command);
        }
    }
};

// Passes every command on and records the flash commands (kind as in TFakeHandheld::TCall).
class TRecordingCommands : public IHandheldCommands {
public:
    struct TCall {
        char Kind;
        uint32_t Adress;
        uint32_t Size;
        int Result;     // bytes for put/get data, 0/1 for the Boolean ones
        uint64_t Radio; // number of this command among the radio commands passed on, from 1
    };
    explicit TRecordingCommands(IHandheldCommands& inner) : fInner(inner) {}
    std::vector<TCall> Calls;
    // Every hook sees the command just done (e.g. to inspect the station in between).
    std::function<void(const TCall&)> After;

    bool VSM_GetAutoInformFlags(uint32_t& f) override { return fInner.VSM_GetAutoInformFlags(f); }
    bool VSM_SetAutoInformFlags(uint32_t f) override { return fInner.VSM_SetAutoInformFlags(f); }
    bool TDLBL_GetInfo(uint16_t a, device::TFlashInfo& i) override {
        ++fRadio;
        return fInner.TDLBL_GetInfo(a, i);
    }
    int TDLBL_GetData(uint16_t a, uint32_t adress, uint8_t* d, uint16_t n) override {
        return Note('G', adress, n, fInner.TDLBL_GetData(a, adress, d, n));
    }
    bool TDL_TestVersion(uint16_t a, device::TTestVersion& v) override {
        ++fRadio;
        return fInner.TDL_TestVersion(a, v);
    }
    bool TDLBL_LockUI(uint16_t a, uint8_t t) override { return Note('L', 0, t, fInner.TDLBL_LockUI(a, t)); }
    bool TDLBL_ResetCPU(uint16_t a, bool e) override { return Note('R', 0, 0, fInner.TDLBL_ResetCPU(a, e)); }
    bool TDLBL_EraseSector(uint16_t a, uint32_t adress) override {
        return Note('E', adress, 0, fInner.TDLBL_EraseSector(a, adress));
    }
    bool TDLBL_SectorEmpty(uint16_t a, uint32_t adress, bool& empty) override {
        return Note('M', adress, 0, fInner.TDLBL_SectorEmpty(a, adress, empty) && empty);
    }
    int TDLBL_PutData(uint16_t a, uint32_t adress, const uint8_t* d, uint16_t n, bool v) override {
        return Note('P', adress, n, fInner.TDLBL_PutData(a, adress, d, n, v));
    }
    bool TDLBL_VerifySector(uint16_t a, uint32_t adress, const uint8_t* s, uint8_t& page) override {
        const bool ok = fInner.TDLBL_VerifySector(a, adress, s, page);
        Note('V', adress, page, ok);
        return ok;
    }
    device::TWirelessOutcome LastWirelessOutcome() const override { return fInner.LastWirelessOutcome(); }
    bool StationLost() const override { return fInner.StationLost(); }
    std::vector<TCall> CallsOf(char kind) const {
        std::vector<TCall> out;
        for (const auto& c : Calls) {
            if (c.Kind == kind) {
                out.push_back(c);
            }
        }
        return out;
    }

private:
    int Note(char kind, uint32_t adress, uint32_t size, int result) {
        Calls.push_back({kind, adress, size, result, ++fRadio});
        if (After) {
            After(Calls.back());
        }
        return result;
    }
    IHandheldCommands& fInner;
    uint64_t fRadio = 0;
};

// The embedded product data as a run must leave them in the flash.
struct TProductImages {
    std::vector<uint8_t> Firmware;  // 65,536 bytes: image position = flash address (0..1023 erased)
    std::vector<uint8_t> Resources; // the resource image, beginning with its control block
    // A flash of totalSize bytes holding both parts with valid control blocks (a current handheld).
    std::vector<uint8_t> CurrentFlash(uint32_t totalSize, uint32_t resourceOffset) const;
};
const TProductImages& ProductImages();

} // namespace tandrel::update::testing
