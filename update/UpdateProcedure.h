// The handheld update procedure (one run of the update worker) and its flash region programming.
//
// Qt-free: the wizard runs TUpdateProcedure::Execute in its worker thread (TUpdateThread) and
// implements IUpdateView by handing every call synchronously to the main thread. Tests drive the same
// code against the simulator with a recording view and an injected sleep.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "update/Messages.h"
#include "update/Outcome.h"
#include "update/RunProgress.h"

namespace tandrel::device {
class TDevice;
} // namespace tandrel::device

namespace tandrel::containers {
class TBinaryContainer;
class TStringContainer;
} // namespace tandrel::containers

namespace tandrel::update {

class IHandheldCommands; // HandheldCommands.h
class TResumeJournal;    // ResumeJournal.h

// The seconds the handheld's user interface is locked for while a run programs it (TDLBL_LockUI).
inline constexpr uint8_t kLockTimeProgramming = 50;

// What the procedure shows on the update page and which final page it chooses. Every call comes from
// the worker thread and must have taken effect on the window when it returns (synchronous hand-over).
// Texts are UTF-8; a "\r" inside a text is a line break.
class IUpdateView {
public:
    virtual ~IUpdateView() = default;
    // LabelUpdateInfo := text; repaint at once.
    virtual void ShowStatus(const std::string& text) = 0;
    // Progress bar position 0, maximum 100; show the bar and the label "Fortschritt".
    virtual void ShowProgressBar() = 0;
    // barPosition (0..100, already rounded) becomes the bar's position; std::nullopt when the
    // progress maximum was 0 or less: then only the repaint happens.
    virtual void UpdateProgressBar(std::optional<int> barPosition) = 0;
    // Hide the progress bar and the label "Fortschritt".
    virtual void HideProgressBar() = 0;
    // The success presentation of the wizard.
    virtual void ShowSuccessPage() = 0;
    // The failure presentation with text as its message (LabelFail only set when text is not empty).
    virtual void ShowFailurePage(const std::string& text) = 0;
    // The whole run's percentage and the time left, beside the region's bar (the command line shows
    // them; the wizard keeps its bar).
    virtual void ShowRunProgress(const TRunProgress& /*progress*/) {}
    // A command is being sent again after a lost radio phase: repetition of retries (from the radio
    // session's layer, on the same thread).
    virtual void ShowRepetition(unsigned /*repetition*/, unsigned /*retries*/) {}
};

// The three check boxes of the introduction page, read once on the main thread when a run starts
// (they cannot change while the update page is shown).
struct TUpdateOptions {
    bool UpdateSameFirmware = false; // "Bestehende Version überschreiben"
    bool UpdateSameResource = false; // "Bestehende Resourcen überschreiben"
    bool PutDataVerify = false;      // "Übertragene Datenpakete sofort prüfen"
    // Before a sector is erased, its page checksums are compared with the image; a sector that already
    // holds it is neither erased nor written, so a run after an interrupted one goes on where that one
    // stopped. The control blocks are still written only after every sector of their region has
    // verified. The wizard never sets it.
    bool Resume = false;
    // The handheld's MAC address is read for the run's record (TUpdateRecord::MacAddress) once its
    // processor type is known; a handheld that does not answer it is updated all the same. The
    // wizard keeps no record and never sets it. (A resuming run with a journal reads it in any case:
    // the journal names the handheld by it.)
    bool ReadMacAddress = false;
};

// The window's containers: every run creates a fresh pair, the store keeps all of them alive until it
// is destroyed (the window holds one store for its lifetime). TandrelResource() and
// TandrelFirmwareCPU649() are the pair of the latest run (null before the first run). The worker
// creates; the main thread may read the fields once the run has shown its final page.
class TUpdateContainers {
public:
    TUpdateContainers();
    ~TUpdateContainers();
    TUpdateContainers(const TUpdateContainers&) = delete;
    TUpdateContainers& operator=(const TUpdateContainers&) = delete;

    containers::TBinaryContainer* TandrelResource() const;
    containers::TStringContainer* TandrelFirmwareCPU649() const;
    // Number of pairs created so far.
    size_t RunCount() const;

