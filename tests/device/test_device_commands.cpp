// Byte layouts and reply checks of the command families on the scripted station: handheld bootloader
// and test commands, station configuration with its mode check, and the legacy X-Bus frames.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "tests/device/DeviceTestSupport.h"

namespace tandrel::device::testing {
namespace {

namespace w = wire;

// The handheld request (header + payload) of radio request i.
struct HandheldRequest {
    uint16_t Address;
    uint8_t Header;
    Bytes Payload;
};

class DeviceCommands : public DeviceOnScriptedStation {
protected:
    std::vector<HandheldRequest> RadioRequests() const {
        std::vector<HandheldRequest> out;
        for (const Bytes& f : WrittenWith(w::kHdrRadioRequest)) {
            const Bytes d = DataOf(f);
            out.push_back({w::GetU16LE(d, 0), d[2], Bytes(d.begin() + 3, d.end())});
        }
        return out;
    }
    // A handheld that answers every command with the given data.
    void Answer(const Bytes& reply) {
        Serve(dmProgram, [reply](uint8_t, std::span<const uint8_t>) { return ReplyWith(reply); });
    }
    // A handheld that echoes the payload of every command (as the echo commands expect).
    void Echo() {
        Serve(dmProgram,
              [](uint8_t, std::span<const uint8_t> p) { return ReplyWith(Bytes(p.begin(), p.end())); });
    }
};

// ---- Bootloader commands ----------------------------------------------------------------------

struct PutDataCase {
    uint32_t Adress;
    uint16_t DataSize;
    int Written;
};

TEST_F(DeviceCommands, PutDataCutsAt53AndAtThePageBoundary) {
    Echo();
    uint8_t data[300];
    std::iota(std::begin(data), std::end(data), 0);
    // 0x1F0 + 53 would reach 0x225, so the write stops at 0x200 after 16 bytes. At 0x100 the page
    // has room for 256, and the limit of 53 applies. 0x1CB + 53 is exactly 0x200, and 0x2FF leaves
    // a single byte. A full piece fills a 64-byte frame: 2 + 3 + 6 + 53.
    const PutDataCase cases[] = {
        {0x1F0, 53, 16}, // up to 0x200
        {0x100, 300, 53},
        {0x1CB, 53, 53}, // ends exactly on the boundary: stays whole
        {0x2FF, 10, 1},
    };
    for (const PutDataCase& c : cases) {
        // Echo is set once for the whole loop, so the frames of the previous case are dropped here
        // to keep the count below at one.
        fStation.ClearWritten();
        EXPECT_EQ(fDevice->TDLBL_PutData(7, c.Adress, data, c.DataSize, false), c.Written) << c.Adress;
        const auto requests = RadioRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Header, w::kTDLBL_PutData);
        // Expected payload: four address bytes with the low byte first, the count after cutting,
        // mode 0 for a write without Verify, then just the bytes that fit.
        Bytes expected(6);
        w::PutU32LE(expected, 0, c.Adress);
        expected[4] = static_cast<uint8_t>(c.Written);
        expected[5] = 0;
        expected.insert(expected.end(), data, data + c.Written);
        EXPECT_EQ(requests[0].Payload, expected) << c.Adress;
    }
}

TEST_F(DeviceCommands, PutDataAt0x1F0Writes16OnTheWire) {
    Echo();
    uint8_t data[53];
    std::fill(std::begin(data), std::end(data), 0x5A);
    ASSERT_EQ(fDevice->TDLBL_PutData(0x0A0B, 0x1F0, data, 53, false), 16);
    // This is the padded report, so the comparison takes its first 13 bytes: the eleven before the
    // data and two data bytes.
    const Bytes f = WrittenWith(w::kHdrRadioRequest).at(0);
    // length 2 + 3 + 6 + 16, radio header, address 0B 0A, F4, address F0 01 00 00, count 10, mode 0
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 13),
              (Bytes{27, 3, 0x0B, 0x0A, 0xF4, 0xF0, 0x01, 0x00, 0x00, 0x10, 0x00, 0x5A, 0x5A}));
}

TEST_F(DeviceCommands, PutDataSizeZeroMakesNoExchange) {
    Echo();
    uint8_t data[1] = {};
    // Size 0 is reported as -1 here, whereas TDLBL_GetData and TDL_TestWriteEEProm accept it and
    // return 0.
    EXPECT_EQ(fDevice->TDLBL_PutData(7, 0, data, 0, false), -1);
    EXPECT_TRUE(RadioRequests().empty());
}

TEST_F(DeviceCommands, PutDataWithVerifyNeedsTheFullEcho) {
    uint8_t data[20];
    std::iota(std::begin(data), std::end(data), 1);
    struct Case {
        const char* Name;
        std::function<void(Bytes&)> Spoil;
        int Result;
    } cases[] = {
        {"good", [](Bytes&) {}, 20},
        {"one data byte differs", [](Bytes& r) { r[10] ^= 1; }, -1},
        {"other address", [](Bytes& r) { r[0] ^= 1; }, -1},
        {"mode 0", [](Bytes& r) { r[5] = 0; }, -1},
        {"other count", [](Bytes& r) { r[4] = 19; }, -1},
        {"one byte short", [](Bytes& r) { r.pop_back(); }, -1},
        {"one byte more", [](Bytes& r) { r.push_back(0); }, -1},
        {"five bytes only", [](Bytes& r) { r.resize(5); }, -1},
    };
    for (const Case& c : cases) {
        // The script refers to c, so cases must stay alive for as long as the script can be
        // called. Each round replaces the script before the next request goes out.
        Serve(dmProgram, [&c](uint8_t, std::span<const uint8_t> p) {
            Bytes r(p.begin(), p.end());
            c.Spoil(r);
            return ReplyWith(r);
        });
        EXPECT_EQ(fDevice->TDLBL_PutData(7, 0x40, data, 20, true), c.Result) << c.Name;
        EXPECT_EQ(RadioRequests().at(0).Payload[5], 2) << c.Name; // mode 2 with Verify
    }
}

