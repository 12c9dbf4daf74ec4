// The host-side object of one connected station (TDevice), its sectors (TSector) and every command of
// the station and of the handhelds behind it.
//
// Conventions: failures are results (false, -1 or another negative code, an empty image); operations
// that explain a failure take an Error text (in and out) and put a German message into it. Nothing
// here raises. Exactly one exchange runs on a device at a time (no lock): the receive loop takes the
// first report with the expected header.
//
// Frame: byte 0 length (data + 2), byte 1 header, up to 62 data bytes (device/VSM_Wire.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/BuildFirmware.h"
#include "device/ListView.h"
#include "device/RadioExchange.h"
#include "device/VSM_ConfigTypes.h"

namespace tandrel::usb {
class TUSB;
class TEndPoint;
} // namespace tandrel::usb

namespace tandrel::containers {
class TStringContainer;
} // namespace tandrel::containers

namespace tandrel::device {

class TDevice;

// Progress callback: Sender, Max, Position.
using TSetProgressEvent = std::function<void(TDevice* Sender, int32_t Max, int32_t Position)>;

// The parsed device-info reply (command 01).
struct TDeviceInfo {
    TDeviceMode Mode = dmUnknown;
    bool FirmwareValid = false;
    uint32_t BootloaderVersion = 0;
    uint32_t FirmwareVersion = 0;
    std::string Manufacturer; // UTF-8 from the reply's UTF-16LE text
    std::string Description;
};

// Parses the data of a device-info reply. Reads only the bytes given: a text without its zero unit
// ends at the end of the data, an odd last byte is ignored, and a reply shorter than the 10 fixed
// bytes leaves the missing numbers 0. Unpaired UTF-16 surrogates become U+FFFD.
void ParseDeviceInfo(std::span<const uint8_t> Data, TDeviceInfo& Info);

// X (XOR, seed 0x55) and S (sum, seed 0xAA) checksums of the 16 pages of a 4096-byte sector.
void CalcPageChecksums(const uint8_t* SectorData, uint8_t (&X)[16], uint8_t (&S)[16]);

// The block encoding of PLU_WriteBlock: E[0] = D[0], E[i] = ~(D[i-1] ^ D[i]); returns the XOR of all
// plain bytes (the block's check sum).
uint8_t PLU_EncodeBlock(const uint8_t (&Data)[128], uint8_t (&Encoded)[128]);

// One sector of the station's memory map, owned by its TDevice.
class TSector {
public:
    // CreateNew: sector info zeroed, no row.
    TSector(TDevice* aDevice, uint8_t aIndex);
    ~TSector();
    TSector(const TSector&) = delete;
    TSector& operator=(const TSector&) = delete;

    // Queries index aIndex; the sector only if the reply had 14 bytes and its Valid bit. With a list
    // view the sector gets a row whose data reference is the sector.
    static std::unique_ptr<TSector> Scan(TDevice* aDevice, TListView* aListView, uint8_t aIndex);

    // Sector-info command (F8): true when the fresh reply (14 bytes) has its Valid bit.
    bool Update();
    // Erases this sector (F9) and re-reads its info.
    bool Erase(std::string& Error);

    bool IsFlash() const { return fSectorInfo.Index != kEEPromSectorIndex; }
    bool IsEEProm() const { return fSectorInfo.Index == kEEPromSectorIndex; }
    uint32_t Number() const { return fSectorInfo.SectorNumber; }
    uint32_t Adress() const { return fSectorInfo.SectorAdress; }
    uint32_t Size() const { return fSectorInfo.SectorSize; }
    uint8_t Flags() const { return fSectorInfo.Flags; }
    bool Valid() const { return (fSectorInfo.Flags & kSectorFlagValid) != 0; }
    bool Erased() const { return (fSectorInfo.Flags & kSectorFlagErased) != 0; }
    bool Eraseable() const { return (fSectorInfo.Flags & kSectorFlagEraseable) != 0; }
    bool Writeable() const { return (fSectorInfo.Flags & kSectorFlagWriteable) != 0; }
    bool Readable() const { return (fSectorInfo.Flags & kSectorFlagReadable) != 0; }