    // Used by the procedure: a new empty container owned by the store, remembered as the latest.
    containers::TBinaryContainer& NewTandrelResource();
    containers::TStringContainer& NewTandrelFirmwareCPU649();

private:
    struct TImpl;
    std::unique_ptr<TImpl> fImpl;
};

// The pauses of the procedure in milliseconds (500 after a failed erase or write, 0 = yield after a
// good write). The program sleeps for real; tests pass a function that only records.
using TSleepFunction = std::function<void(uint32_t milliseconds)>;
TSleepFunction RealSleep();

// Progress bar position for a progress maximum and position: Position x 100 / Max rounded to the
// nearest integer, halves to the even neighbour; std::nullopt when Max <= 0.
std::optional<int> ProgressBarPosition(int32_t maxProgress, int32_t position);

// One update of one handheld on one station, the body of the worker thread. Construct, then Execute once.
class TUpdateProcedure {
public:
    TUpdateProcedure(IUpdateView& aView, device::TDevice& aDevice, uint16_t aNetworkAddress,
                     const TUpdateOptions& aOptions, TUpdateContainers& aContainers,
                     TSleepFunction aSleep = RealSleep());
    // The same on any command set (tests put a scripted fake here).
    TUpdateProcedure(IUpdateView& aView, IHandheldCommands& aCommands, uint16_t aNetworkAddress,
                     const TUpdateOptions& aOptions, TUpdateContainers& aContainers,
                     TSleepFunction aSleep = RealSleep());
    ~TUpdateProcedure();
    TUpdateProcedure(const TUpdateProcedure&) = delete;
    TUpdateProcedure& operator=(const TUpdateProcedure&) = delete;

    // The whole run: loads the containers, prepares the station, decides, programs, restores, and ends
    // with ShowSuccessPage (outcome Done) or ShowFailurePage (every other outcome, with ErrorMessage()). A
    // flash information whose ResourceOffset is not a multiple of kSectorSize or lies inside the firmware
    // region (below kFirmwareRegionSize) is refused before the handheld is locked. Never throws: an
    // unexpected fault (exception, memory exhaustion, missing embedded resource) ends on the failure page
    // with a German message.
    void Execute() noexcept;

    // Brings the flash range [StartAddress, StartAddress + Length) to Buffer (Buffer[0] belongs to
    // StartAddress; Buffer must reach to the end of the last sector touched). True when the whole range
    // was written and verified, i.e. no failure is set afterwards.
    bool ProgramRegion(const std::string& Text, std::span<const uint8_t> Buffer, uint32_t StartAddress,
                       uint32_t Length, bool Erase);

    // An optional stop request (not owned; it must outlive Execute), e.g. set from a signal handler of
    // a command line program; the wizard sets none. Once *aStop reads true the run stops at the next
    // step, sector, erase try, write call or verify (an exchange under way is finished first, a pause
    // is cut short), ends with ErrorMessage() == kStoppedText and still cleans up as after any failure:
    // a locked handheld is unlocked and reset, the station's flags are restored. Set before Execute.
    void SetStopRequest(const std::atomic<bool>* aStop) { fStop = aStop; }
    // True when the run ended because of the stop request.
    bool Stopped() const { return fStopped; }
    // How the run ended (after Execute): the final page, an exit status or a report is chosen by this,
    // never by ErrorMessage(). For Failed the step and the cause; for Stopped the step it stopped in.
    TRunOutcome Outcome() const;
    // The journal of what this program wrote and verified on this handheld (not owned; it must outlive
    // Execute; null, the default, keeps none). Every verified sector of a region is noted in it, and a
    // region's journal is removed once its control block is written. With TUpdateOptions::Resume a
    // sector is left as it is only when the journal knows it as written with exactly this image and
    // its page check still passes; a region whose control block was found complete trusts no journal
    // (something has written the region since). Without a journal Resume skips nothing.
    void SetResumeJournal(TResumeJournal* aJournal) { fJournal = aJournal; }
    // Sectors that TUpdateOptions::Resume found already programmed and left as they were.
    uint32_t SectorsSkipped() const { return fSectorsSkipped; }
    // The run ended because the handheld had gone silent (IHandheldCommands::HandheldSilent).
    bool GaveUp() const { return fGaveUp; }
    // The clock of the user-interface lock (milliseconds of a monotonic clock; the steady clock unless
    // set). Set before Execute.
    void SetClock(std::function<uint64_t()> aNowMs) { fNowMs = std::move(aNowMs); }
    // How often the run locked the handheld's user interface again while it wrote.
    uint32_t LockRenewals() const { return fLockRenewals; }
    // The restart was sent but not answered, and may have reached the handheld (kRestartUnansweredText);
    // the run still counts as done: the flash and both control blocks are complete by then.
    bool RestartUnanswered() const { return fRestartUnanswered; }
    // The versions the run found and left, and which regions it wrote (after Execute; during it, what
    // is known so far). A region counts as begun from its first erase or write request on.
    const TUpdateRecord& Record() const { return fRecord; }
    // How long the last Execute took, in milliseconds.
    uint64_t ElapsedMilliseconds() const { return fElapsedMilliseconds; }