TEST_F(DeviceCommands, GetDataAsksAtMost54AndNeedsExactSize) {
    struct Case {
        const char* Name;
        uint16_t DataSize;
        int ReplyExtra; // reply data bytes relative to count + 5
        uint8_t CountByte;
        int Result;
    } cases[] = {
        {"more than a reply carries", 100, 0, 54, 54},
        {"exact", 8, 0, 8, 8},
        {"reply one byte short", 8, -1, 8, -1},
        {"reply one byte long", 8, 1, 8, -1},
        {"fewer than asked", 8, 0, 3, 3},           // the handheld may deliver fewer than asked
        {"count beyond the request", 8, 0, 200, 8}, // never more than asked
        {"nothing asked", 0, 0, 0, 0},              // a valid exchange that reads nothing
    };
    for (const Case& c : cases) {
        Serve(dmProgram, [&c](uint8_t, std::span<const uint8_t> p) {
            const size_t count = p[4];
            Bytes r(4, 0xCC); // not examined
            r.push_back(c.CountByte);
            for (size_t i = 0; i < count; ++i) {
                r.push_back(static_cast<uint8_t>(0x80 + i));
            }
            const int size = static_cast<int>(count) + 5 + c.ReplyExtra;
            r.resize(static_cast<size_t>(size));
            return ReplyWith(r);
        });
        uint8_t out[64];
        std::fill(std::begin(out), std::end(out), 0xEE);
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(fDevice->TDLBL_GetData(7, 0x1000, out, c.DataSize), c.Result);
        const Bytes p = RadioRequests().at(0).Payload;
        EXPECT_EQ(p, (Bytes{0x00, 0x10, 0x00, 0x00, static_cast<uint8_t>(std::min<int>(c.DataSize, 54))}));
        if (c.Result > 0) {
            EXPECT_EQ(out[0], 0x80);
            EXPECT_EQ(out[c.Result - 1], 0x80 + c.Result - 1);
            EXPECT_EQ(out[c.Result], 0xEE);
        } else {
            EXPECT_EQ(out[0], 0xEE); // written only on success
        }
    }
}

TEST_F(DeviceCommands, VerifySectorSendsPageChecksums) {
    // The reply is the echoed sector address followed by the number of the page in error, which is
    // 3 here whatever checksums were sent.
    Serve(dmProgram, [](uint8_t, std::span<const uint8_t> p) {
        Bytes r(p.begin(), p.begin() + 4);
        r.push_back(3);
        return ReplyWith(r);
    });
    std::vector<uint8_t> sector(4096, 0xFF);
    sector[256] = 0x01; // page 1: X = 0x55 ^ 0xFF^...; one byte changed from FF to 01
    uint8_t errorPage = 0;
    ASSERT_TRUE(fDevice->TDLBL_VerifySector(7, 0x3000, sector.data(), errorPage));
    EXPECT_EQ(errorPage, 3);
    const Bytes p = RadioRequests().at(0).Payload;
    // Four address bytes, then 16 XOR values, then 16 sums, one of each per 256-byte page. The
    // values for page i are therefore at 4 + i and 20 + i.
    ASSERT_EQ(p.size(), 36u);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 4), (Bytes{0x00, 0x30, 0x00, 0x00}));
    for (size_t i = 0; i < 16; ++i) {
        // All-FF pages: 256 x FF cancel under XOR, and 256 x FF = 0xFF00 adds nothing modulo 256.
        const uint8_t x = i == 1 ? static_cast<uint8_t>(0x55 ^ 0xFF ^ 0x01) : 0x55;
        // For page 1 the sum is AA + 01 - FF = AC modulo 256, and the XOR value above is 55 ^ FF ^
        // 01 = AB.
        const uint8_t s = i == 1 ? static_cast<uint8_t>(0xAA + 0x01 - 0xFF) : 0xAA;
        EXPECT_EQ(p[4 + i], x) << i;
        EXPECT_EQ(p[20 + i], s) << i;
    }
}

TEST_F(DeviceCommands, VerifySectorFailuresLeaveErrorPage255) {
    std::vector<uint8_t> sector(4096, 0);
    for (const Bytes& reply : {Bytes{0x00, 0x30, 0x00, 0x00}, Bytes{0x00, 0x31, 0x00, 0x00, 2}}) {
        Answer(reply);
        uint8_t errorPage = 0;
        EXPECT_FALSE(fDevice->TDLBL_VerifySector(7, 0x3000, sector.data(), errorPage));
        EXPECT_EQ(errorPage, 255);
    }
}

TEST_F(DeviceCommands, SectorEmptyAndEraseCheckTheEchoedAddress) {
    struct Case {
        Bytes Reply;
        bool Result;
        bool Empty;
    } empties[] = {
        {{0x00, 0x20, 0x00, 0x00, 1}, true, true},
        {{0x00, 0x20, 0x00, 0x00, 2}, true, false}, // the exchange worked; not empty
        {{0x00, 0x20, 0x00, 0x00, 1, 9}, true, true},
        {{0x00, 0x21, 0x00, 0x00, 1}, false, false},
        {{0x00, 0x20, 0x00, 0x00}, false, false},
    };
    for (const Case& c : empties) {
        Answer(c.Reply);
        // Preset to true so that the failing cases show the flag being cleared and not just left
        // alone.
        bool empty = true;
        EXPECT_EQ(fDevice->TDLBL_SectorEmpty(7, 0x2000, empty), c.Result);
        EXPECT_EQ(empty, c.Empty);
        EXPECT_EQ(RadioRequests().at(0).Payload, (Bytes{0x00, 0x20, 0x00, 0x00}));
    }
    Answer({0x00, 0x20, 0x00, 0x00});
    EXPECT_TRUE(fDevice->TDLBL_EraseSector(7, 0x2000));
    EXPECT_EQ(RadioRequests().at(0).Header, w::kTDLBL_EraseSector);
    Answer({0x00, 0x20, 0x00});
    // Three bytes are too few to compare the address. The next reply is long enough but names
    // 0x1000 instead of 0x2000.
    EXPECT_FALSE(fDevice->TDLBL_EraseSector(7, 0x2000));
    Answer({0x00, 0x10, 0x00, 0x00});
    EXPECT_FALSE(fDevice->TDLBL_EraseSector(7, 0x2000));
}

