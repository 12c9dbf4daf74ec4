// The station's own flash through its bootloader: flash, verify, erase, start, reset and read, each as
// a procedure over an open TStation that reports through an IStationView and ends with an outcome.
//
// The firmware-valid flag is what the station starts by, so the procedures keep one rule: the flag is
// cleared before the first erase or write, whatever mode the station started in, and it becomes
// valid again only through a finish after a whole image was written and read back (or, for a flash
// that nothing changed, the finish that restores it). Getting into the bootloader clears the flag
// too; an untouched firmware is therefore noted (UntouchedNote.h) and made valid again before the
// procedure ends, or by a later start.
//
// Flash takes a station that runs its firmware into the bootloader itself (a reset with the clear
// marker; the station leaves the bus and comes back), checks that the image fits the sector map
// before anything is erased, erases what the image does not use, writes it, reads it back (the unused
// sectors as erased), finishes and starts the new firmware and waits for the station once more. A stop
// at any step leaves the station in the safest state reachable from there, and the view is told which.
// What the face reads from a file it hands over as an image loader, so that a file that cannot become
// an image is refused before the station is changed.
//
// Threads: run a procedure on the thread that opened the station.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/BuildFirmware.h"
#include "device/VSM_ConfigCode.h"
#include "station/Station.h"
#include "station/StationDiagnosis.h"
#include "station/StationView.h"
#include "station/StopRequest.h"

namespace tandrel::station {

// How a procedure ended.
enum class TStationOutcome {
    Done,
    Failed,   // the station, the image or the procedure failed (the view has said why)
    Stopped,  // the stop request came (the view has said in which state the station is)
    Declined, // the view's Confirm said no; the station is as it was
};

// Builds the image of the face's HEX input for the window [base, base + size) of the station; false
// with Error set (German) when it cannot. Statistics as the image builder fills them.
using TImageLoader = std::function<bool(uint32_t base, uint32_t size, device::TFlashImage& image,
                                        device::TBuildStatistics& statistics, std::string& Error)>;

// A reset or started station is back on the bus within this time, or it is reported missing.
inline constexpr int kRestartTimeoutMs = 10000;

// No station's application lies below this address (its bootloader does); an image with data below
// it is not a station's firmware (the handheld's starts at 0).
inline constexpr uint32_t kLowestStationApplicationAddress = 0x2000;

// Checks a HEX file's statistics before any station is touched: false with Error set when it has data
// below kLowestStationApplicationAddress.
bool CheckStationImage(const std::string& file, const device::TBuildStatistics& statistics,
                       std::string& Error);

struct TFlashRequest {
    std::string File; // names the image in questions and messages
    TImageLoader LoadImage;
    bool NoVerify = false;
};

// The steps of a flash in their order: getting into the bootloader (the reset from the firmware, the
// flag cleared), the image checked against the map, the unused sectors erased, the image written, read
// back, finished (marked valid) and started.
enum class TFlashStep : uint8_t { Bootloader, Image, Erase, Write, Verify, Finish, Start };

// The step as a stable key: "bootloader", "image", "erase", "write", "verify", "finish", "start".
const char* FlashStepKey(TFlashStep step);
// Why a flash ended as it did, as a stable key for scripts: null when it was done, "declined",
// "stopped", "image_refused", or the step that failed ("bootloader_failed", "erase_failed",
// "write_failed", "verify_failed", "finish_failed", "start_failed").
const char* FlashCauseKey(TStationOutcome outcome, TFlashStep step);

// What a flash did, for the face's summary (valid when Summary is set: the new firmware was started).
struct TFlashReport {
    TFlashStep Step = TFlashStep::Bootloader; // the step the flash ended in (always set)
    bool Summary = false;
    uint32_t ImageSize = 0;
    uint32_t DataBytes = 0; // bytes written: every byte of the image that is not 0xFF
    uint64_t FileBytes = 0; // data bytes of the file; those of 0xFF are left to the erased flash
    bool Verified = false;
    uint32_t PreviousVersion = 0;
};

struct TVerifyReport {
    uint32_t DataBytes = 0;
    bool Equal = false;
    bool Differs = false;    // the station's flash holds other bytes (not merely a failed read)
    bool ImageBuilt = false; // the comparison ran (otherwise the image was refused)
    std::string Error;       // the device's text when not equal
};

// What start and reset leave for the face to show: the identity after the command.
struct TRestartReport {
    bool ShowIdentity = false;
    bool Restarted = false; // the station was restarted (start: not when it ran already)
};

class TStationProcedures {
public:
    TStationProcedures(TStation& aStation, IStationView& aView, const TStopRequest& aStop);

