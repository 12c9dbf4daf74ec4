// The simulated station driven with raw report frames: identity, the commands of each mode,
// configuration records, the radio envelope and its data confirmation, the bootloader's sector map and
// flash, X-Bus frames and the legacy handheld behind them, and hostile reports.
#include <gtest/gtest.h>

#include "tests/sim/SimFrames.h"

namespace tandrel::sim::testing {
namespace {

// Pins the byte layout of the device info answer, which goes out as one frame. Mode and
// firmware-valid byte come first, then the bootloader version and the firmware version as four
// bytes each, low byte first, then the two texts in UTF-16 with a zero unit after each. A host
// reads the numbers at fixed offsets, so moving a field breaks it even when the total size stays
// the same.
TEST(SimStation, DeviceInfoCarriesModeVersionsAndBothTexts) {
    TSimStationConfig c = FastStation({});
    c.BootloaderVersion = 0x01020304;
    c.FirmwareVersion = 141;
    c.Manufacturer = u"QRN";
    c.Description = u"Zentrale \u00e4";
    TSimStation station(c);
    const auto frames = Send(station, Out(0x01));
    ASSERT_EQ(frames.size(), 1u);
    const TFrame& f = frames[0];
    EXPECT_EQ(f.Header, 0x01);
    const Bytes expected = {2,   1, 0x04, 0x03, 0x02, 0x01, 141, 0, 0,    0, 'Q', 0, 'R', 0,
                            'N', 0, 0,    0,    'Z',  0,    'e', 0, 'n',  0, 't', 0, 'r', 0,
                            'a', 0, 'l',  0,    'e',  0,    ' ', 0, 0xE4, 0, 0,   0};
    EXPECT_EQ(f.Data, expected);
    // The length byte counts itself and the header as well as the payload: 10 bytes of numbers, 8
    // for the first text and 22 for the second make 40, so it holds 42.
    EXPECT_EQ(f.Length, expected.size() + 2);
}

// A report has 64 bytes, of which length and header take 2 and the numbers 10, leaving 52 bytes or
// 26 code units. The manufacturer text takes 20 units and its terminator, so the description gets
// what remains and still ends in a zero unit: 20 + 1 + 4 + 1 = 26.
TEST(SimStation, DeviceInfoTextsAreCutToOneReportWithTheirTerminators) {
    TSimStationConfig c = FastStation({});
    c.Manufacturer = std::u16string(20, u'M');
    c.Description = std::u16string(20, u'D');
    TSimStation station(c);
    const auto frames = Send(station, Out(0x01));
    ASSERT_EQ(frames.size(), 1u);
    const Bytes& d = frames[0].Data;
    ASSERT_EQ(d.size(), 62u) << "10 bytes of numbers and 26 code units";
    // 20 manufacturer units, their terminator, 4 description units, their terminator.
    EXPECT_EQ(ReadLE16(d, 10 + 2 * 20), 0);
    // Unit 21 counts from the start of the texts, so this is offset 52; the four description units
    // fill bytes 52 to 59 and the last terminator sits at 60.
    EXPECT_EQ(ReadLE16(d, 10 + 2 * 21), u'D');
    EXPECT_EQ(ReadLE16(d, 60), 0);
}

// Which headers each kind of station answers at all.
struct TModeCase {
    const char* Name;
    device::TDeviceMode Mode;
    uint32_t FirmwareVersion;
    // Expected reactions by group: NetworkChildren also stands for reading the auto-inform flags
    // and for radio requests, SectorInfo also for reading memory.
    bool DeviceInfo, NetworkChildren, SectorInfo, XBus;
};

class SimStationModes : public ::testing::TestWithParam<TModeCase> {};

TEST_P(SimStationModes, AnswerOnlyTheCommandsOfTheMode) {
    const TModeCase& m = GetParam();
    TSimStationConfig c = FastStation({10});
    c.Mode = m.Mode;
    c.FirmwareVersion = m.FirmwareVersion;
    TSimStation station(c);
    EXPECT_EQ(!Send(station, Out(0x01)).empty(), m.DeviceInfo);
    EXPECT_EQ(!Send(station, Out(0x87)).empty(), m.NetworkChildren);
    EXPECT_EQ(!Send(station, Out(0x51)).empty(), m.NetworkChildren);
    EXPECT_EQ(!Send(station, Radio(10, 0xF0)).empty(), m.NetworkChildren);
    EXPECT_EQ(!Send(station, Out(0xF8, {1})).empty(), m.SectorInfo);
    // A memory read of 4 bytes at 0x2000: count, a zero byte, then the address low byte first.
    EXPECT_EQ(!Send(station, Out(0xFA, {4, 0, 0x00, 0x20, 0, 0})).empty(), m.SectorInfo);
    // The last byte is the XOR of those before it, 0xD1 ^ 0x0B = 0xDA. With a wrong one the
    // station would still answer, but with a refusal.
    EXPECT_EQ(!Send(station, Out(0x41, {0xD1, 0x0B, 0xDA})).empty(), m.XBus);
    EXPECT_EQ(station.ExchangeCount(0x87), 1u) << "counted whether served or not";
}

// 134 and 135 sit on either side of the version from which the network commands are served. The
// bootloader and unknown rows carry 140 and still expect no network commands, so the mode decides
// as well as the version. The names become part of the test names, so googletest needs them unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Modes, SimStationModes,
    ::testing::Values(TModeCase{"Program", device::dmProgram, 140, true, true, false, true},
                      TModeCase{"ProgramAt135", device::dmProgram, 135, true, true, false, true},
                      TModeCase{"OldFirmware", device::dmProgram, 134, true, false, false, true},
                      TModeCase{"Bootloader", device::dmBootLoader, 140, true, false, true, false},
                      TModeCase{"Unknown", device::dmUnknown, 140, true, false, false, false}),
    [](const auto& info) { return info.param.Name; });

// The answer has a fixed size: a count byte and 32 bytes of two-byte addresses, unused ones zero.
// Address 9 goes out as 09 00 and 0x1234 as 34 12. The handheld that is off is missing from both
// the count and the list.
TEST(SimStation, NetworkChildrenListThePoweredHandheldsLowByteFirst) {
    TSimStation station(FastStation({9, 0x1234, 300}));
    station.PowerOff(300);
    const auto frames = Send(station, Out(0x87));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Header, 0x86);
    Bytes expected(33, 0);
    expected[0] = 2;
    expected[1] = 9;
    expected[3] = 0x34;
    expected[4] = 0x12;
    EXPECT_EQ(frames[0].Data, expected);
}