TEST_F(DeviceCommands, RecordRepliesAreMinimumSizes) {
    Bytes twelve(12);
    // Counting bytes reveal field positions: TotalSize reads 01 to 04, ResourceOffset reads 05 to
    // 08, and Valid is the ninth byte, 9.
    std::iota(twelve.begin(), twelve.end(), 1);
    Answer(twelve);
    TFlashInfo info{};
    ASSERT_TRUE(fDevice->TDLBL_GetInfo(7, info));
    EXPECT_EQ(info.TotalSize, 0x04030201u);
    EXPECT_EQ(info.ResourceOffset, 0x08070605u);
    EXPECT_EQ(info.Valid, 9);
    EXPECT_TRUE(RadioRequests().at(0).Payload.empty());

    Answer(Bytes(8, 0));
    // Eight bytes end just before Valid, so the record is refused.
    EXPECT_FALSE(fDevice->TDLBL_GetInfo(7, info));

    Bytes version(22, 0);
    // CPUType lies at offset 16 and SoftwareVersion at 20, which makes 22 bytes the smallest
    // accepted reply; 21 fails below.
    w::PutU32LE(version, 16, 649);
    w::PutU16LE(version, 20, 0x0102);
    Answer(version);
    TTestVersion tv{};
    ASSERT_TRUE(fDevice->TDL_TestVersion(7, tv));
    EXPECT_EQ(tv.CPUType, 649u);
    EXPECT_EQ(tv.SoftwareVersion, 0x0102);
    EXPECT_EQ(RadioRequests().at(0).Header, w::kTDL_TestVersion);
    Answer(Bytes(21, 0));
    EXPECT_FALSE(fDevice->TDL_TestVersion(7, tv));

    Answer({0x34, 0x12});
    uint16_t mac = 0;
    ASSERT_TRUE(fDevice->TDL_ReadMACAddr(7, mac));
    EXPECT_EQ(mac, 0x1234);
    Answer({0x34});
    EXPECT_FALSE(fDevice->TDL_ReadMACAddr(7, mac));

    Bytes state(10);
    std::iota(state.begin(), state.end(), 1);
    Answer(state);
    TTestState ts{};
    ASSERT_TRUE(fDevice->TDL_TestState(7, ts));
    // Offsets 2 and 3 hold 3 and 4, read with the low byte first. RSSI is the tenth and last byte,
    // so a reply of 9 bytes cannot carry it.
    EXPECT_EQ(ts.ADC_BatteryValue, 0x0403);
    EXPECT_EQ(ts.RSSI, 10);
    Answer(Bytes(9, 0));
    EXPECT_FALSE(fDevice->TDL_TestState(7, ts));
}

TEST_F(DeviceCommands, EchoCommandsSendTheirBytesAndCheckTheEcho) {
    Echo();
    EXPECT_TRUE(fDevice->TDLBL_LockUI(7, 50));
    EXPECT_TRUE(fDevice->TDL_WriteMACAddr(7, 0xBEEF));
    EXPECT_TRUE(fDevice->TDL_TestMode(7, false, 0xFF));
    EXPECT_TRUE(fDevice->TDL_TestSymbol(7, 4, true));
    EXPECT_TRUE(fDevice->TDL_TestSymbols(7, 2, 0x81));
    EXPECT_TRUE(fDevice->TDL_TestBrightnessContrast(7, 10, 20));
    // One script serves the six calls and nothing is cleared between them, so the index of a
    // request is the order of its call.
    const auto r = RadioRequests();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].Header, w::kTDLBL_LockUI);
    EXPECT_EQ(r[0].Payload, (Bytes{50}));
    EXPECT_EQ(r[1].Header, w::kTDL_WriteMACAddr);
    // The address 0xBEEF travels with its low byte first.
    EXPECT_EQ(r[1].Payload, (Bytes{0xEF, 0xBE}));
    EXPECT_EQ(r[2].Header, w::kTDL_TestMode);
    EXPECT_EQ(r[2].Payload, (Bytes{0x00, 0xFF}));
    EXPECT_EQ(r[3].Payload, (Bytes{4, 1}));
    EXPECT_EQ(r[4].Header, w::kTDL_TestSymbols);
    EXPECT_EQ(r[5].Header, w::kTDL_TestBrightnessContrast);
    EXPECT_EQ(r[5].Payload, (Bytes{10, 20}));

    // An echo with 2 in the state byte, or too short, fails.
    Answer({4, 2});
    EXPECT_FALSE(fDevice->TDL_TestSymbol(7, 4, true));
    Answer({4});
    EXPECT_FALSE(fDevice->TDL_TestSymbol(7, 4, true));
    Answer({49});
    // The echo holds 49 where 50 was sent, so a reply of the right size with another value is
    // refused too.
    EXPECT_FALSE(fDevice->TDLBL_LockUI(7, 50));
}