    TStationOutcome Flash(const TFlashRequest& request, TFlashReport& report);
    TStationOutcome Verify(const TImageLoader& load, TVerifyReport& report);
    // Erases every erasable flash sector that is not erased (the firmware-valid flag cleared first);
    // erased: how many were asked to be.
    TStationOutcome Erase(size_t& erased);
    // Starts the firmware; one marked invalid only when the tool knows it untouched (asking first).
    TStationOutcome Start(TRestartReport& report);
    TStationOutcome Reset(bool clearFirmware, TRestartReport& report);
    TStationOutcome Read(uint32_t address, uint32_t count, std::vector<uint8_t>& data);
    // Runs read with the station in its bootloader: a station running its firmware is taken there
    // (asking first) and its untouched firmware started again afterwards, also when read fails or a
    // stop comes. what names the reading for messages ("Die Sektorliste").
    TStationOutcome InBootloader(const std::string& what, const std::function<TStationOutcome()>& read);

private:
    bool RequireMode(device::TDeviceMode mode, const std::string& what);
    void Failure(const std::string& error, const std::string& fallback);
    bool AwaitRestart();
    // fileBytes, when given: the data bytes the file holds (0xFF bytes too, which are not written).
    bool BuildImage(const TImageLoader& load, device::TFlashImage& image, uint32_t& dataBytes,
                    uint64_t* fileBytes = nullptr);
    // Resets with the clear marker and waits for the station's bootloader; with keepWayBack the
    // untouched firmware is noted first. False with the view told why and in which state.
    bool ClearValid(bool keepWayBack);
    // Brings an untouched station back to where it was after the flag was cleared: finish, and start
    // when it ran its firmware. Says which state it ends in, behind lead.
    void RestoreUntouched(const std::string& lead);
    // The state after an erase or write: the flash is changed and the flag is clear.
    void ReportChanged(const std::string& lead);
    // Forgets the way back: an erase or write comes.
    void ForgetWayBack();
    // Erases the erasable flash sectors the image does not use; false with the view told why.
    bool EraseUnused(const device::TFlashImage& image);
    // Reads back the image and the unused erasable flash sectors as erased; Error on a difference or a
    // failed read, Differs when the flash was read and holds other bytes.
    bool VerifyImage(const device::TFlashImage& image, const std::string& phase, std::string& Error,
                     bool& Differs);
    std::string EEPromNote(const device::TFlashImage& image);
    TStationOutcome Stopped(const std::string& what);
    // A read or check ended by the stop request: said so, unless the round trip through the bootloader
    // says it when it has started the station again.
    TStationOutcome ReadingStopped(const std::string& when);

    TStation& fStation;
    IStationView& fView;
    TStopRequest fStop;
    bool fWasRunning = false; // the station ran its firmware when the procedure began
    bool fCleared = false;    // this procedure cleared the flag of an untouched firmware
};

// The station's map as a range of addresses ("0x00002000 bis 0x000103FF").
std::string MapRange(const device::TDevice& device);

// "0x" and eight upper-case hexadecimal digits (more when the value needs them).
std::string HexAddress(uint64_t value);

} // namespace tandrel::station