TEST(SimStation, DataConfirmationOnlyWhileFlag512IsSet) {
    TSimStationConfig c = FastStation({10});
    // Cleared explicitly, because a station from FastStation without this line also sends the
    // confirmation, as the three frames in the acknowledgement test show.
    c.AutoInformFlags = 0;
    TSimStation station(c);

    // Without the flag: acknowledgement and reply, no confirmation.
    auto frames = Send(station, Radio(10, 0xF6, {50}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Header, 0x04);
    EXPECT_EQ(frames[1].Header, 0x05);

    // Set exactly 512 (payload 00 02 00 00): the confirmation comes between acknowledgement and reply.
    EXPECT_TRUE(Send(station, Out(0x50, {0x00, 0x02, 0x00, 0x00})).empty()) << "set is not answered";
    frames = Send(station, Out(0x51));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Data, (Bytes{0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(station.AutoInformFlags(), 512u);
    frames = Send(station, Radio(10, 0xF6, {50}));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].Header, 0x06);
    EXPECT_EQ(frames[1].Data, Bytes{1});

    // Other flags alone do not switch it on.
    Send(station, Out(0x50, LE32(0xFFFFFDFF)));
    EXPECT_EQ(Send(station, Radio(10, 0xF6, {50})).size(), 2u);
}

// A handheld's work on a command delays its reply behind the data confirmation, and its own radio
// phase replaces the latency model's for it alone: the delays of acknowledgement, confirmation and
// reply of one request.
TEST(SimStation, WorkTimesAndRadioPhasesAreThoseOfEachHandheld) {
    TSimStationConfig c = FastStation({10, 11});
    c.Latency = {1000, 3000};
    c.AutoInformFlags = 512;
    // Work times are keyed by command, so handheld 10 is slow for 0xF1 only; its 0xF3 below shows
    // the radio phase without any work.
    c.Handhelds[0].WorkMicros = {{0xF1, 150000}};
    c.Handhelds[0].RadioPhaseMicros = 50000;
    c.Handhelds[1].WorkMicros = {{0xF3, 60000}};
    TSimStation station(c);
    struct TCase {
        uint16_t Address;
        uint8_t Command;
        Bytes Payload;
        std::vector<uint64_t> Delays; // acknowledgement, confirmation, reply
    };
    const Bytes sector = LE32(0x1000);
    // Delays count from the request and add up. The acknowledgement takes 1000; confirmation and
    // reply each add a radio phase and another 1000. Handheld 11 uses the model's 3000: 1000,
    // 5000, 9000, and 60000 of work moves its 0xF3 reply to 69000. Handheld 10 uses its own 50000:
    // 1000, 52000, 103000, and 150000 of work moves its 0xF1 reply to 253000. Work never shifts
    // the confirmation.
    for (const TCase& k :
         {TCase{10, 0xF1, sector, {1000, 52000, 253000}}, TCase{10, 0xF3, sector, {1000, 52000, 103000}},
          TCase{11, 0xF1, sector, {1000, 5000, 9000}}, TCase{11, 0xF3, sector, {1000, 5000, 69000}}}) {
        const std::vector<TTimedReport> reports = station.Exchange(Radio(k.Address, k.Command, k.Payload));
        std::vector<uint64_t> delays;
        for (const TTimedReport& r : reports) {
            delays.push_back(r.DelayMicros);
        }
        // The cast keeps the command from printing as a character. The address goes out before
        // std::hex, so it stays decimal.
        EXPECT_EQ(delays, k.Delays) << k.Address << " " << std::hex << int(k.Command);
    }
}

// The acknowledgement payload is the address low byte first, the handheld header and a status, 1
// for accepted and 0 for refused. The middle frame of the three is the data confirmation, which is
// why the reply is at index 2.
TEST(SimStation, RadioAcknowledgementEchoesAddressAndHeaderAndRejectsUnknownAddresses) {
    TSimStation station(FastStation({0x1234}));
    auto frames = Send(station, Radio(0x1234, 0xF6, {1}));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].Data, (Bytes{0x34, 0x12, 0xF6, 1}));
    EXPECT_EQ(frames[2].Data, (Bytes{0x34, 0x12, 0xF6, 1}));

    frames = Send(station, Radio(0x1235, 0xF6, {1}));
    ASSERT_EQ(frames.size(), 1u) << "an unknown address gets the refusal only";
    EXPECT_EQ(frames[0].Header, 0x04);
    EXPECT_EQ(frames[0].Data, (Bytes{0x35, 0x12, 0xF6, 0}));

    // With only the address there is no header to echo, so not even a refusal comes, although the
    // address is known.
    EXPECT_TRUE(Send(station, Out(0x03, {0x34, 0x12})).empty()) << "a request without a handheld header";
}