TEST_F(DeviceCommands, ResetCPUSendsMarkerAndWantsAnEmptyReply) {
    // An empty reply is still a reply: Reply is set, and a frame with address and command goes out
    // without data. That differs from TRadioAnswer{} below, where Reply is unset and just the
    // acknowledgement and confirmation are sent.
    Answer({});
    EXPECT_TRUE(fDevice->TDLBL_ResetCPU(7, false));
    EXPECT_EQ(RadioRequests().at(0).Payload, (Bytes{0}));
    Answer({});
    EXPECT_TRUE(fDevice->TDLBL_ResetCPU(7, true));
    EXPECT_EQ(RadioRequests().at(0).Payload, (Bytes{w::kEEPromResetMarker}));
    Answer({0});
    // One data byte is too many here, while the record commands put up with extra bytes.
    EXPECT_FALSE(fDevice->TDLBL_ResetCPU(7, false));
    Serve(dmProgram, [](uint8_t, std::span<const uint8_t>) { return TRadioAnswer{}; }); // no reply
    EXPECT_FALSE(fDevice->TDLBL_ResetCPU(7, false));
}

// ---- Test commands: EEPROM -------------------------------------------------------------------

TEST_F(DeviceCommands, TestReadEEPromCopiesAtMost48) {
    // The reply starts with the echoed EEPROM address, low byte first, and 48 data bytes follow:
    // 50 bytes in total.
    Bytes reply{0x10, 0x00};
    for (int i = 0; i < 48; ++i) {
        reply.push_back(static_cast<uint8_t>(i + 1));
    }
    struct Case {
        uint16_t BufferSize;
        int Result;
    } cases[] = {{100, 48}, {10, 10}, {0, 0}};
    // The request is the same for each buffer size; BufferSize limits the copy. Data byte i holds
    // i + 1, so the last byte copied equals the number of bytes copied, for example 10 for a
    // buffer of 10.
    for (const Case& c : cases) {
        Answer(reply);
        uint8_t out[100];
        std::fill(std::begin(out), std::end(out), 0xEE);
        EXPECT_EQ(fDevice->TDL_TestReadEEProm(7, 0x0010, out, c.BufferSize), c.Result);
        EXPECT_EQ(RadioRequests().at(0).Payload, (Bytes{0x10, 0x00}));
        EXPECT_EQ(out[c.Result], 0xEE);
        if (c.Result > 0) {
            EXPECT_EQ(out[c.Result - 1], c.Result);
        }
    }
    Bytes other = reply;
    other[0] = 0x11;
    Answer(other);
    uint8_t out[48];
    EXPECT_EQ(fDevice->TDL_TestReadEEProm(7, 0x0010, out, 48), -1);
    Answer(Bytes(reply.begin(), reply.end() - 1));
    // With 49 bytes the reply is refused, even though the address matches and the buffer could
    // take what arrived.
    EXPECT_EQ(fDevice->TDL_TestReadEEProm(7, 0x0010, out, 48), -1);
}

TEST_F(DeviceCommands, TestWriteEEPromSendsAtMost48AndWantsTheEcho) {
    Echo();
    uint8_t data[60];
    std::iota(std::begin(data), std::end(data), 0);
    EXPECT_EQ(fDevice->TDL_TestWriteEEProm(7, 0x0203, data, 60), 48);
    const Bytes p = RadioRequests().at(0).Payload;
    // Two address bytes and 48 data bytes. The data counts from 0, so the last byte sent is 47, at
    // index 49.
    ASSERT_EQ(p.size(), 50u);
    EXPECT_EQ(p[0], 0x03);
    EXPECT_EQ(p[1], 0x02);
    EXPECT_EQ(p[49], 47);
    fStation.ClearWritten();
    // A size of 0 still makes an exchange that carries just the address, and the empty write
    // counts as a success.
    EXPECT_EQ(fDevice->TDL_TestWriteEEProm(7, 0x0203, data, 0), 0);
    EXPECT_EQ(RadioRequests().at(0).Payload, (Bytes{0x03, 0x02}));

    Serve(dmProgram, [](uint8_t, std::span<const uint8_t> p) {
        Bytes r(p.begin(), p.end());
        // back() needs a non-empty payload. For the 5-byte write below, the last echoed byte
        // changes from 04 to 44, so a difference in the final byte alone must be noticed.
        if (!r.empty()) {
            r.back() ^= 0x40;
        }
        return ReplyWith(r);
    });
    EXPECT_EQ(fDevice->TDL_TestWriteEEProm(7, 0x0203, data, 5), -1);
}

// ---- Station configuration ---------------------------------------------------------------------

TEST_F(DeviceCommands, ConfigurationNeedsProgramModeAndSendsNothingOtherwise) {
    for (uint8_t mode : {uint8_t(dmUnknown), uint8_t(dmBootLoader)}) {
        Serve(mode);
        uint32_t flags = 0;
        TNetworkChildren children;
        // Filled with a non-zero pattern, so the zeros checked below can only come from the
        // refused call.
        std::memset(&children, 0xAB, sizeof children);
        TEEPromSettings settings{};
        TWirelessModuleVersion module{};
        EXPECT_FALSE(fDevice->VSM_SetAutoInformFlags(512));
        EXPECT_FALSE(fDevice->VSM_GetAutoInformFlags(flags));
        EXPECT_FALSE(fDevice->VSM_ReadSettings(settings));
        EXPECT_FALSE(fDevice->VSM_WriteSettings(settings));
        EXPECT_FALSE(fDevice->VSM_GetWirelessModuleVersion(module));
        EXPECT_FALSE(fDevice->VSM_RailCom_GetData());
        EXPECT_FALSE(fDevice->VSM_GetNetworkChildren(children));
        EXPECT_EQ(children.Count, 0); // cleared all the same
        // Entry 15 is the last one, which shows that the clearing reaches the end of the list.
        EXPECT_EQ(children.NetworkAddress[15], 0);
        // Reports are written on another thread, so an empty list right after the calls would
        // prove little. The test gives a stray frame 50 ms to show up; Serve has already dropped
        // the identity query.
        EXPECT_FALSE(fStation.WaitWritten(1, 50));
    }
}

