// Scripts and a fixture for TDevice tests on the scripted station (real transport, in-process device).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "device/VSM_ConfigCode.h"
#include "device/VSM_Wire.h"
#include "tests/device/ScriptedStation.h"

namespace tandrel::device::testing {

// Device-info data: mode, valid, versions and two texts (ASCII here), each with its zero unit.
Bytes DeviceInfoData(uint8_t mode, uint8_t valid, uint32_t boot, uint32_t firmware,
                     const std::string& manufacturer, const std::string& description);

// What a scripted radio peer answers: the phases the station sends back for one radio request.
struct TRadioAnswer {
    std::optional<Bytes> Ack;     // full acknowledgement data; default: address, header, 1
    std::optional<Bytes> Confirm; // confirmation data; default: 1
    std::optional<Bytes> Reply;   // reply data behind address and header; none: no reply
    bool SendAck = true;
    bool SendConfirm = true;
    std::optional<uint16_t> ReplyAddress; // default: the request's address
    std::optional<uint8_t> ReplyHeader;   // default: the request's header
};

// An answer with a reply of these data (default phases otherwise).
inline TRadioAnswer ReplyWith(Bytes data) {
    TRadioAnswer a;
    a.Reply = std::move(data);
    return a;
}
// An answer whose fields a function sets, starting from a reply of kind data.
inline TRadioAnswer Spoiled(Bytes data, const std::function<void(TRadioAnswer&)>& spoil) {
    TRadioAnswer a = ReplyWith(std::move(data));
    spoil(a);
    return a;
}

// The handheld's side: gets the handheld header and payload of a request, returns the phases.
using THandheldScript = std::function<TRadioAnswer(uint8_t header, std::span<const uint8_t> payload)>;

// A station script: device info in the given mode, radio requests to a handheld script, every
// other frame to `other` (if set).
TScriptedStation::TScript StationScript(uint8_t mode, THandheldScript handheld,
                                        TScriptedStation::TScript other = {});

// The frame's data bytes (behind length and header), cut to the length byte.
Bytes DataOf(const Bytes& frame);

class DeviceOnScriptedStation : public ::testing::Test {
protected:
    void SetUp() override;
    // Sets the station script and reads the identity (Update(true)) so the mode is known.
    void Serve(uint8_t mode, THandheldScript handheld = {}, TScriptedStation::TScript other = {});
    // Written frames whose header is h.
    std::vector<Bytes> WrittenWith(uint8_t h) const;

    TScriptedStation fStation;
    std::unique_ptr<TDevice> fDevice;
};

} // namespace tandrel::device::testing