TEST(SimStation, ConfigurationRecordsAreStoredAndReadBack) {
    TSimStation station(FastStation({}));
    struct TRecord {
        uint8_t Read, Write;
        size_t Size;
    };
    for (const TRecord r :
         {TRecord{0x10, 0x11, 4}, TRecord{0x12, 0x13, 16}, TRecord{0x14, 0x15, 8}, TRecord{0x16, 0x17, 12}}) {
        SCOPED_TRACE(r.Read);
        Bytes value(r.Size);
        for (size_t i = 0; i < r.Size; ++i) {
            // The start value depends on the read header, so the records differ: 0x10 begins with
            // 0x40, 0x12 with 0x42. A record stored under the wrong header would show up.
            value[i] = static_cast<uint8_t>(0x30 + r.Read + i);
        }
        EXPECT_TRUE(Send(station, Out(r.Write, value)).empty()) << "writes are not answered";
        auto frames = Send(station, Out(r.Read));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].Header, r.Read);
        EXPECT_EQ(frames[0].Data, value);
        // A write of another size is not taken.
        Send(station, Out(r.Write, Bytes(r.Size - 1, 0xEE)));
        EXPECT_EQ(Send(station, Out(r.Read))[0].Data, value);
    }
    // The record behind 0x10 and 0x11 is the serial number itself: bytes 40 41 42 43 read low byte
    // first give 0x43424140. Checking it last also shows that the other records did not overwrite
    // it.
    EXPECT_EQ(station.SerialNumber(), ReadLE32(Bytes{0x40, 0x41, 0x42, 0x43}, 0));
}