TEST_F(DeviceCommands, SetAutoInformFlags512SendsLittleEndian) {
    Serve(dmProgram);
    ASSERT_TRUE(fDevice->VSM_SetAutoInformFlags(512));
    // The call succeeds without a reply from the station, so it may return before the writer
    // thread has delivered the frame. Written() is read after this wait.
    ASSERT_TRUE(fStation.WaitWritten(1, 1000));
    const Bytes f = fStation.Written().at(0);
    // Length 6 is 2 + 4 data bytes, and 512 = 0x200 becomes 00 02 00 00.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{6, 0x50, 0x00, 0x02, 0x00, 0x00}));
}

TEST_F(DeviceCommands, ReadingOperationsWantExactlyTheRecordSize) {
    // header -> reply data size the station sends
    size_t replySize = 4;
    // replySize is captured by reference, so changing it selects the size of the next reply
    // without another Serve. It has to outlive the script.
    Serve(dmProgram, {}, [&replySize](TScriptedStation& s, std::span<const uint8_t> f) {
        uint8_t reply = f[1];
        if (reply == w::kHdrSystemStateRequest || reply == w::kHdrRailComRequest) {
            // These two requests are answered under the header one below their own; the others are
            // answered under the same header.
            reply = static_cast<uint8_t>(reply - 1);
        }
        Bytes d(replySize);
        std::iota(d.begin(), d.end(), 1);
        s.Queue(Frame(reply, d));
    });
    uint32_t value = 0;
    // One byte less and one byte more both fail, so these reads want an exact size, unlike the
    // radio records above, which accept longer replies.
    for (size_t size : {3u, 5u}) {
        replySize = size;
        EXPECT_FALSE(fDevice->VSM_GetAutoInformFlags(value)) << size;
        EXPECT_FALSE(fDevice->VSM_ReadSerialNumber(value)) << size;
    }
    replySize = 4;
    ASSERT_TRUE(fDevice->VSM_GetAutoInformFlags(value));
    EXPECT_EQ(value, 0x04030201u);
    ASSERT_TRUE(fDevice->VSM_ReadSerialNumber(value));

    TEEPromSecurity security{};
    TEEPromSettings settings{};
    TEEPromDCCSettings dcc{};
    TSystemStateData system{};
    TRailComData railcom{};
    replySize = 8;
    EXPECT_TRUE(fDevice->VSM_ReadSecurity(security));
    // With data bytes counting from 1, a field at offset n reads n + 1 in its low byte. 0x0403
    // therefore places CoolingTemperature at offset 2.
    EXPECT_EQ(security.CoolingTemperature, 0x0403);
    replySize = 16;
    EXPECT_TRUE(fDevice->VSM_ReadSettings(settings));
    // The station still sends 16 bytes, which suits the settings but is too long for the 8-byte
    // security record.
    EXPECT_FALSE(fDevice->VSM_ReadSecurity(security));
    replySize = 12;
    EXPECT_TRUE(fDevice->VSM_ReadDCCSettings(dcc));
    // 0x0C0B places ProgrammingSCDLimit at offset 10, the last two bytes of the 12.
    EXPECT_EQ(dcc.ProgrammingSCDLimit, 0x0C0B);
    replySize = 14;
    EXPECT_TRUE(fDevice->VSM_GetSystemState(system));
    // Offset 12, the end of the 14-byte record.
    EXPECT_EQ(system.LastNetworkAddress, 0x0E0D);
    replySize = 6;
    EXPECT_TRUE(fDevice->VSM_GetRailCom(railcom));
    EXPECT_EQ(railcom.Address, 0x0403);
    const auto requests = fStation.Written();
    // Shows that both requests went out under their own headers, not under the headers of their
    // replies.
    EXPECT_FALSE(WrittenWith(w::kHdrSystemStateRequest).empty());
    EXPECT_FALSE(WrittenWith(w::kHdrRailComRequest).empty());
}

