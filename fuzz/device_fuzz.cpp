// fuzz_device: arbitrary input reports from a hostile station into TDevice.
//
// Input: byte 0 chooses the order of the operations, then reports as [n][n bytes] (n = 0..255, the
// bytes as the transport delivers them, report-ID byte already removed). The station below is an
// in-process transport whose Read hands out these reports in order and which counts as disconnected
// once they are used up, so every further exchange fails at once. Every operation of the device layer
// that parses station data runs on them: the three transfers, device info and sector scan, station
// download and verify over the scanned map, network children and the configuration records, the
// handheld commands and the legacy X-Bus answers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "device/VSM_ConfigCode.h"
#include "device/VSM_Wire.h"
#include "usb/USB.h"

namespace {

using namespace tandrel;

class TFuzzStation final : public usb::TUSB {
public:
    TFuzzStation() : usb::TUSB(Options()) {
        EndPointList().Add(usb::TEndPoint::CreateDirect(*this, 0x81, usb::tmInterrupt, 65));
        EndPointList().Add(usb::TEndPoint::CreateDirect(*this, 0x01, usb::tmInterrupt, 65));
    }
    ~TFuzzStation() override { EndPointList().DestroyAll(); }

    void Load(const uint8_t* data, size_t size) {
        fReports.clear();
        size_t at = 0;
        while (at < size) {
            const size_t n = data[at++];
            const size_t take = std::min(n, size - at);
            fReports.emplace_back(data + at, data + at + take);
            at += take;
        }
        SetDeviceName("fuzz#vid_16d0&pid_04d3#station");
    }

    bool Open(const std::string&) override { return Connected(); }
    std::string ManufacturerStr() const override { return {}; }
    std::string ProductStr() const override { return {}; }
    std::string SerialNumberStr() const override { return {}; }

    bool Write(uint8_t, const void* Buffer, uint16_t DataSize, bool) override {
        if (!Connected() || Buffer == nullptr || DataSize > 64) {
            return false;
        }
        std::memcpy(fLastWrite, Buffer, DataSize); // the frame must be readable in full
        return true;
    }
    bool Read(uint8_t, void* Buffer, uint16_t MaxReadBufferSize, uint16_t& DataSize, uint32_t) override {
        if (fReports.empty()) {
            SetDeviceName(""); // used up: the station is gone
            return false;
        }
        const std::vector<uint8_t>& r = fReports.front();
        DataSize = static_cast<uint16_t>(std::min<size_t>(r.size(), MaxReadBufferSize));
        if (DataSize > 0) {
            std::memcpy(Buffer, r.data(), DataSize);
        }
        fReports.pop_front();
        return true;
    }

protected:
    std::shared_ptr<usb::IHidConnection> OpenPipe(uint8_t, usb::TDirection, usb::TTransferMode) override {
        return nullptr; // the endpoint threads idle; data moves through Read and Write above
    }
    bool IsOpenDevice(const std::string&) const override { return false; }

private:
    static usb::TUsbOptions Options() {
        usb::TUsbOptions o;
        o.UseHidraw = false;
        o.UseVirtualBus = false;
        return o;
    }
    std::deque<std::vector<uint8_t>> fReports;
    uint8_t fLastWrite[64];
};

TFuzzStation& Station() {
    static TFuzzStation* station = new TFuzzStation(); // lives for the process, threads idle
    return *station;
}

void Run(device::TDevice& d, int step) {
    uint8_t buffer[128];
    uint16_t n = 0;
    std::string error;
    switch (step) {
    case 0:
        d.TransferEx(0x10, 0x10, buffer, 8, buffer, 3, &n, 10);
        d.TransferEx(0, 0x22, nullptr, 0, buffer, 64, &n, 10);
        break;
    case 1:
        d.TransferWireless(0x1234, 0xF5, buffer, 5, buffer, 7, &n, 10);
        d.TransferWireless(0x1234, 0xF4, buffer, 59, nullptr, 0, nullptr, 10);
        break;
    case 2: {
        d.Update(false);
        (void)d.GetTotalSize();
        (void)d.GetFlashStart();
        (void)d.FindSector(0x2000);
        // An image of at most 64 KiB, whatever the map claims: positions beyond count as erased.
        std::vector<uint8_t> image(std::min<uint32_t>(d.GetTotalSize(), 0x10000), 0x5A);
        if (!image.empty()) {
            image[image.size() / 2] = 0xFF;
            d.VerifyEx(image, error);
            d.DownloadEx(image, error);
        }
        if (d.Count() > 0) {
            d.Items(0)->Erase(error);
        }
        d.Erase(error);
        d.Start(error);
        d.Reset(true, error);
        break;
    }
    case 3: {
        d.Update(true);
        device::TNetworkChildren children;
        const bool listed = d.VSM_GetNetworkChildren(children);
        // Whatever the reply said, the record never counts more entries than it holds.
        if (children.Count > 16 || (!listed && children.Count != 0)) {
            __builtin_trap();
        }
        for (int i = 0; i < children.Count; ++i) {
            buffer[i % sizeof buffer] = static_cast<uint8_t>(children.NetworkAddress[i]);
        }
        uint32_t flags = 0;
        d.VSM_GetAutoInformFlags(flags);
        device::TWirelessModuleVersion module;
        d.VSM_GetWirelessModuleVersion(module);
        device::TSystemStateData state;
        d.VSM_GetSystemState(state);
        break;
    }
    case 4: {
        device::TFlashInfo info;
        d.TDLBL_GetInfo(10, info);
        d.TDLBL_GetData(10, 0, buffer, 100);
        std::vector<uint8_t> sector(4096, 0xFF);
        uint8_t page = 0;
        d.TDLBL_VerifySector(10, 0, sector.data(), page);
        d.TDLBL_PutData(10, 0x1F0, sector.data(), 53, true);
        bool empty = false;
        d.TDLBL_SectorEmpty(10, 0, empty);
        d.TDL_TestReadEEProm(10, 0, buffer, 100);
        d.TDL_TestWriteEEProm(10, 0, sector.data(), 60);
        device::TTestVersion version;
        d.TDL_TestVersion(10, version);
        d.TDLBL_ResetCPU(10, false);
        break;
    }
    case 5: {
        uint8_t v = 0, sub = 0;
        uint16_t sw = 0;
        d.PLU_GetVersionInfo(v, sub, sw);
        std::vector<uint8_t> block(128, 0);
        d.PLU_WriteBlock(1, block.data());
        d.PLU_SendArray({0xDF}, buffer, 4); // header claims 15 data bytes that the array lacks
        d.PLU_SendBuffer(buffer, buffer, 2);
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The device-info parser on the raw bytes as well.
    device::TDeviceInfo info;
    device::ParseDeviceInfo(std::span<const uint8_t>(data + 1, size - 1), info);

    TFuzzStation& station = Station();
    station.Load(data + 1, size - 1);
    device::TDevice device(&station, nullptr);
    device.SetReceiveTimeOutCap(5);
    const int first = data[0] % 6;
    for (int i = 0; i < 6; ++i) {
        Run(device, (first + i) % 6);
    }
    return 0;
}