TEST(SimStation, StatusRecordsComeUnderTheirReplyHeaders) {
    TSimStation station(FastStation({}));
    auto frames = Send(station, Out(0x85));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Header, 0x84);
    EXPECT_EQ(frames[0].Data.size(), 14u);
    frames = Send(station, Out(0x89));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Header, 0x88);
    EXPECT_EQ(frames[0].Data.size(), 6u);
    // The 66-byte radio module record in two reports: bytes 0..61, then 62..65.
    frames = Send(station, Out(0x20));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Header, 0x20);
    EXPECT_EQ(frames[0].Data.size(), 62u);
    EXPECT_EQ(frames[1].Header, 0x20);
    EXPECT_EQ(frames[1].Data.size(), 4u);
    EXPECT_EQ(ReadLE16(frames[0].Data, 0), station.Config().ModuleVersion.Version.Get());
    // The module name follows the two version bytes and takes 18 characters, bytes 2 to 19.
    EXPECT_EQ(std::string(frames[0].Data.begin() + 2, frames[0].Data.begin() + 20), "Vostrum RF 2.4 GHz");
    // RMBus requests are taken without an answer.
    EXPECT_TRUE(Send(station, Out(0x81, {3})).empty());
    EXPECT_TRUE(Send(station, Out(0x82, {7})).empty());
    EXPECT_EQ(station.RMBusRequests(), 2u);
}