TEST_F(DeviceCommands, WritingOperationsSendTheRecordAsItLies) {
    Serve(dmProgram);
    TEEPromSecurity security{};
    security.MaxWorkingTemperature = 0x1234;
    security.Code = 0x77;
    TEEPromDCCSettings dcc{};
    dcc.ExternalSCDLimit = 0xA0B0;
    EXPECT_TRUE(fDevice->VSM_WriteSecurity(security));
    EXPECT_TRUE(fDevice->VSM_WriteSerialNumber(0x01020304));
    EXPECT_TRUE(fDevice->VSM_WriteDCCSettings(dcc));
    EXPECT_TRUE(fDevice->VSM_RMBus_GetData(3));
    EXPECT_TRUE(fDevice->VSM_RMBus_ProgramModule(4));
    EXPECT_TRUE(fDevice->VSM_SystemState_GetData());
    // The six calls return true without a reply from the script, so the test waits for their
    // frames before it reads them by index.
    ASSERT_TRUE(fStation.WaitWritten(6, 1000));
    const auto f = fStation.Written();
    // MaxWorkingTemperature is at offset 0 with its low byte first, and Code is the last of the 8
    // bytes.
    EXPECT_EQ(DataOf(f[0]), (Bytes{0x34, 0x12, 0, 0, 0, 0, 0, 0x77}));
    EXPECT_EQ(f[0][1], w::kHdrWriteSecurity);
    EXPECT_EQ(DataOf(f[1]), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(DataOf(f[2]).size(), 12u);
    // ExternalSCDLimit 0xA0B0 starts at offset 6 with its low byte B0.
    EXPECT_EQ(DataOf(f[2])[6], 0xB0);
    EXPECT_EQ(DataOf(f[3]), (Bytes{3}));
    EXPECT_EQ(f[3][1], w::kHdrRMBusGetData);
    EXPECT_EQ(f[4][1], w::kHdrRMBusProgramModule);
    EXPECT_EQ(f[5][1], w::kHdrSystemStateRequest);
    EXPECT_TRUE(DataOf(f[5]).empty());
}

TEST_F(DeviceCommands, NetworkChildrenTakeUpTo33Bytes) {
    Bytes reply;
    Serve(dmProgram, {}, [&reply](TScriptedStation& s, std::span<const uint8_t> f) {
        if (f[1] == w::kHdrNetworkChildrenRequest) {
            s.Queue(Frame(w::kHdrNetworkChildrenReply, reply));
        }
    });
    // The largest reply is one count byte plus 16 two-byte addresses, 33 bytes. Shorter replies
    // are valid, and entries they do not carry read 0.
    TNetworkChildren children{};
    reply = {0};
    ASSERT_TRUE(fDevice->VSM_GetNetworkChildren(children));
    EXPECT_EQ(children.Count, 0);
    EXPECT_EQ(children.NetworkAddress[0], 0);

    reply = {2, 0x0A, 0x00, 0x34, 0x12};
    ASSERT_TRUE(fDevice->VSM_GetNetworkChildren(children));
    EXPECT_EQ(children.Count, 2);
    EXPECT_EQ(children.NetworkAddress[1], 0x1234);
    // Two addresses were sent, 0x000A and 0x1234, so the third entry stays 0.
    EXPECT_EQ(children.NetworkAddress[2], 0);

    reply = {};
    // An empty reply counts as success, and the 2 from the previous call must not remain in Count.
    EXPECT_TRUE(fDevice->VSM_GetNetworkChildren(children));
    EXPECT_EQ(children.Count, 0);

    reply.assign(33, 1);
    reply[0] = 40; // more entries than the record holds
    ASSERT_TRUE(fDevice->VSM_GetNetworkChildren(children));
    // The count byte claims 40, but the result is held to the 16 entries of the record, so a loop
    // up to Count stays inside the array.
    EXPECT_EQ(children.Count, 16);

    reply.assign(34, 0);
    // At 34 bytes the reply is one longer than the record and is refused outright, not cut.
    EXPECT_FALSE(fDevice->VSM_GetNetworkChildren(children));
}

TEST_F(DeviceCommands, WirelessModuleVersionTravelsInTwoReports) {
    int parts = 2;
    Serve(dmProgram, {}, [&parts](TScriptedStation& s, std::span<const uint8_t> f) {
        if (f[1] != w::kHdrWirelessModuleVersion) {
            return;
        }
        // The record is 2 version bytes plus 64 name bytes. A 64-byte frame carries 62 data bytes,
        // so 4 are left for the second report.
        Bytes record(66);
        std::iota(record.begin(), record.end(), 1);
        s.Queue(Frame(w::kHdrWirelessModuleVersion, std::span<const uint8_t>(record.data(), 62)));
        if (parts == 2) {
            s.Queue(Frame(w::kHdrWirelessModuleVersion, std::span<const uint8_t>(record.data() + 62, 4)));
        }
    });
    TWirelessModuleVersion module{};
    ASSERT_TRUE(fDevice->VSM_GetWirelessModuleVersion(module));
    EXPECT_EQ(module.Version, 0x0201);
    EXPECT_EQ(module.Name[0], 3);
    // Name[63] is record byte 65 and holds 66. It arrives in the second report, so this checks
    // that both parts were joined at the right place.
    EXPECT_EQ(module.Name[63], 66);
    parts = 1;
    // With the second report missing, 62 of the 66 bytes are not enough.
    EXPECT_FALSE(fDevice->VSM_GetWirelessModuleVersion(module));
}

// ---- Legacy X-Bus frames -----------------------------------------------------------------------

class DeviceLegacy : public DeviceOnScriptedStation {
protected:
    // The station acknowledges with ack and then passes answer (if not empty) on.
    void Station(const Bytes& ack, const Bytes& answer) {
        Serve(dmProgram, {}, [ack, answer](TScriptedStation& s, std::span<const uint8_t> f) {
            if (f[1] != w::kHdrXBus) {
                return;
            }
            s.Queue(Frame(w::kHdrXBus, ack));
            if (!answer.empty()) {
                s.Queue(Frame(w::kHdrXBus, answer));
            }
        });
    }
    // The answer frame for a command byte: header D0+n, cmd, data, check byte.
    static Bytes AnswerFrame(std::initializer_list<uint8_t> body) {
        Bytes a(body);
        a.push_back(w::XBusCheck(a));
        return a;
    }
    std::vector<Bytes> Sent() const {
        std::vector<Bytes> out;
        for (const Bytes& f : WrittenWith(w::kHdrXBus)) {
            out.push_back(DataOf(f));
        }
        return out;
    }
};

TEST_F(DeviceLegacy, CommandFramesCarryTheirCheckBytes) {
    struct Case {
        const char* Name;
        std::function<bool(TDevice&)> Call;
        Bytes Frame;
        uint8_t AnswerCommand;
    } cases[] = {
        {"EnterTestMode", [](TDevice& d) { return d.PLU_EnterTestMode(); }, {0xD2, 0x01, 0x00, 0xD3}, 0x01},
        {"ExitTestMode", [](TDevice& d) { return d.PLU_ExitTestMode(); }, {0xD2, 0x00, 0x00, 0xD2}, 0x00},
        {"EnterBootMode", [](TDevice& d) { return d.PLU_EnterBootMode(); }, {0xD1, 0xD0, 0x01}, 0xD0},
        {"InitData", [](TDevice& d) { return d.PLU_InitData(); }, {0xD1, 0xD1, 0x00}, 0xD1},
        {"ExitBootMode", [](TDevice& d) { return d.PLU_ExitBootMode(); }, {0xD1, 0xD4, 0x05}, 0xD4},
        {"WriteData",
         [](TDevice& d) { return d.PLU_WriteData(0x12, 0x34); },
         {0xD3, 0xD3, 0x12, 0x34, 0xD3 ^ 0xD3 ^ 0x12 ^ 0x34},
         0xD3},
    };
    for (const Case& c : cases) {
        // The answers start with D1 even where the command went out as D2 or D3, so the answer's
        // byte count need not match the command's.
        Station({0, 0}, AnswerFrame({0xD1, c.AnswerCommand}));
        EXPECT_TRUE(c.Call(*fDevice)) << c.Name;
        EXPECT_EQ(Sent().at(0), c.Frame) << c.Name;
        // An answer for another command, or from another group, is refused.
        Station({0, 0}, AnswerFrame({0xD1, static_cast<uint8_t>(c.AnswerCommand ^ 0x20)}));
        // The command byte is changed by XOR with 20, so an answer for 01 arrives as 21. The check
        // byte is computed anew, which leaves the wrong command as the reason for refusal.
        EXPECT_FALSE(c.Call(*fDevice)) << c.Name;
        Station({0, 0}, AnswerFrame({0xC1, c.AnswerCommand}));
        // C1 has the right command and check byte, but its upper half is C instead of D.
        EXPECT_FALSE(c.Call(*fDevice)) << c.Name;
    }
}

TEST_F(DeviceLegacy, AcknowledgementMustBeTwoZeros) {
    for (const Bytes& ack : {Bytes{0, 1}, Bytes{0}, Bytes{0, 0, 0}}) {
        Station(ack, AnswerFrame({0xD1, 0x01}));
        uint8_t answer[16];
        EXPECT_EQ(fDevice->PLU_SendArray({0xD2, 0x01, 0x00}, answer, sizeof answer), -1);
        // No answer was awaited: the answer report is still queued behind.
        uint8_t b[16];
        uint16_t n = 0;
        EXPECT_TRUE(fDevice->TransferEx(0, w::kHdrXBus, nullptr, 0, b, sizeof b, &n, 100));
    }
}

TEST_F(DeviceLegacy, VersionInfoReadsHighByteFirst) {
    Station({0, 0}, AnswerFrame({0xD5, 0x0B, 0x03, 0x06, 0x01, 0xF4}));
    uint8_t v = 0, sub = 0;
    uint16_t sw = 0;
    ASSERT_TRUE(fDevice->PLU_GetVersionInfo(v, sub, sw));
    EXPECT_EQ(v, 3);
    EXPECT_EQ(sub, 6);
    // 01 F4 is 500 with the high byte first, the reverse of the order in the station records.
    EXPECT_EQ(sw, 500);
    EXPECT_EQ(Sent().at(0), (Bytes{0xD1, 0x0B, 0xDA}));

    Station({0, 0}, AnswerFrame({0xD5, 0x0C, 0x03, 0x06, 0x01, 0xF4}));
    // Set to 9 beforehand, so the zero sum below shows that a refused answer clears the three
    // outputs.
    v = sub = 9;
    sw = 9;
    EXPECT_FALSE(fDevice->PLU_GetVersionInfo(v, sub, sw));
    EXPECT_EQ(v + sub + sw, 0);

    // A short accepted answer: what it does not carry reads 0.
    Station({0, 0}, Bytes{0xD2, 0x0B, 0x07});
    ASSERT_TRUE(fDevice->PLU_GetVersionInfo(v, sub, sw));
    // This answer ends with its one data byte 07 and has no check byte, yet it is accepted and 07
    // is read as the version.
    EXPECT_EQ(v, 7);
    EXPECT_EQ(sub, 0);
    EXPECT_EQ(sw, 0);
}

TEST_F(DeviceLegacy, SendDataFramesUpTo14Bytes) {
    Station({0, 0}, {});
    uint8_t data[20];
    std::iota(std::begin(data), std::end(data), 1);
    // The lower half of the X-Bus header reaches 15 at most. One of those is the command byte,
    // which leaves 14 data bytes, so 20 are cut to 14 and the return value says so.
    EXPECT_EQ(fDevice->PLU_SendData(data, 20), 14);
    EXPECT_EQ(fDevice->PLU_SendData(data, 0), 0);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    // X-Bus header, command, 14 data bytes and check byte make 17. The data counts from 1, so the
    // last one, 14, is at index 15.
    ASSERT_EQ(sent[0].size(), 17u);
    EXPECT_EQ(sent[0][0], 0xDF);
    EXPECT_EQ(sent[0][1], 0xD2);
    EXPECT_EQ(sent[0][15], 14);
    EXPECT_EQ(sent[0][16], w::XBusCheck(std::span<const uint8_t>(sent[0].data(), 16)));
    // Size 0 still sends a frame with the bare command; its check byte is D1 ^ D2 = 03.
    EXPECT_EQ(sent[1], (Bytes{0xD1, 0xD2, 0x03}));
}

TEST_F(DeviceLegacy, WriteBlockEncodesAndSendsTenFrames) {
    // A station that acknowledges every frame and answers init and write commands.
    Serve(dmProgram, {}, [](TScriptedStation& s, std::span<const uint8_t> f) {
        if (f[1] != w::kHdrXBus) {
            return;
        }
        s.Queue(Frame(w::kHdrXBus, {0, 0}));
        // f[0] is the length, f[1] the transport header and f[2] the X-Bus header, so the command
        // is at f[3].
        const uint8_t command = f[3];
        // Data frames get the acknowledgement alone. An extra answer to them would stay queued and
        // be taken for the acknowledgement of the next frame.
        if (command == w::kPLU_InitData || command == w::kPLU_WriteData) {
            s.Queue(Frame(w::kHdrXBus, {0xD1, command, static_cast<uint8_t>(0xD1 ^ command)}));
        }
    });
    struct Case {
        Bytes Plain;
        // The first byte is sent as it is, and each later one is the inverted XOR of its plain
        // predecessor and itself. Equal neighbours therefore give FF, as in the block of zeros.
        Bytes EncodedHead;
        // The XOR of the plain bytes. For the block of zeros it is 00, whereas the encoded form,
        // with 127 bytes of FF, would give FF.
        uint8_t CheckSum;
    } cases[] = {
        {Bytes(128, 0x00), {0x00, 0xFF, 0xFF, 0xFF}, 0x00},
        // E[1] = ~(01 ^ 02) = FC, E[2] = ~(02 ^ 03) = FE, E[3] = ~(03 ^ 04) = F8
        {[] {
             Bytes b(128);
             std::iota(b.begin(), b.end(), 1);
             return b;
         }(),
         {0x01, 0xFC, 0xFE, 0xF8},
         0x80}, // 1 ^ 2 ^ ... ^ 128
    };
    for (const Case& c : cases) {
        fStation.ClearWritten();
        EXPECT_EQ(fDevice->PLU_WriteBlock(5, c.Plain.data()), 128);
        const auto sent = Sent();
        // Nine data frames of 14 bytes carry 126, and a tenth carries the remaining 2. With init
        // in front and the write command behind, that makes 12.
        ASSERT_EQ(sent.size(), 12u); // init, ten data frames, write
        EXPECT_EQ(sent[0], (Bytes{0xD1, 0xD1, 0x00}));
        Bytes encoded;
        for (size_t i = 1; i <= 10; ++i) {
            EXPECT_EQ(sent[i][1], 0xD2);
            EXPECT_EQ(sent[i][0], i < 10 ? 0xDF : 0xD3); // nine of 14 bytes, one of 2
            // Leaves out the X-Bus header, the command and the check byte, so the pieces join into
            // the 128 encoded bytes.
            encoded.insert(encoded.end(), sent[i].begin() + 2, sent[i].end() - 1);
        }
        ASSERT_EQ(encoded.size(), 128u);
        EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), c.EncodedHead);
        if (c.Plain[0] == 0) {
            EXPECT_EQ(encoded, [] {
                Bytes e(128, 0xFF);
                e[0] = 0;
                return e;
            }());
        }
        // The last frame names block 5 and the checksum. D3 ^ D3 cancels, so the check byte is 5 ^
        // checksum: 05 for the zeros and 85 for the counting block.
        EXPECT_EQ(sent[11],
                  (Bytes{0xD3, 0xD3, 5, c.CheckSum, static_cast<uint8_t>(0xD3 ^ 0xD3 ^ 5 ^ c.CheckSum)}));
    }
}

