// The legacy handheld update path: X-Bus frames carried in station reports with header 41.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "device/DeviceInternal.h"
#include "device/VSM_ConfigCode.h"
#include "device/VSM_Wire.h"

namespace tandrel::device {

namespace w = wire;

namespace {

// Answer buffer of the commands: one report carries at most 62 data bytes.
constexpr uint16_t kAnswerBuffer = 64;

// The steady clock does not jump when the system time is changed, so differences between two calls
// are usable as waiting times.
uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The length test comes first and also rejects the -1 of a failed send, so the answer bytes are
// not read then. After that the group bits and the repeated command code must fit.
bool AcceptAnswer(int received, const uint8_t* answer, uint8_t expected) {
    return received >= 3 && (answer[0] & w::kXBusGroupMask) == w::kXBusGroupPLU && answer[1] == expected;
}

} // namespace

// The first byte stays as it is; each later one becomes the complement of its XOR with the plain
// byte before it. 0x10, 0x12 gives 0x10, 0xFD, and equal neighbours give 0xFF. The result is the
// XOR of the plain bytes, not of the encoded ones. Encoded must not overlap Data, which is read
// back one position.
uint8_t PLU_EncodeBlock(const uint8_t (&Data)[128], uint8_t (&Encoded)[128]) {
    uint8_t checkSum = Data[0];
    Encoded[0] = Data[0];
    for (size_t i = 1; i < 128; ++i) {
        Encoded[i] = static_cast<uint8_t>(~(Data[i - 1] ^ Data[i]));
        checkSum ^= Data[i];
    }
    return checkSum;
}

// Sends one frame and waits for its acknowledgement, then for an answer if a receive buffer is
// given. Returns the answer's size, 0 when no answer was wanted, or -1.
int TDevice::PLU_SendBuffer(const uint8_t* SendBuffer, uint8_t* ReceiveBuffer, uint16_t ReceiveBufferSize) {
    if (SendBuffer == nullptr) {
        return -1;
    }
    // The low four bits of the first byte count the bytes after it. 0xD2 gives n = 2: three bytes
    // are copied, the check goes to frame[3] and four bytes are sent. SendBuffer must hold n + 1
    // bytes.
    const size_t n = SendBuffer[0] & 0x0F;
    uint8_t frame[w::kXBusMaxFrame];
    std::memcpy(frame, SendBuffer, n + 1);
    frame[n + 1] = w::XBusCheck(std::span<const uint8_t>(frame, n + 1));

    usb::TEndPointPtr input = detail::InputEndPoint(fUSB);
    if (!input) {
        return -1;
    }
    // The acknowledgement and the answer both carry header 41; one raise keeps an answer that arrives
    // right behind the acknowledgement queued for the second receive.
    detail::TDirectReadScope direct(*input);
    uint8_t ack[kAnswerBuffer];
    uint16_t ackSize = 0;
    // The acknowledgement has to be exactly two zero bytes; anything else ends the call before the
    // answer is awaited.
    if (!Transfer(w::kHdrXBus, frame, static_cast<uint16_t>(n + 2), ack, sizeof ack, &ackSize,
                  w::kTimeoutXBus) ||
        ackSize != 2 || ack[0] != 0 || ack[1] != 0) {
        return -1;
    }
    if (ReceiveBuffer == nullptr || ReceiveBufferSize == 0) {
        return 0;
    }
    uint16_t received = 0;
    if (!TransferEx(0, w::kHdrXBus, nullptr, 0, ReceiveBuffer, ReceiveBufferSize, &received,
                    w::kTimeoutXBus)) {
        return -1;
    }
    return std::min(received, ReceiveBufferSize);
}

int TDevice::PLU_SendArray(std::span<const uint8_t> Frame, uint8_t* ReceiveBuffer,
                           uint16_t ReceiveBufferSize) {
    // Header plus up to 15 data bytes; data the array does not hold go out as 0.
    uint8_t local[w::kXBusMaxFrame] = {};
    std::memcpy(local, Frame.data(), std::min(Frame.size(), sizeof local - 1));
    return PLU_SendBuffer(local, ReceiveBuffer, ReceiveBufferSize);
}

bool TDevice::PLU_Command(std::initializer_list<uint8_t> Frame, uint8_t Expected) {
    uint8_t answer[kAnswerBuffer] = {};
    const int r = PLU_SendArray(Frame, answer, sizeof answer);
    return AcceptAnswer(r, answer, Expected);
}

bool TDevice::PLU_EnterTestMode() {
    return PLU_Command({0xD2, 0x01, 0x00}, 0x01);
}

bool TDevice::PLU_ExitTestMode() {
    // The expected code 0x00 also matches a zeroed buffer, so it is the length and group tests of
    // AcceptAnswer that tell a real answer from none.
    return PLU_Command({0xD2, 0x00, 0x00}, 0x00);
}

bool TDevice::PLU_GetVersionInfo(uint8_t& XBusVersion, uint8_t& XBusSubVersion, uint16_t& SoftwareVersion) {
    uint8_t answer[kAnswerBuffer] = {};
    const int r = PLU_SendArray({0xD1, w::kPLU_VersionInfo}, answer, sizeof answer);
    if (!AcceptAnswer(r, answer, w::kPLU_VersionInfo)) {
        XBusVersion = 0;
        XBusSubVersion = 0;
        SoftwareVersion = 0;
        return false;
    }
    // The buffer starts zeroed, so the bytes of a short answer that never came read as 0.
    XBusVersion = answer[2];
    XBusSubVersion = answer[3];
    // For example, 1 and 44 give 1 * 256 + 44 = 300.
    SoftwareVersion = static_cast<uint16_t>(answer[4] * 256 + answer[5]); // high byte first
    return true;
}

// The answer to the reset command is ignored. With Wait the version query is repeated until it is
// answered, which shows that the handheld responds again; without Wait, true says nothing about
// the outcome.
bool TDevice::PLU_ResetCPU(bool Wait) {
    uint8_t answer[kAnswerBuffer] = {};
    (void)PLU_SendArray({0xD1, w::kPLU_ResetCPU}, answer, sizeof answer);
    if (!Wait) {
        return true;
    }
    // The poll window spans ten receive time-outs; a cap on those shrinks it alike.
    const uint32_t window = fTimeOutCap != 0 ? std::min<uint32_t>(w::kTimeoutPLUResetPoll, fTimeOutCap * 10)
                                             : w::kTimeoutPLUResetPoll;
    // With fTimeOutCap at 100 the window is at most 1000 ms. It is tested between polls, so a poll
    // already running can end later.
    const uint64_t start = NowMs();
    while (NowMs() - start < window) {
        // Without an open station every poll fails at once; waiting out the time would only spin.
        if (!detail::InputEndPoint(fUSB) || !fUSB->Connected()) {
            return false;
        }
        std::memset(answer, 0, sizeof answer);
        const int r = PLU_SendArray({0xD1, w::kPLU_VersionInfo}, answer, sizeof answer);
        if (AcceptAnswer(r, answer, w::kPLU_VersionInfo)) {
            return true;
        }
    }
    return false;
}

bool TDevice::PLU_EnterBootMode() {
    return PLU_Command({0xD1, w::kPLU_EnterBootMode}, w::kPLU_EnterBootMode);
}

bool TDevice::PLU_InitData() {
    return PLU_Command({0xD1, w::kPLU_InitData}, w::kPLU_InitData);
}

// Sends at most kPLU_SendDataMax bytes and returns how many, so longer data needs repeated calls.
// A negative DataSize counts as 0.
int TDevice::PLU_SendData(const uint8_t* Data, int32_t DataSize) {
    const size_t n =
        static_cast<size_t>(std::clamp<int32_t>(DataSize, 0, static_cast<int32_t>(w::kPLU_SendDataMax)));
    if (n > 0 && Data == nullptr) {
        return -1;
    }
    uint8_t frame[2 + w::kPLU_SendDataMax];
    // The low four bits count the command code and the data: 4 data bytes give 5. kPLU_SendDataMax
    // must therefore not exceed 14.
    frame[0] = static_cast<uint8_t>(w::kXBusGroupPLU + 1 + n);
    frame[1] = w::kPLU_SendData;
    if (n > 0) {
        std::memcpy(frame + 2, Data, n);
    }
    return PLU_SendBuffer(frame, nullptr, 0) == 0 ? static_cast<int>(n) : -1;
}

bool TDevice::PLU_WriteData(uint8_t Segment, uint8_t CheckSum) {
    return PLU_Command({0xD3, w::kPLU_WriteData, Segment, CheckSum}, w::kPLU_WriteData);
}

bool TDevice::PLU_ExitBootMode() {
    return PLU_Command({0xD1, w::kPLU_ExitBootMode}, w::kPLU_ExitBootMode);
}

// The order matters to the protocol: initialise, send the encoded block in pieces, then write it
// with the checksum of the plain data. Data must hold kPLU_BlockSize bytes. Returns that size, -2
// when a piece fails, and -3 for null data or a failed first or last step.
int TDevice::PLU_WriteBlock(uint8_t Segment, const uint8_t* Data) {
    if (Data == nullptr) {
        return -3;
    }
    if (!PLU_InitData()) {
        return -3;
    }
    uint8_t plain[w::kPLU_BlockSize];
    std::memcpy(plain, Data, sizeof plain);
    uint8_t encoded[w::kPLU_BlockSize];
    const uint8_t checkSum = PLU_EncodeBlock(plain, encoded);
    size_t position = 0;
    while (position < w::kPLU_BlockSize) {
        const int sent = PLU_SendData(encoded + position, static_cast<int32_t>(w::kPLU_BlockSize - position));
        // Zero is treated as failure too, because position would not advance.
        if (sent <= 0) {
            return -2;
        }
        position += static_cast<size_t>(sent);
    }
    return PLU_WriteData(Segment, checkSum) ? static_cast<int>(w::kPLU_BlockSize) : -3;
}

} // namespace tandrel::device