// The byte after the reset header decides what happens to the firmware: 0x00 restarts into the
// same program, 0xA5 invalidates it and leaves the bootloader running. Both are answered with 1,
// so the status alone does not tell the host which mode follows.
TEST(SimStation, ResetWithTheClearMarkerDropsIntoTheBootloader) {
    TSimStation station(FastStation({}));
    Send(station, Out(0x50, LE32(512)));
    auto frames = Send(station, Out(0x02, {0x00}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Data, Bytes{1});
    EXPECT_EQ(station.Mode(), device::dmProgram);
    EXPECT_EQ(station.AutoInformFlags(), 0u) << "a restart clears the flags";

    frames = Send(station, Out(0x02, {0xA5}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Data, Bytes{1});
    EXPECT_FALSE(station.FirmwareValid());
    EXPECT_EQ(station.Mode(), device::dmBootLoader);
    EXPECT_EQ(Send(station, Out(0x01))[0].Data[0], 1) << "device info reports bootloader mode";
    EXPECT_EQ(station.ResetCount(), 2u);

    // Start refuses an invalid application; finish marks it valid; then start runs it.
    EXPECT_EQ(Send(station, Out(0xFC))[0].Data, Bytes{0});
    EXPECT_EQ(Send(station, Out(0xFD))[0].Data, Bytes{1});
    EXPECT_EQ(Send(station, Out(0xFC))[0].Data, Bytes{1});
    EXPECT_EQ(station.Mode(), device::dmProgram);
}

// A station that is in the bootloader from its construction, with helpers that send one request
// and return the payload of its single answer. The helpers use EXPECT because googletest's ASSERT
// macros work only in functions returning void.
class SimBootloader : public ::testing::Test {
protected:
    SimBootloader()
        : station([] {
              TSimStationConfig c = FastStation({});
              c.Mode = device::dmBootLoader;
              return c;
          }()) {}

    Bytes SectorInfo(uint8_t index) {
        auto frames = Send(station, Out(0xF8, {index}));
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? Bytes{} : frames[0].Data;
    }
    // Returns the number of bytes the station says it wrote, the second byte of the answer. The
    // request is count, zero, address and data, padded to a full payload of 62, so up to 56 data
    // bytes fit before the resize cuts them. Without an answer at(0) throws and the test fails
    // there, while Read and SectorInfo return an empty payload.
    uint8_t Write(uint32_t address, const Bytes& data) {
        Bytes p = Cat({static_cast<uint8_t>(data.size()), 0}, LE32(address));
        p = Cat(p, data);
        p.resize(62, 0);
        auto frames = Send(station, Out(0xFB, p));
        EXPECT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames.at(0).Data.size(), 2u);
        return frames.at(0).Data.at(1);
    }
    Bytes Read(uint32_t address, uint8_t count) {
        auto frames = Send(station, Out(0xFA, Cat({count, 0}, LE32(address))));
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? Bytes{} : frames[0].Data;
    }

    TSimStation station;
};

// A sector record is index, flags, then number, start address and size as four bytes each. Sector
// 1 starts at 0x2000 and sector 7 at 0xE000, so the flash ends exactly where the EEPROM begins, at
// 0x10000. Index 0 is not used, and the host finds the end of the flash by the missing valid bit,
// not by a missing answer.
TEST_F(SimBootloader, SectorMapRunsFromIndexOneWithTheEEPromUnder255) {
    for (uint8_t i = 1; i <= 7; ++i) {
        const Bytes info = SectorInfo(i);
        ASSERT_EQ(info.size(), 14u);
        EXPECT_EQ(info[0], i);
        EXPECT_EQ(info[1], 0x80 | 0x08 | 0x04 | 0x02 | 0x01)
            << "valid, erased, eraseable, writeable, readable";
        EXPECT_EQ(ReadLE32(info, 2), i);
        EXPECT_EQ(ReadLE32(info, 6), 0x2000u * i);
        EXPECT_EQ(ReadLE32(info, 10), 0x2000u);
    }
    const Bytes none = SectorInfo(8);
    ASSERT_EQ(none.size(), 14u);
    EXPECT_EQ(none[1] & 0x80, 0) << "the first index without a sector ends the scan";
    const Bytes eeprom = SectorInfo(255);
    ASSERT_EQ(eeprom.size(), 14u);
    EXPECT_EQ(eeprom[0], 255);
    // The mask leaves out the erased bit 0x08, so the EEPROM's value for it is not fixed here; it
    // does include 0x04, which must be clear.
    EXPECT_EQ(eeprom[1] & 0x87, 0x80 | 0x02 | 0x01) << "not eraseable";
    EXPECT_EQ(ReadLE32(eeprom, 6), 0x10000u);
}

TEST_F(SimBootloader, FlashSectorsBehaveLikeNorFlashAndTheEEPromIsOverwritten) {
    EXPECT_EQ(Write(0x2000, {0xF0, 0x0F, 0xAA}), 3);
    EXPECT_EQ(SectorInfo(1)[1] & 0x08, 0) << "no longer erased";
    // The count is 3 again although bits that are already 0 cannot return to 1, so it does not
    // prove that the data arrived as sent. The flash keeps the AND of old and new: F0 & 3C = 30,
    // 0F & 3C = 0C, AA & 55 = 00.
    EXPECT_EQ(Write(0x2000, {0x3C, 0x3C, 0x55}), 3);
    EXPECT_EQ(Read(0x2000, 3), (Bytes{0x30, 0x0C, 0x00})) << "a second write only clears bits";

    // Erase (index echoed) sets the sector back to 0xFF.
    auto frames = Send(station, Out(0xF9, {1}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Data, Bytes{1});
    EXPECT_EQ(Read(0x2000, 3), (Bytes{0xFF, 0xFF, 0xFF}));

    // The EEPROM takes every byte as it is, and refuses an erase (the answer is not its index).
    EXPECT_EQ(Write(0x10000, {0x00, 0x11}), 2);
    EXPECT_EQ(Write(0x10000, {0xFF, 0x22}), 2);
    EXPECT_EQ(Read(0x10000, 2), (Bytes{0xFF, 0x22}));
    frames = Send(station, Out(0xF9, {255}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NE(frames[0].Data, Bytes{255});
}

TEST_F(SimBootloader, BlocksStopAtTheSectorEndAndAt54Bytes) {
    const Bytes data(54, 0x12);
    // Sector 1 covers 0x2000 to 0x3FFF, so 0x4000 - 0x3FF0 = 16 bytes fit. The rest is not carried
    // into sector 2; a host has to split its blocks at sector ends.
    EXPECT_EQ(Write(0x3FF0, data), 16) << "only the 16 bytes up to the end of sector 1";
    EXPECT_EQ(Read(0x3FF0, 54).size(), 16u);
    EXPECT_EQ(Read(0x2000, 200).size(), 54u) << "a read moves at most 54 bytes";
    EXPECT_EQ(Write(0x1000, {1, 2}), 0) << "below the map: nothing written";
    EXPECT_TRUE(Read(0x1000, 4).empty());
    // The write request's count cannot reach beyond the bytes that arrived.
    auto frames = Send(station, Out(0xFB, Cat({54, 0}, Cat(LE32(0x4000), {9, 9}))));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Data.at(1), 2);
}

// A finished download with the version header at the start of the lowest flash sector changes the
// version the device info reports; without the header, or before the finish, it stays.
TEST_F(SimBootloader, FinishedDownloadTakesTheVersionFromTheApplicationHeader) {
    // Offset 6 is the firmware version in the device info, behind mode, valid byte and bootloader
    // version.
    auto version = [&] { return ReadLE32(Send(station, Out(0x01))[0].Data, 6); };
    ASSERT_EQ(version(), 140u);
    Write(0x2004, {'V', 'S', 'M', 'F'}); // not at the sector's start
    EXPECT_EQ(Send(station, Out(0xFD))[0].Data, Bytes{1});
    EXPECT_EQ(version(), 140u);

    // The erase is needed because the letters written at 0x2004 lie where the version belongs.
    // Writing 152 over them would only clear bits: 0x98 & 'V' (0x56) leaves 0x10, and the version
    // would read 16.
    ASSERT_EQ(Send(station, Out(0xF9, {1}))[0].Data, Bytes{1});
    Write(0x2000, Cat({'V', 'S', 'M', 'F'}, LE32(152)));
    EXPECT_EQ(version(), 140u) << "not before the finish";
    EXPECT_EQ(Send(station, Out(0xFD))[0].Data, Bytes{1});
    EXPECT_EQ(version(), 152u);
    EXPECT_EQ(station.FirmwareVersion(), 152u);
}

// In an X-Bus frame the low half of the first byte counts the bytes between it and the check byte:
// D1 has one, D5 has five. The check byte is the XOR of everything before it. The station's own
// acknowledgement comes first, and the handheld's answer follows as a second frame under the same
// header.
TEST(SimStation, XBusFrameIsAcknowledgedAndAnsweredByTheLegacyHandheld) {
    TSimStation station(FastStation({}));
    // Version: D1 0B DA -> acknowledgement 00 00, answer D5 0B 03 06 01 F4 + check byte.
    auto frames = Send(station, Out(0x41, {0xD1, 0x0B, 0xDA}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].Header, 0x41);
    EXPECT_EQ(frames[0].Data, (Bytes{0x00, 0x00}));
    EXPECT_EQ(frames[1].Header, 0x41);
    EXPECT_EQ(frames[1].Data,
              (Bytes{0xD5, 0x0B, 0x03, 0x06, 0x01, 0xF4, 0xD5 ^ 0x0B ^ 0x03 ^ 0x06 ^ 0x01 ^ 0xF4}));

    frames = Send(station, Out(0x41, {0xD2, 0x01, 0x00, 0xD3}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].Data, (Bytes{0xD1, 0x01, 0xD0}));
    EXPECT_TRUE(station.Legacy()->TestMode());

    // A damaged frame is refused by the station (00 01) and never reaches the handheld.
    frames = Send(station, Out(0x41, {0xD1, 0x0B, 0xDB}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Data, (Bytes{0x00, 0x01}));
}

TEST(SimStation, LegacyBlockIsDecodedAndCheckedBeforeItIsWritten) {
    TSimStation station(FastStation({}));
    // Takes its bytes by value because it appends the XOR check byte before wrapping them in a
    // report.
    auto frame = [](Bytes headerAndData) {
        uint8_t x = 0;
        for (uint8_t b : headerAndData) {
            x ^= b;
        }
        headerAndData.push_back(x);
        return Out(0x41, headerAndData);
    };
    // The code byte of the handheld's answer, or 0 when there are not exactly two frames, so a
    // refusal by silence also counts as different from the expected code.
    auto answerByte = [&](const Report& r) {
        auto frames = Send(station, r);
        return frames.size() == 2 ? frames[1].Data.at(1) : 0;
    };
    EXPECT_EQ(answerByte(frame({0xD1, 0xD0})), 0xD0);
    Bytes plain(128);
    // The check sum runs over the plain bytes, not the encoded ones, so the handheld can compare
    // it only after decoding.
    uint8_t sum = 0;
    for (size_t i = 0; i < 128; ++i) {
        plain[i] = static_cast<uint8_t>(i * 7 + 3);
        sum ^= plain[i];
    }
    // E[0] = D[0]; E[i] = NOT (D[i-1] XOR D[i]); ten data frames of at most 14 bytes.
    Bytes encoded(128);
    encoded[0] = plain[0];
    // Each byte is encoded against its plain predecessor, so decoding must run in order: D[i] =
    // NOT E[i] XOR D[i-1]. With plain bytes 3 and 10 the second is sent as NOT 9 = 0xF6, and NOT
    // 0xF6 XOR 3 gives 10 again.
    for (size_t i = 1; i < 128; ++i) {
        encoded[i] = static_cast<uint8_t>(~(plain[i - 1] ^ plain[i]));
    }
    // The first round sends the same data with one bit of the check sum flipped; the second starts
    // again with D1 and the complete data. That a single block is counted at the end shows the
    // refused round wrote nothing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint8_t check = attempt == 0 ? static_cast<uint8_t>(sum ^ 1) : sum;
        EXPECT_EQ(answerByte(frame({0xD1, 0xD1})), 0xD1);
        for (size_t at = 0; at < 128; at += 14) {
            // 128 is 9 * 14 + 2, so the last frame carries only 2 bytes and starts with D3.
            // Fourteen is the limit because the low half of the first byte can count 15, and the
            // D2 code takes one of them.
            const size_t n = std::min<size_t>(14, 128 - at);
            Bytes f{static_cast<uint8_t>(0xD1 + n), 0xD2};
            f.insert(f.end(), encoded.begin() + at, encoded.begin() + at + n);
            EXPECT_EQ(Send(station, frame(f)).size(), 1u) << "data frames get the acknowledgement only";
        }
        // The closing frame names the target block, 5, and the check sum; the block then lies at
        // byte 5 * 128 = 640 of the memory.
        const uint8_t answer = answerByte(frame({0xD3, 0xD3, 5, check}));
        if (attempt == 0) {
            EXPECT_NE(answer, 0xD3) << "a wrong check sum is refused";
        } else {
            EXPECT_EQ(answer, 0xD3);
        }
    }
    const auto memory = station.Legacy()->Memory();
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), memory.begin() + 5 * 128));
    EXPECT_EQ(station.Legacy()->BlocksWritten(), 1u);
    EXPECT_EQ(answerByte(frame({0xD1, 0xD4})), 0xD4);
    EXPECT_FALSE(station.Legacy()->BootMode());
}