    // The index this sector was requested under, its last reply, and its row (or nullptr).
    uint8_t Index() const { return fIndex; }
    const TSectorInfo& SectorInfo() const { return fSectorInfo; }
    TListItem* ListItem() const { return fListItem; }
    TDevice* Device() const { return fDevice; }

private:
    friend class TDevice;
    void UpdateListItem();
    // Reads up to 54 bytes at Address into Buffer (BufferSize bytes); bytes received or -1.
    int32_t ReadSectorData(uint8_t* Buffer, uint16_t BufferSize, uint32_t Address, uint32_t Count);
    // Writes up to 54 bytes at Address; bytes the station wrote or -1.
    int32_t WriteSectorData(const uint8_t* Data, uint32_t Address, uint32_t Count);

    bool fEraseFlag = false;
    TDevice* fDevice = nullptr;
    TListItem* fListItem = nullptr;
    TListView* fListView = nullptr; // the view that owns fListItem
    uint8_t fIndex = 0;
    TSectorInfo fSectorInfo{};
};

// The result of comparing or reading the station's memory through its bootloader.
enum class TMemoryCheck : uint8_t {
    Ok,            // read (and, for a verify, equal to the image) as far as asked
    Differs,       // a byte the image holds differs from the station's
    UnknownSector, // an address in no sector of the map
    Unreadable,    // a sector the map marks as not readable
    ReadFailed,    // a read went unanswered, came back empty or made no progress
    Stopped,       // the stop flag was set before the next block (SetStopFlag)
};

class TDevice {
public:
    // Stores the transport (not owned) and the optional list view (not owned), copies the transport's
    // device path, mode dmUnknown. No exchange.
    TDevice(usb::TUSB* aUSB, TListView* aListView);
    ~TDevice();
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;

    // ---- Transfers ----------------------------------------------------------------------------
    // Sends one frame (unless WriteHeader is 0) and, when ReadBuffer and ReadDataSize are given, waits
    // up to about ReceiveTimeOut ms for a report with ReceiveHeader. Stores the reply's full data
    // length through ReadDataSize and copies at most MaxReadBufferSize bytes. A report whose length
    // byte claims more than was received is cut to the received bytes. WriteDataSize above 62 fails.
    bool TransferEx(uint8_t WriteHeader, uint8_t ReceiveHeader, const void* WriteBuffer,
                    uint16_t WriteDataSize, void* ReadBuffer, uint16_t MaxReadBufferSize,
                    uint16_t* ReadDataSize, uint32_t ReceiveTimeOut);
    // TransferEx(Header, Header, ...).
    bool Transfer(uint8_t Header, const void* WriteBuffer, uint16_t WriteDataSize, void* ReadBuffer,
                  uint16_t MaxReadBufferSize, uint16_t* ReadDataSize, uint32_t ReceiveTimeOut);
    // One radio-envelope exchange with the handheld at NetworkAddress (payload at most 59 bytes, more
    // fails). Without ReadBuffer it ends after the data confirmation. The reply data are cut to
    // MaxReadBufferSize, and the stored size is the number of bytes copied.
    bool TransferWireless(uint16_t NetworkAddress, uint8_t Header, const void* WriteBuffer,
                          uint16_t WriteDataSize, void* ReadBuffer, uint16_t MaxReadBufferSize,
                          uint16_t* ReadDataSize, uint32_t ReceiveTimeOut);
    // Stores the progress callback (an empty function clears it).
    void RegisterEvents(TSetProgressEvent aOnSetProgress);

    // Why the last TransferWireless (and so the last handheld command) ended as it did.
    TWirelessOutcome LastWirelessOutcome() const { return fLastWirelessOutcome; }
    // The waits of the radio phases (not owned; null, the default, waits each command's own time-out
    // in every phase). With a policy, stale input is dropped before each request and answers that do
    // not belong to the request are passed over (device/RadioExchange.h). The receive time-out cap
    // still applies on top.
    void SetRadioTimeOutPolicy(IRadioTimeOutPolicy* aPolicy) { fTimeOutPolicy = aPolicy; }
    IRadioTimeOutPolicy* RadioTimeOutPolicy() const { return fTimeOutPolicy; }
    // Radio acknowledgements, confirmations and replies that came when nothing waited for them any
    // more (after their wait had run out, or a second time), since the device object was created.
    uint64_t LateRadioAnswers() const { return fLateRadioAnswers; }

