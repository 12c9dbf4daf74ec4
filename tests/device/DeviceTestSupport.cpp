#include "tests/device/DeviceTestSupport.h"

#include <utility>

namespace tandrel::device::testing {

namespace w = wire;

Bytes DeviceInfoData(uint8_t mode, uint8_t valid, uint32_t boot, uint32_t firmware,
                     const std::string& manufacturer, const std::string& description) {
    // Ten fixed bytes: mode, valid, boot at 2 to 5, firmware at 6 to 9. The texts follow as
    // two-byte units, so "QRN" adds 51 00 52 00 4E 00 and the zero unit 00 00.
    Bytes d(10, 0);
    d[0] = mode;
    d[1] = valid;
    w::PutU32LE(d, 2, boot);
    w::PutU32LE(d, 6, firmware);
    for (const std::string* text : {&manufacturer, &description}) {
        for (char c : *text) {
            d.push_back(static_cast<uint8_t>(c));
            d.push_back(0);
        }
        d.push_back(0);
        d.push_back(0);
    }
    return d;
}

Bytes DataOf(const Bytes& frame) {
    if (frame.size() < 2 || frame[0] < 2) {
        return {};
    }
    // A 64-byte padded report with length byte 6 yields bytes 2 to 5. A length byte beyond the
    // frame is cut to the frame's size, and the check above keeps n at 2 or more, so the range
    // cannot run backwards.
    const size_t n = std::min<size_t>(frame[0], frame.size());
    return Bytes(frame.begin() + 2, frame.begin() + static_cast<std::ptrdiff_t>(n));
}

TScriptedStation::TScript StationScript(uint8_t mode, THandheldScript handheld,
                                        TScriptedStation::TScript other) {
    return [mode, handheld = std::move(handheld), other = std::move(other)](TScriptedStation& station,
                                                                            std::span<const uint8_t> frame) {
        const Bytes data = DataOf(Bytes(frame.begin(), frame.end()));
        const uint8_t header = frame.size() > 1 ? frame[1] : 0;
        if (header == w::kHdrDeviceInfo) {
            station.Queue(Frame(w::kHdrDeviceInfo, DeviceInfoData(mode, 1, 12, 140, "QRN", "Vostrum")));
            return;
        }
        if (header == w::kHdrRadioRequest && handheld && data.size() >= 3) {
            const uint16_t address = w::GetU16LE(data, 0);
            const uint8_t command = data[2];
            TRadioAnswer a = handheld(command, std::span<const uint8_t>(data).subspan(3));
            if (a.SendAck) {
                Bytes ack = a.Ack.value_or(Bytes{static_cast<uint8_t>(address & 0xFF),
                                                 static_cast<uint8_t>(address >> 8), command, 1});
                station.Queue(Frame(w::kHdrRadioAck, ack));
            }
            if (a.SendConfirm) {
                station.Queue(Frame(w::kHdrRadioConfirm, a.Confirm.value_or(Bytes{1})));
            }
            if (a.Reply) {
                const uint16_t from = a.ReplyAddress.value_or(address);
                Bytes reply{static_cast<uint8_t>(from & 0xFF), static_cast<uint8_t>(from >> 8),
                            a.ReplyHeader.value_or(command)};
                reply.insert(reply.end(), a.Reply->begin(), a.Reply->end());
                station.Queue(Frame(w::kHdrRadioReply, reply));
            }
            return;
        }
        if (other) {
            other(station, frame);
        }
    };
}

namespace {
constexpr uint32_t kMissingReplyMs = 40;
}

void DeviceOnScriptedStation::SetUp() {
    ASSERT_TRUE(fStation.Open());
    fDevice = std::make_unique<TDevice>(&fStation.USB(), nullptr);
    // Missing replies end after 40 ms instead of the commands' real time-outs.
    fDevice->SetReceiveTimeOutCap(kMissingReplyMs);
}

void DeviceOnScriptedStation::Serve(uint8_t mode, THandheldScript handheld, TScriptedStation::TScript other) {
    fStation.SetScript(StationScript(mode, std::move(handheld), std::move(other)));
    // The script always answers the station's own queries; their waits are not capped, so a loaded
    // host (wine in CI) cannot turn a slow answer into a wrong mode before the case begins.
    fDevice->SetReceiveTimeOutCap(0);
    fDevice->Update(true);
    fDevice->SetReceiveTimeOutCap(kMissingReplyMs);
    ASSERT_EQ(fDevice->Mode(), mode);
    // Drops the identity query, so a case finds its own first request at index 0.
    fStation.ClearWritten();
}

std::vector<Bytes> DeviceOnScriptedStation::WrittenWith(uint8_t h) const {
    std::vector<Bytes> out;
    for (const Bytes& f : fStation.Written()) {
        if (f.size() > 1 && f[1] == h) {
            out.push_back(f);
        }
    }
    return out;
}

} // namespace tandrel::device::testing