    // Progress callback (TSetProgressEvent shape without the sender): stores both values and has the
    // view update the bar.
    void SetProgress(int32_t Max, int32_t Position);

    // The text of the final failure page (empty while nothing failed): the first failure of the run,
    // the stop text, or the already-current text. Tests may preset a failure with SetErrorMessage (an
    // internal one; an empty text clears it).
    const std::string& ErrorMessage() const { return fErrorMessage; }
    void SetErrorMessage(const std::string& text);
    uint16_t NetworkAddress() const { return fNetworkAddress; }
    int32_t Position() const { return fPosition; }
    int32_t MaxProgress() const { return fMaxProgress; }

    // The failure text when memory runs out; a copy is allocated with the procedure so that it can be
    // shown when nothing more can be allocated.
    static constexpr const char* kReservedFaultText = kOutOfMemoryText;

private:
    void SetStatus(const std::string& text);
    void Run();
    void Steps(bool& flagsSet, uint32_t& savedFlags, bool& locked);
    void Pause(uint32_t milliseconds);
    // True once the stop request has been seen or the handheld has gone silent; the first time it sets
    // the failure text.
    bool StopRequested();
    // The run ends without further programming (stopped, or the handheld given up).
    bool Ended() const { return fStopped || fGaveUp || fLockLost; }
    // Sets an internal failure for the exception being handled unless one is set already (call only
    // inside a catch handler).
    void NoteUnexpectedFault() noexcept;
    // Sets the failure of the current step: its cause and its text. The caller keeps the rule that the
    // first failure of a run stays (only a cycle of the region programming clears its own).
    void Fail(TFailureCause cause, std::string text);
    void ClearFailure();
    // The cause of the station command or the handheld command that has just failed.
    TFailureCause StationCause() const;
    TFailureCause HandheldCause() const;
    // An erase or write request is about to go to the region being programmed: its record says it is
    // no longer as it was found.
    void NoteRegionBegun();
    // Before an erase or write request: the user interface stays locked for it. False (with the
    // failure set) when the lock could not be renewed and runs out too soon for the request.
    bool KeepLocked();
    uint64_t NowMs() const;

    IUpdateView& fView;
    std::unique_ptr<IHandheldCommands> fOwnCommands; // the TDevice adapter, when built on a TDevice
    IHandheldCommands& fDevice;
    uint16_t fNetworkAddress;
    TUpdateOptions fOptions;
    TUpdateContainers& fContainers;
    TSleepFunction fSleep;
    std::string fErrorMessage;
    bool fFailed = false;         // a failure (or the stop, or nothing to do) ends the run
    bool fAlreadyCurrent = false; // the failure set is the already-current verdict
    TUpdateStep fStep = TUpdateStep::None;
    TUpdateStep fFailedStep = TUpdateStep::None;
    TFailureCause fCause = TFailureCause::None;
    std::string fUpdateMessage;
    int32_t fPosition = 0;
    int32_t fMaxProgress = 0;
    std::string fReservedFaultText;
    const std::atomic<bool>* fStop = nullptr;
    bool fStopped = false;
    bool fGaveUp = false;
    bool fRestartUnanswered = false;
    TResumeJournal* fJournal = nullptr;
    // The control block of the region about to be programmed was complete when read: no journal of
    // it can be trusted.
    bool fRegionBlockComplete = false;
    uint32_t fSectorsSkipped = 0;
    TUpdateRecord fRecord;
    // The record of the region ProgramRegion is working on (null outside the update's own regions).
    TRegionRecord* fRegionRecord = nullptr;
    uint64_t fElapsedMilliseconds = 0;
    std::function<uint64_t()> fNowMs;
    std::optional<uint64_t> fLockedAtMs; // when the lock now running was requested (first try)
    uint32_t fLockRenewals = 0;
    bool fLockLost = false;         // the lock could not be renewed in time: nothing more is written
    TRunProgressMeter fRunProgress; // active once the run knows which regions it programs
};

} // namespace tandrel::update