    // ---- Identity and sector map --------------------------------------------------------------
    // Refreshes mode, versions and texts; with false also rebuilds the sector list (bootloader mode).
    void Update(bool OnlyBaseInformation);

    // ---- Station flash programming ------------------------------------------------------------
    bool FinishProgram(std::string& Error);
    // The image of the whole station (base GetFlashStart, size GetTotalSize) from a HEX file or a
    // container; empty on failure (Error set by the builder).
    TFlashImage BuildFirmware(const std::string& FileName,
                              const containers::TStringContainer* FirmwareContainer, std::string& Error);
    // Buffer: the image, position p = address GetFlashStart + p; an empty span (data() == nullptr)
    // means no image. Positions at or beyond Buffer.size() count as erased (0xFF).
    bool DownloadEx(std::span<const uint8_t> Buffer, std::string& Error);
    // DownloadEx without the finish command: the image is written (erasing each sector before its first
    // write) but the station's firmware-valid flag is left as it is, so that the caller can read the
    // image back before it finishes.
    bool WriteImage(std::span<const uint8_t> Buffer, std::string& Error);
    bool VerifyEx(std::span<const uint8_t> Buffer, std::string& Error);
    bool DownloadFile(const std::string& FileName, std::string& Error);
    bool DownloadContainer(const containers::TStringContainer* StringContainer, std::string& Error);
    bool VerifyFile(const std::string& FileName, std::string& Error);
    bool VerifyContainer(const containers::TStringContainer* StringContainer, std::string& Error);
    bool Erase(std::string& Error);
    // Reads Count bytes of the station's memory from Address (bootloader mode, within readable sectors
    // of the map) into Data, in blocks of up to 54 bytes on the 4-byte grid that never cross a sector's
    // end. False with Error worded as the verify words it; Data then holds the bytes read so far.
    bool ReadMemory(uint32_t Address, uint32_t Count, std::vector<uint8_t>& Data, std::string& Error);
    // What the last VerifyEx or ReadMemory found, beside its Error text: callers decide by this.
    TMemoryCheck LastMemoryCheck() const { return fLastMemoryCheck; }
    // A stop flag (not owned; null: none) that VerifyEx, ReadMemory and Erase look at before each block
    // or sector: once it is set they end after the exchange under way, false, with LastMemoryCheck()
    // Stopped (Erase: with nothing more erased). Writing takes no stop: a half-written sector is worse
    // than a finished one.
    void SetStopFlag(const std::atomic<bool>* Stop) { fStop = Stop; }
    bool Start(std::string& Error);
    bool Reset(bool ClearFirmwareValid, std::string& Error);

    // ---- Event handlers (signature of the transport's events) --------------------------------
    // Reopens fDeviceName; the result is ignored.
    void OnArrival(usb::TUSB& Sender);
    // Update(false).
    void OnConnected(usb::TUSB& Sender);

    // Frees every sector and empties the list.
    void DestroyAll();

    // ---- Progress -----------------------------------------------------------------------------
    void StartProgress(int32_t Max);
    void SetProgress(int32_t Position);
    void StopProgress();

