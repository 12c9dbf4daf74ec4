// TDevice against the simulated station through the real transport on a virtual HID bus: identity,
// configuration records, the radio envelope's failures, every bootloader operation of a handheld, the
// test EEPROM, and the programming of a station in bootloader mode from a HEX file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>

#include "containers/Containers.h"
#include "device/VSM_Wire.h"
#include "tests/device/SimStationFixture.h"

namespace tandrel::device::testing {
namespace {

namespace w = wire;

// The second handheld is a copy of the first with another address. The configuration is edited
// before Start(), as in the other tests here that change it, and the child list must then give
// both addresses in configuration order.
TEST_F(DeviceOnSimulator, ProgramModeIdentityRecordsAndChildren) {
    fConfig.Handhelds.push_back(fConfig.Handhelds[0]);
    fConfig.Handhelds[1].NetworkAddress = 0x1234;
    Start();
    EXPECT_EQ(fDevice->Mode(), dmProgram);
    EXPECT_TRUE(fDevice->FirmwareValid());
    EXPECT_EQ(fDevice->FirmwareVersion(), 140u);
    EXPECT_EQ(fDevice->BootloaderVersion(), 12u);
    EXPECT_EQ(fDevice->Manufacturer(), "QRN");
    EXPECT_EQ(fDevice->Description(), "Vostrum");
    EXPECT_EQ(fDevice->Count(), 0u);

    TNetworkChildren children{};
    ASSERT_TRUE(fDevice->VSM_GetNetworkChildren(children));
    ASSERT_EQ(children.Count, 2);
    EXPECT_EQ(children.NetworkAddress[0], 10);
    EXPECT_EQ(children.NetworkAddress[1], 0x1234);

    // Starts at 1 so that a call that returned true without filling in the value could not pass
    // for a station whose flags are 0.
    uint32_t flags = 1;
    ASSERT_TRUE(fDevice->VSM_GetAutoInformFlags(flags));
    EXPECT_EQ(flags, 0u);
    ASSERT_TRUE(fDevice->VSM_SetAutoInformFlags(512));
    ASSERT_TRUE(fDevice->VSM_GetAutoInformFlags(flags));
    EXPECT_EQ(flags, 512u);

    // The record is written back whole, so it is read first and only two fields are changed; the
    // others return as they came. Reading into a second, zeroed record shows that 11 and 0x42 come
    // from the station and not from the host's own copy.
    TEEPromSettings settings{};
    ASSERT_TRUE(fDevice->VSM_ReadSettings(settings));
    EXPECT_EQ(settings.ChannelCount, 16);
    settings.ChannelCount = 11;
    settings.Reserved[7] = 0x42;
    ASSERT_TRUE(fDevice->VSM_WriteSettings(settings));
    TEEPromSettings back{};
    ASSERT_TRUE(fDevice->VSM_ReadSettings(back));
    EXPECT_EQ(back.ChannelCount, 11);
    EXPECT_EQ(back.Reserved[7], 0x42);

    TWirelessModuleVersion module{};
    ASSERT_TRUE(fDevice->VSM_GetWirelessModuleVersion(module));
    EXPECT_EQ(module.Version, 0x0203);
    EXPECT_STREQ(reinterpret_cast<const char*>(module.Name), "Vostrum RF 2.4 GHz");

    TSystemStateData state{};
    ASSERT_TRUE(fDevice->VSM_GetSystemState(state));
    EXPECT_EQ(state.ActiveChannel, 15);
    TRailComData railcom{};
    ASSERT_TRUE(fDevice->VSM_GetRailCom(railcom));
    EXPECT_EQ(railcom.Address, 3);
    uint32_t serial = 0;
    ASSERT_TRUE(fDevice->VSM_ReadSerialNumber(serial));
    EXPECT_EQ(serial, 100123u);
}

// Each fault hits the first radio exchange only; the next exchange must work again.
struct RadioFault {
    const char* Name;
    // Pointer to the member of TSimFaults that holds the trigger, so that one test body can arm
    // whichever fault the parameter names.
    sim::TSimTrigger sim::TSimFaults::*Trigger;
};

// GoogleTest finds this overload by its argument type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const RadioFault& f, std::ostream* os) {
    *os << f.Name;
}

class DeviceRadioFault : public DeviceOnSimulator, public ::testing::WithParamInterface<RadioFault> {};

TEST_P(DeviceRadioFault, FailsTheExchangeThenRecovers) {
    (fConfig.Faults.*(GetParam().Trigger)).AtExchanges = {1};
    Start();
    // Cases in which an answer never comes have to wait out their time-out; the cap keeps that
    // wait short.
    fDevice->SetReceiveTimeOutCap(50);
    // Without flag 512 the confirmation would be missing in any case. The first exchange would
    // then fail for the wrong reason, and the second could not succeed.
    ASSERT_TRUE(fDevice->VSM_SetAutoInformFlags(512));
    TFlashInfo info{};
    EXPECT_FALSE(fDevice->TDLBL_GetInfo(10, info));
    // Let late reports of the failed exchange arrive, then drop them as a fresh exchange would.
    ASSERT_TRUE(fServer->Pump().WaitIdle(std::chrono::milliseconds(500)));
    // The order matters: purging before the pump is idle could let a late report in behind the
    // purge, and the next exchange, which runs without a time-out policy, could take it for its
    // own answer.
    fUSB->Purge(1);
    ASSERT_TRUE(fDevice->TDLBL_GetInfo(10, info));
    EXPECT_EQ(info.Valid, 1);
}

// The last argument makes the case names part of the test names, so they must be unique and may
// not contain spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Faults, DeviceRadioFault,
                         ::testing::Values(RadioFault{"NegativeAck", &sim::TSimFaults::NakAck},
                                           RadioFault{"NegativeConfirmation", &sim::TSimFaults::NakConfirm},
                                           RadioFault{"MissingConfirmation", &sim::TSimFaults::DropConfirm},
                                           RadioFault{"MissingAck", &sim::TSimFaults::DropAck},
                                           RadioFault{"MissingReply", &sim::TSimFaults::DropReply},
                                           RadioFault{"ReplyForAnotherAddress",
                                                      &sim::TSimFaults::ForeignReply}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The flags are never set here, and a newly started station reports them as 0. The handheld at
// address 10 exists, yet the command fails, because without a time-out policy an exchange needs
// its confirmation.
TEST_F(DeviceOnSimulator, WithoutFlag512TheConfirmationNeverComes) {
    Start();
    fDevice->SetReceiveTimeOutCap(50);
    TFlashInfo info{};
    EXPECT_FALSE(fDevice->TDLBL_GetInfo(10, info));
}

// The handheld is at address 10, so nobody answers to 11. Flag 512 is set so that the failure
// comes from the address and not from a missing confirmation.
TEST_F(DeviceOnSimulator, UnknownHandheldIsRefused) {
    Start();
    fDevice->SetReceiveTimeOutCap(50);
    ASSERT_TRUE(fDevice->VSM_SetAutoInformFlags(512));
    TFlashInfo info{};
    EXPECT_FALSE(fDevice->TDLBL_GetInfo(11, info));
}

// The steps build on each other: the erase makes the sector empty, the pieces fill it, and the
// verify, the read and the direct look at the flash all compare against the same sector buffer.
TEST_F(DeviceOnSimulator, EveryBootloaderOperationOnTheHandheld) {
    Start();
    ASSERT_TRUE(fDevice->VSM_SetAutoInformFlags(512));
    const uint16_t hh = 10;

    TFlashInfo info{};
    ASSERT_TRUE(fDevice->TDLBL_GetInfo(hh, info));
    EXPECT_EQ(info.TotalSize, 128u * 1024);
    EXPECT_EQ(info.ResourceOffset, 0x10000u);
    TTestVersion version{};
    ASSERT_TRUE(fDevice->TDL_TestVersion(hh, version));
    EXPECT_EQ(version.CPUType, 649u);
    uint16_t mac = 0;
    ASSERT_TRUE(fDevice->TDL_ReadMACAddr(hh, mac));
    EXPECT_EQ(mac, 0x4D10);
    ASSERT_TRUE(fDevice->TDL_WriteMACAddr(hh, 0x1357));
    ASSERT_TRUE(fDevice->TDL_ReadMACAddr(hh, mac));
    EXPECT_EQ(mac, 0x1357);

    ASSERT_TRUE(fDevice->TDLBL_LockUI(hh, 50));
    ASSERT_TRUE(fDevice->TDLBL_EraseSector(hh, 0x3000));
    // Starts as false, the opposite of what is expected, so the true has to come from the call.
    bool empty = false;
    ASSERT_TRUE(fDevice->TDLBL_SectorEmpty(hh, 0x3000, empty));
    EXPECT_TRUE(empty);

    // Write one sector piece by piece, alternating with and without Verify.
    std::vector<uint8_t> sector(4096);
    // The factor 7 is odd, so the 256 bytes of a page take every value once, including 0xFF at
    // offset 36 (36 * 7 + 3 = 255).
    for (size_t i = 0; i < sector.size(); ++i) {
        sector[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    uint32_t position = 0;
    int pieces = 0;
    while (position < sector.size()) {
        // Each call is offered the whole rest of the sector and returns how much it wrote. The
        // first is offered 4096 bytes and takes 53, so the next starts at 0x3035 with 4043. After
        // four such pieces 212 bytes of the page are written, and the fifth stops at the page end
        // with 44.
        const int n =
            fDevice->TDLBL_PutData(hh, 0x3000 + position, sector.data() + position,
                                   static_cast<uint16_t>(sector.size() - position), pieces % 2 == 1);
        // A result of 0 or below would leave the position where it is or move it back, and the
        // loop would not end.
        ASSERT_GT(n, 0) << position;
        position += static_cast<uint32_t>(n);
        ++pieces;
    }
    EXPECT_EQ(pieces, 80); // 16 pages of four 53-byte pieces and one of 44
    ASSERT_TRUE(fDevice->TDLBL_SectorEmpty(hh, 0x3000, empty));
    EXPECT_FALSE(empty);

    uint8_t errorPage = 0;
    // The return value says only that the verify was carried out. The verdict is in errorPage: 255
    // when all pages match, otherwise the index of a page that differs.
    ASSERT_TRUE(fDevice->TDLBL_VerifySector(hh, 0x3000, sector.data(), errorPage));
    EXPECT_EQ(errorPage, 255);
    std::vector<uint8_t> wrong = sector;
    // Flips one bit in the host's copy only; the flash keeps its content. Offset 5 * 256 + 17 =
    // 1297 lies in page 5, which is the page the verify must name.
    wrong[5 * 256 + 17] ^= 0x01;
    ASSERT_TRUE(fDevice->TDLBL_VerifySector(hh, 0x3000, wrong.data(), errorPage));
    EXPECT_EQ(errorPage, 5);

    uint8_t back[64] = {};
    ASSERT_EQ(fDevice->TDLBL_GetData(hh, 0x3000 + 250, back, 100), 54);
    EXPECT_EQ(0, std::memcmp(back, sector.data() + 250, 54));
    // Compares the simulated flash itself, so the result does not depend on the radio commands
    // that are under test.
    EXPECT_TRUE(
        Station([&sector](sim::TSimStation& s) { return s.Handheld(10)->FlashEquals(0x3000, sector); }));

    ASSERT_TRUE(fDevice->TDLBL_LockUI(hh, 1));
    ASSERT_TRUE(fDevice->TDLBL_ResetCPU(hh, false));
}

TEST_F(DeviceOnSimulator, CorruptPageIsReportedByVerify) {
    // Address 0x2300 is page 3 of the sector at 0x2000. The last value limits the fault to one
    // occurrence: the first verify reports page 3 and the second finds the sector in order.
    // Nothing is written in this test, so the expected content is 0xFF throughout.
    fConfig.Faults.CorruptPages.push_back({10, 0x2000 + 3 * 256, 1});
    Start();
    ASSERT_TRUE(fDevice->VSM_SetAutoInformFlags(512));
    const std::vector<uint8_t> erased(4096, 0xFF);
    uint8_t errorPage = 0;
    ASSERT_TRUE(fDevice->TDLBL_VerifySector(10, 0x2000, erased.data(), errorPage));
    EXPECT_EQ(errorPage, 3);
    ASSERT_TRUE(fDevice->TDLBL_VerifySector(10, 0x2000, erased.data(), errorPage));
    EXPECT_EQ(errorPage, 255);
}

TEST_F(DeviceOnSimulator, EEPromTestCommandsWriteAndReadBack) {
    Start();
    ASSERT_TRUE(fDevice->VSM_SetAutoInformFlags(512));
    ASSERT_TRUE(fDevice->TDL_TestMode(10, true, 0xFF));
    uint8_t data[60];
    std::iota(std::begin(data), std::end(data), 0x20);
    // One command moves at most 48 bytes here, both writing and reading, and the result is the
    // number moved. A caller with more data has to go on from there itself.
    ASSERT_EQ(fDevice->TDL_TestWriteEEProm(10, 100, data, 60), 48);
    uint8_t back[100];
    std::fill(std::begin(back), std::end(back), 0);
    ASSERT_EQ(fDevice->TDL_TestReadEEProm(10, 100, back, 100), 48);
    EXPECT_EQ(0, std::memcmp(back, data, 48));
    // Address 110 is 10 bytes into the block written at 100, so the first byte read must be
    // data[10], which is 0x2A.
    ASSERT_EQ(fDevice->TDL_TestReadEEProm(10, 110, back, 10), 10);
    EXPECT_EQ(back[0], data[10]);
    // Bytes behind the 48 written are still erased.
    ASSERT_EQ(fDevice->TDL_TestReadEEProm(10, 148, back, 1), 1);
    // Had all 60 bytes been written, address 148 would hold data[48], which is 0x50. The 0xFF
    // shows that the write really ended after 48.
    EXPECT_EQ(back[0], 0xFF);
    EXPECT_TRUE(fDevice->TDL_TestSymbol(10, 3, true));
    EXPECT_TRUE(fDevice->TDL_TestSymbols(10, 1, 0x0F));
    EXPECT_TRUE(fDevice->TDL_TestBrightnessContrast(10, 80, 40));
    TTestState state{};
    EXPECT_TRUE(fDevice->TDL_TestState(10, state));
    EXPECT_TRUE(fDevice->TDL_TestMode(10, false, 0));
}

// Flag 512 is not set here, and these commands succeed all the same, unlike the radio commands.
// The block is written between entering and leaving boot mode, and the result is its full length
// of 128 bytes.
TEST_F(DeviceOnSimulator, LegacyHandheldVersionThroughXBusFrames) {
    Start();
    uint8_t v = 0, sub = 0;
    uint16_t sw = 0;
    ASSERT_TRUE(fDevice->PLU_GetVersionInfo(v, sub, sw));
    EXPECT_EQ(v, 3);
    EXPECT_EQ(sub, 6);
    EXPECT_EQ(sw, 500);
    ASSERT_TRUE(fDevice->PLU_EnterBootMode());
    std::vector<uint8_t> block(128);
    std::iota(block.begin(), block.end(), 0);
    EXPECT_EQ(fDevice->PLU_WriteBlock(2, block.data()), 128);
    EXPECT_TRUE(fDevice->PLU_ExitBootMode());
}

// ---- Station in bootloader mode ---------------------------------------------------------------

std::string HexLine(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
    // The checksum of an Intel HEX record covers the length, both address bytes, the type and the
    // data. The length field has two hex digits, so data may hold at most 255 bytes.
    uint32_t sum = static_cast<uint32_t>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    char buf[16];
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string line = buf;
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    // The two's complement of the sum, so that all bytes of a record add up to 0 modulo 256. For
    // the type 4 record with data 00 01 the sum is 2 + 4 + 1 = 7 and the checksum F9. The outer
    // mask turns 0x100 into 00 when the low byte of the sum is 0.
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + buf + "\n";
}

TEST_F(DeviceOnSimulator, BootloaderStationScannedErasedDownloadedVerified) {
    fConfig.Mode = dmBootLoader;
    TMemoryListView& view = fView;
    Start(&view);
    ASSERT_EQ(fDevice->Mode(), dmBootLoader);
    ASSERT_EQ(fDevice->Count(), 8u); // seven flash sectors, EEPROM last
    EXPECT_TRUE(fDevice->Items(7)->IsEEProm());
    EXPECT_EQ(fDevice->GetFlashStart(), 0x2000u);
    EXPECT_EQ(fDevice->GetTotalSize(), 7u * 0x2000 + 0x400);
    ASSERT_EQ(view.Count(), 8u);
    EXPECT_EQ(view.Item(0)->Caption(), "1");
    EXPECT_EQ(view.Item(0)->SubItem(0), "0x00002000");
    EXPECT_EQ(view.Item(0)->SubItem(1), "0x00002000");
    EXPECT_EQ(view.Item(0)->SubItem(2), "Ja"); // erased
    EXPECT_EQ(view.Item(7)->Caption(), "EEProm");
    EXPECT_EQ(view.Item(7)->SubItem(3), "Nein"); // EEPROM not eraseable
    EXPECT_EQ(view.Item(0)->Data(), fDevice->Items(0));
    EXPECT_EQ(view.UpdateDepth(), 0);

    // Old content in sector 2 makes it "not erased"; Erase() clears every flash sector.
    ASSERT_TRUE(Station([](sim::TSimStation& s) {
        const std::vector<uint8_t> junk(32, 0x00);
        return s.LoadStationMemory(0x4000, junk);
    }));
    fDevice->Update(false);
    ASSERT_FALSE(fDevice->Items(1)->Erased());
    std::string error = "alt";
    int progressCalls = 0;
    fDevice->RegisterEvents([&](TDevice* sender, int32_t max, int32_t) {
        EXPECT_EQ(sender, fDevice.get());
        EXPECT_EQ(max, 8);
        ++progressCalls;
    });
    ASSERT_TRUE(fDevice->Erase(error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(progressCalls, 8);
    EXPECT_TRUE(fDevice->Items(1)->Erased());
    fDevice->RegisterEvents({});

    // A HEX file with data in sectors 1 and 3 (with an FF byte inside a block) and the EEPROM.
    std::vector<uint8_t> a(100), b(40);
    std::iota(a.begin(), a.end(), 1);
    std::iota(b.begin(), b.end(), 0x80);
    b[5] = 0xFF;
    const std::string path = (fFiles.Path() / "station.hex").string();
    {
        std::ofstream hex(path);
        hex << HexLine(0, 0x2000, std::vector<uint8_t>(a.begin(), a.begin() + 16));
        for (size_t i = 16; i < a.size(); i += 16) {
            hex << HexLine(0, static_cast<uint16_t>(0x2000 + i),
                           std::vector<uint8_t>(a.begin() + i, a.begin() + static_cast<std::ptrdiff_t>(
                                                                               std::min(i + 16, a.size()))));
        }
        hex << HexLine(0, 0x6FF2, std::vector<uint8_t>(b.begin(), b.begin() + 14));
        hex << HexLine(0, 0x7000, std::vector<uint8_t>(b.begin() + 14, b.end()));
        hex << HexLine(4, 0, {0x00, 0x01});
        hex << HexLine(0, 0x0010, {0xE1, 0xE2});
        hex << HexLine(1, 0, {});
    }
    error.clear();
    ASSERT_TRUE(fDevice->DownloadFile(path, error)) << error;
    EXPECT_EQ(fDevice->Count(), 8u); // map read anew
    EXPECT_EQ(Station([](sim::TSimStation& s) { return s.ExchangeCount(w::kHdrFinish); }), 1u);
    std::vector<uint8_t> got(100);
    ASSERT_TRUE(Station([&got](sim::TSimStation& s) { return s.ReadStationMemory(0x2000, got); }));
    EXPECT_EQ(got, a);
    std::vector<uint8_t> ee(2);
    ASSERT_TRUE(Station([&ee](sim::TSimStation& s) { return s.ReadStationMemory(0x10010, ee); }));
    EXPECT_EQ(ee, (std::vector<uint8_t>{0xE1, 0xE2}));
    // Only Erase() erased (sector 2): the download found its sectors reported erased and wrote at once.
    EXPECT_EQ(Station([](sim::TSimStation& s) { return s.ExchangeCount(w::kHdrSectorErase); }), 1u);

    error.clear();
    EXPECT_TRUE(fDevice->VerifyFile(path, error)) << error;

    // One byte changed on the station: the verify names sector, address and both bytes.
    ASSERT_TRUE(Station([](sim::TSimStation& s) {
        const std::vector<uint8_t> changed{0x00};
        return s.LoadStationMemory(0x2000 + 41, changed);
    }));
    EXPECT_FALSE(fDevice->VerifyFile(path, error));
    EXPECT_EQ(error, "Unterschiedliche Daten in Sektor 1 (Adresse=0x00002029, Erwartet=0x2A, Gelesen=0x00)");

    // Start leaves the bootloader as far as the host knows.
    error.clear();
    EXPECT_TRUE(fDevice->Start(error)) << error;
    EXPECT_EQ(fDevice->Mode(), dmUnknown);
}

TEST_F(DeviceOnSimulator, ContainerDownloadReportsProgressAndVerifies) {
    fConfig.Mode = dmBootLoader;
    Start();
    ASSERT_EQ(fDevice->Count(), 8u);
    containers::TStringContainer hex;
    std::vector<uint8_t> data(300);
    std::iota(data.begin(), data.end(), 0);
    for (size_t i = 0; i < data.size(); i += 16) {
        const std::string line = HexLine(
            0, static_cast<uint16_t>(0x8000 + i),
            std::vector<uint8_t>(data.begin() + i,
                                 data.begin() + static_cast<std::ptrdiff_t>(std::min(i + 16, data.size()))));
        hex.AddLine(std::u16string(line.begin(), line.end() - 1));
    }
    std::vector<int32_t> positions;
    int32_t max = 0;
    fDevice->RegisterEvents([&](TDevice*, int32_t m, int32_t p) {
        max = m;
        positions.push_back(p);
    });
    std::string error;
    ASSERT_TRUE(fDevice->DownloadContainer(&hex, error)) << error;
    EXPECT_EQ(max, static_cast<int32_t>(fDevice->GetTotalSize()));
    ASSERT_GE(positions.size(), 3u);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.front(), 0x6000); // the first data lie 0x6000 behind the flash start
    EXPECT_EQ(positions.back(), max);
    EXPECT_EQ(fDevice->StartTime(), 0u);
    std::vector<uint8_t> got(data.size());
    ASSERT_TRUE(Station([&got](sim::TSimStation& s) { return s.ReadStationMemory(0x8000, got); }));
    EXPECT_EQ(got, data);
    EXPECT_TRUE(fDevice->VerifyContainer(&hex, error)) << error;
    EXPECT_FALSE(fDevice->VerifyContainer(nullptr, error));
    EXPECT_EQ(error, "Die Parameter der Routine BuildFirmwareEx sind ungültig (FN=, SC=0x00000000)!");
}

TEST_F(DeviceOnSimulator, ResetWithClearMarkerClearsFirmwareValid) {
    Start();
    std::string error;
    ASSERT_TRUE(fDevice->Reset(true, error)) << error;
    EXPECT_EQ(fDevice->Mode(), dmUnknown);
    // Reset() returns before the station is known to have dealt with it. The simulator must come
    // to rest before its marker is looked at and before the device asks for the mode again.
    ASSERT_TRUE(fServer->Pump().WaitIdle(std::chrono::milliseconds(500)));
    EXPECT_FALSE(Station([](sim::TSimStation& s) { return s.FirmwareValid(); }));
    // Until this call the host knows no mode. The station started in program mode; with the marker
    // cleared it now reports the bootloader, and the memory map with its eight entries is there.
    fDevice->Update(false);
    EXPECT_EQ(fDevice->Mode(), dmBootLoader);
    EXPECT_FALSE(fDevice->FirmwareValid());
    EXPECT_EQ(fDevice->Count(), 8u);
}

} // namespace
} // namespace tandrel::device::testing