TEST(SimStation, HostileReportsAreIgnored) {
    TSimStation station(FastStation({10}));
    const std::vector<Report> hostile = {
        {},            // nothing
        {0x00},        // report ID only
        {0x00, 0x02},  // no header byte
        Report(65, 0), // length 0
        [] {
            Report r = Out(0x01);
            r[1] = 1;
            return r;
        }(), // length below 2
        [] {
            Report r = Out(0x01);
            r[1] = 65;
            return r;
        }(), // length beyond the report
        [] {
            Report r = Out(0x01);
            r[0] = 7;
            return r;
        }(),                      // another report ID
        Report{0x00, 0x40, 0x01}, // length claims more than arrived
    };
    for (const Report& r : hostile) {
        EXPECT_TRUE(station.HandleOutputReport(r).empty());
    }
    // Malformed reports are dropped before they are counted, unlike a well-formed command the mode
    // does not serve, which does count.
    EXPECT_EQ(station.ExchangeCount(0x01), 0u);
    // Short payloads of every command of the program mode get nothing or a well-formed answer.
    for (int header = 0; header < 256; ++header) {
        for (const Report& r : station.HandleOutputReport(Out(static_cast<uint8_t>(header), {0x0A}))) {
            ASSERT_EQ(r.size(), 65u);
            EXPECT_GE(r[1], 2);
            // The first report of the radio module record states the length of the whole record,
            // 66 + 2 = 68, although it carries only 62 payload bytes itself.
            EXPECT_LE(r[1], 64 + 4) << "only the radio module record claims more than one report";
        }
    }
    EXPECT_FALSE(station.Vanished());
}

} // namespace
} // namespace tandrel::sim::testing