    // ---- Station configuration (only in dmProgram; otherwise false without an exchange) --------
    bool VSM_SetAutoInformFlags(uint32_t AutoInformFlags);
    bool VSM_GetAutoInformFlags(uint32_t& AutoInformFlags);
    bool VSM_ReadSerialNumber(uint32_t& SerialNumber);
    bool VSM_WriteSerialNumber(uint32_t SerialNumber);
    bool VSM_ReadSecurity(TEEPromSecurity& Security);
    bool VSM_WriteSecurity(const TEEPromSecurity& Security);
    bool VSM_ReadSettings(TEEPromSettings& Settings);
    bool VSM_WriteSettings(const TEEPromSettings& Settings);
    bool VSM_ReadDCCSettings(TEEPromDCCSettings& DCCSettings);
    bool VSM_WriteDCCSettings(const TEEPromDCCSettings& DCCSettings);
    // Clears the record first, also in the wrong mode.
    bool VSM_GetNetworkChildren(TNetworkChildren& NetworkChildren);
    // Two header-20 reports: 62 + 4 data bytes (device/VSM_Wire.h).
    bool VSM_GetWirelessModuleVersion(TWirelessModuleVersion& WirelessModuleVersion);
    bool VSM_GetSystemState(TSystemStateData& SystemStateData);
    bool VSM_GetRailCom(TRailComData& RailComData);
    bool VSM_RMBus_GetData(uint8_t GroupAddress);
    bool VSM_RMBus_ProgramModule(uint8_t ModuleAddress);
    bool VSM_RailCom_GetData();
    bool VSM_SystemState_GetData();

    // ---- Handheld bootloader, address and version commands ------------------------------------
    bool TDL_ReadMACAddr(uint16_t NetworkAddress, uint16_t& MACAddr);
    bool TDL_WriteMACAddr(uint16_t NetworkAddress, uint16_t MACAddr);
    bool TDLBL_GetInfo(uint16_t NetworkAddress, TFlashInfo& FlashInfo);
    bool TDLBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress);
    // SectorData: 4096 bytes. ErrorPage 255 on every failure and when all pages match.
    bool TDLBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* SectorData,
                            uint8_t& ErrorPage);
    bool TDLBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty);
    // Bytes written (1..53, never across a 256-byte page) or -1.
    int TDLBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const uint8_t* DataPointer, uint16_t DataSize,
                      bool Verify);
    // Bytes read (0..54) or -1; DataPointer written only on success.
    int TDLBL_GetData(uint16_t NetworkAddress, uint32_t Adress, uint8_t* DataPointer, uint16_t DataSize);
    // LockTime in seconds (device/VSM_Wire.h kLockTimeUnitMs).
    bool TDLBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime);
    bool TDLBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm);
    bool TDL_TestVersion(uint16_t NetworkAddress, TTestVersion& TestVersion);

    // ---- Handheld test commands ---------------------------------------------------------------
    bool TDL_TestMode(uint16_t NetworkAddress, bool EnableTestMode, uint8_t DisplayMask);
    bool TDL_TestSymbol(uint16_t NetworkAddress, uint8_t SymbolIndex, bool SymbolState);
    bool TDL_TestSymbols(uint16_t NetworkAddress, uint8_t GroupIndex, uint8_t GroupState);
    // Bytes copied to ReadData (at most min(ReadBufferSize, 48)) or -1.
    int TDL_TestReadEEProm(uint16_t NetworkAddress, uint16_t Offset, uint8_t* ReadData,
                           uint16_t ReadBufferSize);
    // Bytes written (at most 48) or -1.
    int TDL_TestWriteEEProm(uint16_t NetworkAddress, uint16_t Offset, const uint8_t* WriteData,
                            uint16_t WriteBufferSize);
    bool TDL_TestState(uint16_t NetworkAddress, TTestState& TestState);
    bool TDL_TestBrightnessContrast(uint16_t NetworkAddress, uint8_t Brightness, uint8_t Contrast);

    // ---- Legacy handheld update commands (X-Bus frames, header 41) ----------------------------
    // SendBuffer: the frame's header and its n data bytes (n = low nibble); the check byte is added.
    // -1 on failure, 0 when no answer was wanted, else the number of answer bytes in ReceiveBuffer
    // (never more than ReceiveBufferSize).
    int PLU_SendBuffer(const uint8_t* SendBuffer, uint8_t* ReceiveBuffer, uint16_t ReceiveBufferSize);
    // The same with the frame given as bytes; missing data bytes are sent as 0.
    int PLU_SendArray(std::span<const uint8_t> Frame, uint8_t* ReceiveBuffer, uint16_t ReceiveBufferSize);
    int PLU_SendArray(std::initializer_list<uint8_t> Frame, uint8_t* ReceiveBuffer,
                      uint16_t ReceiveBufferSize) {
        return PLU_SendArray(std::span<const uint8_t>(Frame.begin(), Frame.size()), ReceiveBuffer,
                             ReceiveBufferSize);
    }
    bool PLU_EnterTestMode();
    bool PLU_ExitTestMode();
    // Outputs 0 on failure; bytes an accepted short answer does not carry count as 0.
    bool PLU_GetVersionInfo(uint8_t& XBusVersion, uint8_t& XBusSubVersion, uint16_t& SoftwareVersion);
    bool PLU_ResetCPU(bool Wait);
    bool PLU_EnterBootMode();
    bool PLU_InitData();
    // n (at most 14) or -1.
    int PLU_SendData(const uint8_t* Data, int32_t DataSize);
    bool PLU_WriteData(uint8_t Segment, uint8_t CheckSum);
    bool PLU_ExitBootMode();
    // Data: 128 bytes. 128, -2 (a data frame failed) or -3 (init or write command failed).
    int PLU_WriteBlock(uint8_t Segment, const uint8_t* Data);

    // ---- Sector list queries ------------------------------------------------------------------
    size_t Count() const { return fItems.size(); }
    // Sector Index, nullptr outside 0 .. Count() - 1.
    TSector* Items(size_t Index) const { return Get(Index); }
    TSector* FindSector(uint32_t Address) const;
    uint32_t GetTotalSize() const;
    uint32_t GetFlashStart() const;

    // ---- Read-only accessors ------------------------------------------------------------------
    const std::string& DeviceName() const { return fDeviceName; }
    usb::TUSB* USB() const { return fUSB; }
    TDeviceMode Mode() const { return fMode; }
    bool FirmwareValid() const { return fFirmwareValid; }
    uint32_t BootloaderVersion() const { return fBootloaderVersion; }
    uint32_t FirmwareVersion() const { return fFirmwareVersion; }
    // The texts of the last device-info reply (no property in the original, read-only here).
    const std::string& Manufacturer() const { return fManufacturer; }
    const std::string& Description() const { return fDescription; }
    TListView* ListView() const { return fListView; }
    uint32_t StartTime() const { return fStartTime; }
    int32_t MaxProgress() const { return fMaxProgress; }

    // Caps every receive time-out of this device at aMaxMs milliseconds (0 = no cap, the default).
    // Lets tests of missing replies run in milliseconds; the program never sets it.
    void SetReceiveTimeOutCap(uint32_t aMaxMs) { fTimeOutCap = aMaxMs; }

