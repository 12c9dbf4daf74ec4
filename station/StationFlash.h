// The station's own flash through its bootloader: flash, verify, erase, start, reset and read, each as
// a procedure over an open TStation that reports through an IStationView and ends with an outcome.
//
// Flash takes a station that runs its firmware into the bootloader itself (a reset with the clear
// marker; the station leaves the bus and comes back), checks that the image fits the sector map
// before anything is erased, writes it, reads it back, finishes and starts the new firmware and waits
// for the station once more. What the face reads from a file it hands over as an image loader, so
// that a file that cannot become an image is refused before the station is changed.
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
#include "station/StationView.h"
#include "station/StopRequest.h"

namespace tandrel::station {

// How a procedure ended.
enum class TStationOutcome {
    Done,
    Failed,   // the station, the image or the procedure failed (the view has said why)
    Stopped,  // the stop request came (the view has said in which state the station is)
    Declined, // the view's Confirm said no; nothing was changed
};

// Builds the image of the face's HEX input for the window [base, base + size) of the station; false
// with Error set (German) when it cannot.
using TImageLoader =
    std::function<bool(uint32_t base, uint32_t size, device::TFlashImage& image, std::string& Error)>;

// A reset or started station is back on the bus within this time, or it is reported missing.
inline constexpr int kRestartTimeoutMs = 10000;

struct TFlashRequest {
    std::string File; // names the image in questions and messages
    TImageLoader LoadImage;
    bool NoVerify = false;
};

// What a flash did, for the face's summary (valid when Summary is set: the new firmware was started).
struct TFlashReport {
    bool Summary = false;
    uint32_t ImageSize = 0;
    uint32_t DataBytes = 0;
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
    // Erases every erasable flash sector that is not erased; erased: how many were asked to be.
    TStationOutcome Erase(size_t& erased);
    TStationOutcome Start(TRestartReport& report);
    TStationOutcome Reset(bool clearFirmware, TRestartReport& report);
    TStationOutcome Read(uint32_t address, uint32_t count, std::vector<uint8_t>& data);

private:
    bool RequireMode(device::TDeviceMode mode, const std::string& what);
    void Failure(const std::string& error, const std::string& fallback);
    bool AwaitRestart();
    TStationOutcome RestartFailed() const;
    TStationOutcome Stopped(const std::string& what);
    bool BuildImage(const TImageLoader& load, device::TFlashImage& image, uint32_t& dataBytes);

    TStation& fStation;
    IStationView& fView;
    TStopRequest fStop;
};

// Why a command that needs mode cannot run on the station now, with a hint how to get there; empty
// when the station runs in mode. what names the command for the message.
std::string ModeRefusal(TStation& station, device::TDeviceMode mode, const std::string& what);

// The station's map as a range of addresses ("0x00002000 bis 0x000103FF").
std::string MapRange(const device::TDevice& device);

// "0x" and eight upper-case hexadecimal digits (more when the value needs them).
std::string HexAddress(uint64_t value);

} // namespace tandrel::station
