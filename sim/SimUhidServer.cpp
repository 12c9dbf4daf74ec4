#include "sim/SimUhidServer.h"

#include <cerrno>

#include "containers/Text.h"

namespace tandrel::sim {

namespace {

constexpr size_t kReportData = kSimReportLength - 1; // 64 bytes behind the report-ID byte

} // namespace

std::vector<uint8_t> StationReportDescriptor() {
    return {
        0x06, 0x00, 0xFF, // Usage Page (vendor defined 0xFF00)
        0x09, 0x01,       // Usage (1)
        0xA1, 0x01,       // Collection (Application)
        0x09, 0x02,       //   Usage (2)
        0x15, 0x00,       //   Logical Minimum (0)
        0x26, 0xFF, 0x00, //   Logical Maximum (255)
        0x75, 0x08,       //   Report Size (8)
        0x95, 0x40,       //   Report Count (64)
        0x81, 0x02,       //   Input (Data, Variable, Absolute)
        0x09, 0x03,       //   Usage (3)
        0x91, 0x02,       //   Output (Data, Variable, Absolute), same size and count
        0xC0,             // End Collection
    };
}

TUhidDeviceConfig StationUhidConfig(const TSimStation& station, const std::string& phys) {
    TUhidDeviceConfig c;
    // As the kernel names a USB HID device: manufacturer and product.
    const std::string manufacturer = containers::ToUtf8(station.Config().Manufacturer);
    const std::string product = containers::ToUtf8(station.Config().Description);
    c.Name = manufacturer.empty() ? product : product.empty() ? manufacturer : manufacturer + " " + product;
    c.Phys = phys;
    c.Uniq = std::to_string(station.SerialNumber());
    c.ReportDescriptor = StationReportDescriptor();
    return c;
}

std::unique_ptr<TSimUhidServer> TSimUhidServer::Create(TSimStation& station, int fd, TOptions options,
                                                       int* error) {
    std::unique_ptr<TSimUhidServer> server(new TSimUhidServer());
    server->fOptions = std::move(options);
    station.SetReenumerate(server->fOptions.Reenumerate);
    TSimUhidServer* self = server.get();
    server->fPump = std::make_unique<TSimPump>(
        station,
        [self](std::span<const uint8_t> report) {
            // The station's reports carry the report-ID byte first; the kernel wants the data only.
            if (report.size() == kSimReportLength && self->fDevice) {
                self->fDevice->SendInputReport(report.subspan(1));
            }
        },
        [self] {
            // The station has left the bus: its kernel device goes, and with it the hidraw node.
            if (self->fDevice) {
                self->fDevice->Unplug();
            }
            if (self->fOptions.Log) {
                self->fOptions.Log("station vanished: uhid device destroyed");
            }
            if (self->fOptions.OnVanish) {
                self->fOptions.OnVanish();
            }
        },
        [self] { self->Restart(); });
    server->fDevice = TUhidDevice::Create(
        fd, [self](std::span<const uint8_t> report) { self->Submit(report); },
        [self](bool open) {
            if (!open) {
                self->fPump->DropPending(); // nobody reads them any more
            }
            if (self->fOptions.Log) {
                self->fOptions.Log(open ? "host opened the device" : "host closed the device");
            }
        },
        [self] {
            if (self->fOptions.Log) {
                self->fOptions.Log("uhid closed by the kernel side");
            }
            if (self->fOptions.OnVanish) {
                self->fOptions.OnVanish();
            }
        });
    if (!server->fDevice) {
        if (error != nullptr) {
            *error = EBADF;
        }
        server->fPump->Stop();
        return nullptr;
    }
    const TUhidDeviceConfig config = server->fPump->WithStation(
        [&](TSimStation& s) { return StationUhidConfig(s, server->fOptions.Phys); });
    if (!server->fDevice->Plug(config, error)) {
        server->fPump->Stop();
        return nullptr;
    }
    return server;
}

void TSimUhidServer::Submit(std::span<const uint8_t> data) {
    // An unnumbered report: the leading report-ID byte 0, if the writer put one in, is not data.
    if (!data.empty() && data[0] == 0) {
        data = data.subspan(1);
    }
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

void TSimUhidServer::Restart() {
    const device::TDeviceMode mode = fPump->WithStation([](TSimStation& s) { return s.Mode(); });
    fDevice->Unplug();
    if (fOptions.Log) {
        fOptions.Log("station restarts: uhid device destroyed");
    }
    if (fOptions.OnRestart) {
        fOptions.OnRestart(false, mode);
    }
    if (!fPump->Pause(fOptions.RestartDelay)) {
        return; // stopped during the delay
    }
    int error = 0;
    const bool back = fPump->WithStation([&](TSimStation& s) {
        s.CompleteRestart();
        return fDevice->Plug(StationUhidConfig(s, fOptions.Phys), &error);
    });
    if (!back) {
        if (fOptions.Log) {
            fOptions.Log("station cannot come back: UHID_CREATE2 failed (errno " + std::to_string(error) +
                         ")");
        }
        if (fOptions.OnVanish) {
            fOptions.OnVanish();
        }
        return;
    }
    if (fOptions.Log) {
        fOptions.Log("station restarted: uhid device created");
    }
    if (fOptions.OnRestart) {
        fOptions.OnRestart(true, mode);
    }
}

TSimUhidServer::~TSimUhidServer() {
    if (fPump) {
        fPump->Stop();
    }
    fDevice.reset(); // destroys the kernel's device, closes the descriptor
}

} // namespace tandrel::sim