private:
    friend class TSector;
    bool Download(std::span<const uint8_t> Buffer, bool Finish, std::string& Error);
    TSector* Get(size_t Index) const { return Index < fItems.size() ? fItems[Index].get() : nullptr; }
    void SetMode(TDeviceMode aMode) { fMode = aMode; }
    bool ReadDeviceInfo(TDeviceMode& Mode, bool& FirmwareValid, uint32_t& BootloaderVersion,
                        uint32_t& FirmwareVersion, std::string& Manufacturer, std::string& Description);
    uint32_t CapTimeOut(uint32_t ms) const { return fTimeOutCap != 0 && ms > fTimeOutCap ? fTimeOutCap : ms; }
    // Counts a radio report that no exchange takes (TDevice::LateRadioAnswers). Seen as it came
    // (Seen): when it answers the phase whose wait ran out last, the policy learns how long it took at
    // least. Reports drained before a request may have waited in the queue for long: not measured.
    void CountIfLate(std::span<const uint8_t> report, bool Seen);
    // Drops (and counts) the input queued before a new request.
    void DropStaleInput();
    // One output frame (payload at most 62 bytes); false when the transport does not take it.
    bool SendFrame(uint8_t WriteHeader, const void* WriteBuffer, uint16_t WriteDataSize);
    // A report an exchange waits for: its header, the first data bytes it must have, where its data go.
    struct TExpectedReport {
        uint8_t Header;
        std::span<const uint8_t> Match;
        void* Buffer;
        uint16_t MaxSize;
        uint16_t* DataSize; // the report's full data length
    };
    // Takes queued input reports until one fits one of Expected (header and Match), for up to about
    // ReceiveTimeOut ms; the index of the one that came, or -1.
    int ReceiveOneOf(usb::TEndPoint& Input, std::span<const TExpectedReport> Expected,
                     uint32_t ReceiveTimeOut, bool WithinTimeOut);
    // Takes queued input reports until one has ReceiveHeader and data that begin with Match, for up to
    // about ReceiveTimeOut ms; WithinTimeOut ends the last read with the time-out instead of letting it
    // wait the whole time-out again.
    bool ReceiveReport(usb::TEndPoint& Input, uint8_t ReceiveHeader, std::span<const uint8_t> Match,
                       void* ReadBuffer, uint16_t MaxReadBufferSize, uint16_t* ReadDataSize,
                       uint32_t ReceiveTimeOut, bool WithinTimeOut);
    // TransferWireless; under a time-out policy the reply's data must also begin with ReplyEcho (the
    // flash address or value the handheld echoes), otherwise it is taken as a late answer to an
    // earlier request and passed over.
    bool RadioExchange(uint16_t NetworkAddress, uint8_t Header, const void* WriteBuffer,
                       uint16_t WriteDataSize, void* ReadBuffer, uint16_t MaxReadBufferSize,
                       uint16_t* ReadDataSize, uint32_t ReceiveTimeOut, std::span<const uint8_t> ReplyEcho);
    // The radio exchange of a handheld command whose reply must have at least MinSize bytes; the
    // reply lands in Reply (ReplySize bytes) and its (cut) size in Received.
    bool WirelessQuery(uint16_t NetworkAddress, uint8_t Header, const void* Payload, uint16_t PayloadSize,
                       void* Reply, uint16_t ReplySize, uint16_t& Received, uint32_t TimeOut,
                       std::span<const uint8_t> ReplyEcho = {});
    // A handheld command that fails before any exchange: the last outcome must not be an earlier one's.
    template <typename T>
    T NoExchange(T result) {
        fLastWirelessOutcome = TWirelessOutcome::None;
        return result;
    }
    bool WirelessEcho(uint16_t NetworkAddress, uint8_t Header, const uint8_t* Payload, uint16_t PayloadSize);
    bool ConfigRead(uint8_t RequestHeader, uint8_t ReplyHeader, void* Record, uint16_t RecordSize);
    bool ConfigWrite(uint8_t Header, const void* Payload, uint16_t PayloadSize);
    bool PLU_Command(std::initializer_list<uint8_t> Frame, uint8_t Expected);

    std::string fDeviceName;
    std::string fManufacturer;
    std::string fDescription;
    uint32_t fBootloaderVersion = 0;
    uint32_t fFirmwareVersion = 0;
    int32_t fMaxProgress = 0;
    usb::TUSB* fUSB = nullptr;
    TListView* fListView = nullptr;
    TDeviceMode fMode = dmUnknown;
    bool fFirmwareValid = false;
    uint32_t fStartTime = 0;
    TSetProgressEvent fOnSetProgress;
    std::vector<std::unique_ptr<TSector>> fItems;
    uint32_t fTimeOutCap = 0;
    IRadioTimeOutPolicy* fTimeOutPolicy = nullptr;
    uint64_t fLateRadioAnswers = 0;
    // The phase whose wait ran out last, until the next exchange is acknowledged (a station serves
    // one request at a time, so its late answer comes before that acknowledgement or not at all).
    struct TTimedOutPhase {
        bool Open = false;
        uint16_t NetworkAddress = 0;
        uint8_t Header = 0;
        TRadioPhase Phase = TRadioPhase::Reply;
        uint64_t StartMicros = 0;
    };
    TTimedOutPhase fTimedOut;
    TWirelessOutcome fLastWirelessOutcome = TWirelessOutcome::None;
    TMemoryCheck fLastMemoryCheck = TMemoryCheck::Ok;
    const std::atomic<bool>* fStop = nullptr;

    bool StopRequested() const { return fStop != nullptr && fStop->load(); }
    // Ends a read or verify at a stop request: the check and the error set; true when it did.
    bool StoppedHere(std::string& Error);
};

} // namespace tandrel::device
