#include "sim/SimGadgetServer.h"

#include "containers/Text.h"
#include "sim/SimUhidServer.h"

namespace tandrel::sim {

namespace {

constexpr size_t kReportData = kSimReportLength - 1; // 64 bytes behind the report-ID byte
// How long an input report may wait for the host to poll for it. The host polls while one of its
// programs has the node open; a report for nobody is dropped after this, as a station's would be
// overwritten by its next.
constexpr int kSendLimitMs = 1000;
// Between the host's taking of the last answer and the station's leaving the bus. The host drops an
// input report that completes while it is already tearing the device down (hid_input_report gives up
// when the driver's input lock is taken), so a device that vanished within the same millisecond would
// lose its answer there; the station's own restart takes longer than that.
constexpr std::chrono::milliseconds kLeaveDelay{20};

} // namespace

TUsbGadgetConfig StationGadgetConfig(const TSimStation& station) {
    TUsbGadgetConfig c;
    c.Manufacturer = containers::ToUtf8(station.Config().Manufacturer);
    c.Product = containers::ToUtf8(station.Config().Description);
    c.SerialNumber = std::to_string(station.SerialNumber());
    c.ReportDescriptor = StationReportDescriptor();
    c.ReportLength = static_cast<uint16_t>(kReportData); // unnumbered: 64 bytes on the wire
    return c;
}

std::unique_ptr<TSimGadgetServer> TSimGadgetServer::Create(TSimStation& station, TOptions options,
                                                           TGadgetError& error, std::string& message) {
    std::unique_ptr<TSimGadgetServer> server(new TSimGadgetServer());
    server->fOptions = std::move(options);
    station.SetReenumerate(server->fOptions.Reenumerate);
    TSimGadgetServer* self = server.get();
    server->fPump = std::make_unique<TSimPump>(
        station, [self](std::span<const uint8_t> report) { self->Send(report); }, [self] { self->Vanish(); },
        [self] { self->Restart(); });
    TUsbGadgetConfig config =
        server->fPump->WithStation([](TSimStation& s) { return StationGadgetConfig(s); });
    config.Udc = server->fOptions.Udc;
    config.ConfigfsRoot = server->fOptions.ConfigfsRoot;
    config.StopTakingAfter = server->fOptions.StopTakingAfter;
    server->fGadget = TUsbGadget::Create(
        config, [self](std::span<const uint8_t> report) { self->Submit(report); }, error, message);
    if (!server->fGadget) {
        server->fPump->Stop();
        return nullptr;
    }
    server->fLive = server->fGadget.get();
    return server;
}

void TSimGadgetServer::Submit(std::span<const uint8_t> data) {
    // usbhid sends an unnumbered report without its report-ID byte: 64 data bytes.
    if (data.size() > kReportData) {
        if (fOptions.Log) {
            fOptions.Log("output report of " + std::to_string(data.size()) + " bytes ignored");
        }
        return;
    }
    Report report(kSimReportLength, 0);
    std::copy(data.begin(), data.end(), report.begin() + 1);
    fPump->Submit(report);
}

void TSimGadgetServer::Send(std::span<const uint8_t> report) {
    // The station's reports carry the report-ID byte first; on the wire an unnumbered report has none.
    TUsbGadget* gadget = fLive.load();
    if (report.size() != kSimReportLength || gadget == nullptr) {
        return;
    }
    if (!gadget->SendInputReport(report.subspan(1), kSendLimitMs) && fOptions.Log) {
        fOptions.Log("input report dropped: the host did not take it");
    }
}

void TSimGadgetServer::Restart() {
    TUsbGadget* gadget = fLive.load();
    if (gadget == nullptr) {
        fPump->WithStation([](TSimStation& s) { s.CompleteRestart(); });
        return; // a restart before Create finished: in place
    }
    const device::TDeviceMode mode = fPump->WithStation([](TSimStation& s) { return s.Mode(); });
    // The answer to the reset or start first reaches the host, then the station leaves the bus.
    gadget->WaitSent(kSendLimitMs);
    if (!fPump->Pause(kLeaveDelay)) {
        return; // stopped
    }
    gadget->Unbind();
    if (fOptions.Log) {
        fOptions.Log("station restarts: gadget unbound from " + gadget->Udc());
    }
    if (fOptions.OnRestart) {
        fOptions.OnRestart(false, mode);
    }
    if (!fPump->Pause(fOptions.RestartDelay)) {
        return; // stopped during the delay
    }
    std::string message;
    const bool back = fPump->WithStation([&](TSimStation& s) {
        s.CompleteRestart();
        return gadget->Bind(&message);
    });
    if (!back) {
        if (fOptions.Log) {
            fOptions.Log("station cannot come back: " + message);
        }
        if (fOptions.OnVanish) {
            fOptions.OnVanish();
        }
        return;
    }
    if (fOptions.Log) {
        fOptions.Log("station restarted: gadget bound to " + gadget->Udc());
    }
    if (fOptions.OnRestart) {
        fOptions.OnRestart(true, mode);
    }
}

void TSimGadgetServer::Vanish() {
    if (TUsbGadget* gadget = fLive.load()) {
        gadget->WaitSent(kSendLimitMs);
        fPump->Pause(kLeaveDelay);
        gadget->Unbind();
    }
    if (fOptions.Log) {
        fOptions.Log("station vanished: gadget unbound");
    }
    if (fOptions.OnVanish) {
        fOptions.OnVanish();
    }
}

TSimGadgetServer::~TSimGadgetServer() {
    if (fPump) {
        fPump->Stop();
    }
    fLive = nullptr;
    fGadget.reset(); // unbinds: for the host the station is unplugged
}

} // namespace tandrel::sim