TEST_F(DeviceLegacy, WriteBlockFailureCodes) {
    Station({0, 1}, {}); // nothing is acknowledged
    const Bytes block(128, 0);
    // The result names the step that failed: -3 when the init command is refused, -2 below when
    // init works but the data frames get no acknowledgement.
    EXPECT_EQ(fDevice->PLU_WriteBlock(0, block.data()), -3);
    // Init answered, data frames refused.
    Serve(dmProgram, {}, [](TScriptedStation& s, std::span<const uint8_t> f) {
        // Only init gets a response. A data frame meets silence, so its wait has to run out under
        // the fixture's time limit.
        if (f[1] == w::kHdrXBus && f[3] == w::kPLU_InitData) {
            s.Queue(Frame(w::kHdrXBus, {0, 0}));
            s.Queue(Frame(w::kHdrXBus, {0xD1, 0xD1, 0x00}));
        }
    });
    EXPECT_EQ(fDevice->PLU_WriteBlock(0, block.data()), -2);
}

TEST_F(DeviceLegacy, ResetWithoutWaitIsTrueWhateverTheStationDoes) {
    Serve(dmProgram);
    EXPECT_TRUE(fDevice->PLU_ResetCPU(false));
    // Nothing answers the X-Bus frame here, not even with an acknowledgement, and the call still
    // reports true. The check byte is D1 ^ 09 = D8.
    EXPECT_EQ(Sent().at(0), (Bytes{0xD1, 0x09, 0xD8}));
    // With Wait it polls the version until it is answered.
    int polls = 0;
    Serve(dmProgram, {}, [&polls](TScriptedStation& s, std::span<const uint8_t> f) {
        if (f[1] != w::kHdrXBus) {
            return;
        }
        s.Queue(Frame(w::kHdrXBus, {0, 0}));
        // The command is compared first, so the reset frame itself is not counted. The first two
        // version requests are acknowledged but get no answer, and the third is answered.
        if (f[3] == w::kPLU_VersionInfo && ++polls >= 3) {
            s.Queue(Frame(w::kHdrXBus, {0xD5, 0x0B, 1, 2, 0, 9, 0}));
        }
    });
    EXPECT_TRUE(fDevice->PLU_ResetCPU(true));
    // Exactly 3, so polling goes on through the two unanswered requests and stops at the first
    // answer.
    EXPECT_EQ(polls, 3);
}

} // namespace
} // namespace tandrel::device::testing
