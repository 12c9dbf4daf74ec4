// The three transfers on the wire: frame layout, which queued reports are taken, the cut of long and
// lying reports, the radio envelope's phases and its failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

#include "tests/device/DeviceTestSupport.h"

namespace tandrel::device::testing {
namespace {

namespace w = wire;

using DeviceTransfer = DeviceOnScriptedStation;

// The length byte counts itself and the header as well as the payload, so 3 payload bytes give 2 +
// 3 = 5. The report always fills 64 bytes on the wire, and the tail is checked byte by byte so
// that leftovers from an earlier frame would show up.
TEST_F(DeviceTransfer, FrameIsLengthHeaderPayloadPaddedWithZeros) {
    const uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
    ASSERT_TRUE(fDevice->TransferEx(0x42, 0x42, payload, 3, nullptr, 0, nullptr, 100));
    // Without a read buffer TransferEx returns once the frame is queued, so the test has to wait
    // for the write before it looks at the frame.
    ASSERT_TRUE(fStation.WaitWritten(1, 1000));
    const Bytes f = fStation.Written().at(0);
    ASSERT_EQ(f.size(), 64u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 5), (Bytes{5, 0x42, 0xAA, 0xBB, 0xCC}));
    for (size_t i = 5; i < f.size(); ++i) {
        EXPECT_EQ(f[i], 0) << i;
    }
}

// A 64-byte frame spends one byte on the length and one on the header, which leaves 62 for
// payload. A larger payload is refused as a whole, not split or cut.
TEST_F(DeviceTransfer, PayloadLimitIs62AndLargerSendsNothing) {
    uint8_t payload[63] = {};
    EXPECT_FALSE(fDevice->TransferEx(0x42, 0x42, payload, 63, nullptr, 0, nullptr, 100));
    // The header differs from the refused call's, so the one frame that arrives shows which call
    // sent it.
    EXPECT_TRUE(fDevice->TransferEx(0x43, 0x43, payload, 62, nullptr, 0, nullptr, 100));
    ASSERT_TRUE(fStation.WaitWritten(1, 1000));
    const auto written = fStation.Written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0][0], 64);
    EXPECT_EQ(written[0][1], 0x43);
}

// Write header 0 skips the sending half: nothing is written, and the call only waits for a report
// with the read header 0x77.
TEST_F(DeviceTransfer, WriteHeaderZeroOnlyReceives) {
    fStation.Queue(Frame(0x77, {1, 2}));
    uint8_t buffer[8] = {};
    uint16_t n = 0;
    ASSERT_TRUE(fDevice->TransferEx(0, 0x77, nullptr, 0, buffer, sizeof buffer, &n, 200));
    // The stored size leaves out the length byte and the header, so a frame of length 4 counts as
    // 2.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_TRUE(fStation.Written().empty());
}

// Which of the queued reports is accepted, and what reaches the caller.
struct ReceiveCase {
    const char* Name;
    std::vector<Bytes> Reports; // raw reports, report-ID byte included
    // Handed over as the read buffer's size. It can be smaller than the 64 bytes the test really
    // owns, so that a write past the limit is noticed.
    uint16_t MaxRead;
    bool Accepted;
    // The size the call stores, which can exceed MaxRead because it tells the reply's length
    // before the cut.
    uint16_t DataSize;
    // Compared over its own length, not over DataSize. It can therefore be shorter than the reply,
    // or run past it to prove that the next byte is still the 0xEE filler.
    Bytes Data; // first bytes of the caller's buffer
};

void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.Name;
}

class DeviceReceive : public DeviceOnScriptedStation, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(DeviceReceive, TakesTheFirstReportWithTheHeader) {
    const ReceiveCase& c = GetParam();
    // All reports are queued before the call, so the result depends only on which of them are
    // passed over and not on timing.
    for (const Bytes& r : c.Reports) {
        fStation.QueueRaw(r);
    }
    uint8_t buffer[64];
    // The filler 0xEE and the size 0xBEEF occur in no case's expected result, so either one still
    // standing proves that nothing was written there.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    uint16_t n = 0xBEEF;
    const bool ok = fDevice->TransferEx(0, 0x21, nullptr, 0, buffer, c.MaxRead, &n, 300);
    ASSERT_EQ(ok, c.Accepted);
    if (!ok) {
        EXPECT_EQ(n, 0xBEEF); // untouched
        EXPECT_EQ(buffer[0], 0xEE);
        return;
    }
    EXPECT_EQ(n, c.DataSize);
    EXPECT_EQ(Bytes(buffer, buffer + c.Data.size()), c.Data);
    // Nothing beyond MaxReadBufferSize was written.
    if (c.MaxRead < sizeof buffer) {
        EXPECT_EQ(buffer[c.MaxRead], 0xEE);
    }
}

// Builds a raw report whose length byte is independent of the data that follows. Long(64, 0x21, 5)
// claims 62 data bytes but carries only 1 to 5; Long(4, 0x21, 6) claims 2 and carries 6.
Bytes Long(uint8_t length, uint8_t header, size_t dataBytes) {
    Bytes r{0, length, header};
    for (size_t i = 0; i < dataBytes; ++i) {
        r.push_back(static_cast<uint8_t>(i + 1));
    }
    return r;
}

// The data size is the smaller of length - 2 and the bytes received: length 64 with 5 bytes gives
// 5, length 4 with 6 bytes gives 2. Only then is the copy cut to MaxRead, while the full size is
// stored: length 12 with a buffer of 4 copies 4 and stores 10. Empty reports, lengths below 2 and
// foreign headers are dropped and the wait goes on, whereas length 2 is a valid empty reply.
INSTANTIATE_TEST_SUITE_P(
    Reports, DeviceReceive,
    ::testing::Values(
        ReceiveCase{
            "ShortAndForeignDropped",
            {Bytes{0}, Bytes{0, 0}, Bytes{0, 1, 0x21}, Bytes{0, 4, 0x22, 9, 9}, Bytes{0, 4, 0x21, 5, 6}},
            8,
            true,
            2,
            {5, 6}},
        ReceiveCase{"LengthTwoIsEmptyReply", {Bytes{0, 2, 0x21}}, 8, true, 0, {}},
        ReceiveCase{"LongReplyCutToBufferFullLengthStored", {Long(12, 0x21, 10)}, 4, true, 10, {1, 2, 3, 4}},
        ReceiveCase{"LengthClaimsMoreThanReceived", {Long(64, 0x21, 5)}, 64, true, 5, {1, 2, 3, 4, 5}},
        ReceiveCase{"LengthBeyondReportOf64", {Long(255, 0x21, 62)}, 64, true, 62, {1, 2, 3}},
        ReceiveCase{"BytesBehindLengthIgnored", {Long(4, 0x21, 6)}, 64, true, 2, {1, 2, 0xEE}},
        ReceiveCase{"OnlyForeignHeaders", {Bytes{0, 3, 0x20, 1}, Bytes{0, 3, 0x22, 1}}, 8, false, 0, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Replies are matched by header alone and the queue is not drained before sending. A reply left
// over from an earlier request is therefore taken as the answer to the next one with the same
// header.
TEST_F(DeviceTransfer, StaleQueuedReplyIsTakenWithoutPurge) {
    fStation.Queue(Frame(0x31, {0x99}));
    // The script would answer 0x55 – but the stale report comes first.
    fStation.SetScript([](TScriptedStation& s, std::span<const uint8_t>) { s.Queue(Frame(0x31, {0x55})); });
    uint8_t reply = 0;
    uint16_t n = 0;
    ASSERT_TRUE(fDevice->Transfer(0x31, nullptr, 0, &reply, 1, &n, 200));
    EXPECT_EQ(reply, 0x99);
}

// With a time-out of 0 the call fails without looking at the queue, even though a matching report
// is waiting. Because nothing was read, the second call can still fetch that report.
TEST_F(DeviceTransfer, ReceiveTimeOutZeroMakesNoRead) {
    fStation.Queue(Frame(0x31, {1}));
    uint8_t reply = 0;
    uint16_t n = 0;
    EXPECT_FALSE(fDevice->TransferEx(0, 0x31, nullptr, 0, &reply, 1, &n, 0));
    // The report is still there for the next exchange.
    EXPECT_TRUE(fDevice->TransferEx(0, 0x31, nullptr, 0, &reply, 1, &n, 100));
}

TEST_F(DeviceTransfer, WithoutReadBufferTrueOnceQueued) {
    uint16_t n = 0;
    EXPECT_TRUE(fDevice->TransferEx(0x31, 0x31, nullptr, 0, nullptr, 0, &n, 5000));
    uint8_t b = 0;
    // A read buffer alone does not start a wait: without the pointer for the size the call also
    // returns true as soon as the frame is queued.
    EXPECT_TRUE(fDevice->TransferEx(0x31, 0x31, nullptr, 0, &b, 1, nullptr, 5000));
    EXPECT_TRUE(fStation.WaitWritten(2, 1000));
}

TEST_F(DeviceTransfer, ClosedStationFailsAtOnceAndSendsNothing) {
    fStation.USB().Close();
    uint8_t b = 0;
    uint16_t n = 0;
    EXPECT_FALSE(fDevice->Transfer(0x31, nullptr, 0, &b, 1, &n, 100));
    EXPECT_FALSE(fDevice->TransferWireless(1, 0xF0, nullptr, 0, &b, 1, &n, 100));
    EXPECT_TRUE(fStation.Written().empty());
}

TEST_F(DeviceTransfer, StationRemovedDuringTheWaitEndsItAtOnce) {
    fDevice->SetReceiveTimeOutCap(0);
    // Starts as true, so the check at the end passes only if the exchange really stored its
    // failure.
    std::atomic<bool> result{true};
    std::chrono::steady_clock::duration took{};
    std::thread exchange([&] {
        uint8_t b = 0;
        uint16_t n = 0;
        const auto t0 = std::chrono::steady_clock::now();
        // The time-out of 5000 ms lies well above the 3 seconds allowed below, so an exchange that
        // sat out its full wait would fail the test.
        result = fDevice->TransferEx(0x31, 0x31, nullptr, 0, &b, 1, &n, 5000);
        took = std::chrono::steady_clock::now() - t0;
    });
    // Unplugging only after the frame is out makes sure that the removal hits the exchange while
    // it waits for the reply, not while it sends.
    ASSERT_TRUE(fStation.WaitWritten(1, 2000));
    fStation.Unplug();
    // The owner thread handles the removal: the transport closes the station.
    for (int i = 0; i < 20 && fStation.USB().Connected(); ++i) {
        fStation.USB().WaitForNotifications(100);
    }
    // The join must come before the checks: took is a plain variable that the other thread writes,
    // and it may only be read once that thread has ended.
    exchange.join();
    EXPECT_FALSE(fStation.USB().Connected());
    EXPECT_FALSE(result);
    EXPECT_LT(took, std::chrono::seconds(3));
}

// ---- Radio envelope --------------------------------------------------------------------------

TEST_F(DeviceTransfer, RadioRequestCarriesAddressLowByteFirst) {
    Serve(dmProgram, [](uint8_t, std::span<const uint8_t>) { return ReplyWith(Bytes{7}); });
    const uint8_t payload[2] = {0xA1, 0xA2};
    uint8_t reply[4] = {};
    uint16_t n = 0;
    ASSERT_TRUE(fDevice->TransferWireless(0x1234, 0xE0, payload, 2, reply, sizeof reply, &n, 200));
    const auto requests = WrittenWith(w::kHdrRadioRequest);
    ASSERT_EQ(requests.size(), 1u);
    // The envelope's data starts with the address 0x1234 as 0x34, 0x12, then the command byte
    // 0xE0, then the payload.
    EXPECT_EQ(DataOf(requests[0]), (Bytes{0x34, 0x12, 0xE0, 0xA1, 0xA2}));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(reply[0], 7);
}

TEST_F(DeviceTransfer, RadioReplyLongerThanBufferIsCutAndReportedCut) {
    Serve(dmProgram, [](uint8_t, std::span<const uint8_t>) { return ReplyWith(Bytes{1, 2, 3, 4, 5}); });
    uint8_t reply[3] = {};
    uint16_t n = 0;
    ASSERT_TRUE(fDevice->TransferWireless(9, 0xF0, nullptr, 0, reply, sizeof reply, &n, 200));
    // Unlike TransferEx, which stores the full length of a cut reply, the radio transfer stores
    // the size after the cut. The caller sees 3 both for a reply of exactly 3 bytes and for this
    // one of 5.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Bytes(reply, reply + 3), (Bytes{1, 2, 3}));
}

TEST_F(DeviceTransfer, RadioWithoutReadBufferEndsAfterConfirmation) {
    // No reply is ever sent; the exchange must not wait for one.
    Serve(dmProgram, [](uint8_t, std::span<const uint8_t>) { return TRadioAnswer{}; });
    fDevice->SetReceiveTimeOutCap(0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(fDevice->TransferWireless(9, 0xF4, nullptr, 0, nullptr, 0, nullptr, 1000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
}

// Address and command take 3 of the 62 payload bytes, which leaves 59. With 60 the call fails
// before any radio request is written; with 59 the request's data is 3 + 59 = 62 bytes, a full
// frame.
TEST_F(DeviceTransfer, RadioPayloadAbove59Fails) {
    Serve(dmProgram, [](uint8_t, std::span<const uint8_t>) { return ReplyWith(Bytes{}); });
    uint8_t payload[60] = {};
    uint8_t reply[1];
    uint16_t n = 0;
    EXPECT_FALSE(fDevice->TransferWireless(9, 0xF4, payload, 60, reply, 1, &n, 200));
    EXPECT_TRUE(WrittenWith(w::kHdrRadioRequest).empty());
    // The handheld answers with no data at all, and the exchange still counts as a success.
    EXPECT_TRUE(fDevice->TransferWireless(9, 0xF4, payload, 59, reply, 1, &n, 200));
    EXPECT_EQ(DataOf(WrittenWith(w::kHdrRadioRequest).at(0)).size(), 62u);
}

struct EnvelopeFault {
    const char* Name;
    TRadioAnswer Answer;
    TWirelessOutcome Outcome; // why the exchange failed, as the device tells it afterwards
};

void PrintTo(const EnvelopeFault& c, std::ostream* os) {
    *os << c.Name;
}

class DeviceEnvelopeFault : public DeviceOnScriptedStation,
                            public ::testing::WithParamInterface<EnvelopeFault> {};

TEST_P(DeviceEnvelopeFault, ExchangeFails) {
    const TRadioAnswer answer = GetParam().Answer;
    // Served for every exchange: each call returns a copy.
    // NOLINTNEXTLINE(performance-no-automatic-move)
    Serve(dmProgram, [answer](uint8_t, std::span<const uint8_t>) { return answer; });
    uint8_t reply[8];
    std::fill(std::begin(reply), std::end(reply), 0xEE);
    uint16_t n = 0xBEEF;
    // Address 0x0102 and command 0xF5 are what the acknowledgements in the case table echo as
    // 0x02, 0x01, 0xF5. Changing them here means changing the table too.
    EXPECT_FALSE(fDevice->TransferWireless(0x0102, 0xF5, nullptr, 0, reply, sizeof reply, &n, 200));
    EXPECT_EQ(n, 0xBEEF);
    EXPECT_EQ(reply[0], 0xEE);
    EXPECT_EQ(fDevice->LastWirelessOutcome(), GetParam().Outcome)
        << WirelessOutcomeName(fDevice->LastWirelessOutcome());
}

// The reply is valid in every case spoiled from it, so the failure can only come from the one part
// that the case changes.
const Bytes kData{1, 2, 3};

// A valid acknowledgement has exactly four bytes: address low, address high, command, and 1. A
// wrong one ends the exchange as AckRefused and is not skipped in the hope of a better one. An
// empty confirmation means NotDelivered, while an absent one means NoConfirmation. In the last
// case the default TRadioAnswer acknowledges and confirms but sends no reply.
INSTANTIATE_TEST_SUITE_P(
    Phases, DeviceEnvelopeFault,
    ::testing::Values(
        EnvelopeFault{"NegativeAck",
                      Spoiled(kData,
                              [](TRadioAnswer& a) {
                                  a.Ack = Bytes{0x02, 0x01, 0xF5, 0};
                              }),
                      TWirelessOutcome::AckRefused},
        EnvelopeFault{"BusyAck",
                      Spoiled(kData,
                              [](TRadioAnswer& a) {
                                  a.Ack = Bytes{0x02, 0x01, 0xF5, 2};
                              }),
                      TWirelessOutcome::AckRefused},
        EnvelopeFault{"AckForAnotherAddress",
                      Spoiled(kData,
                              [](TRadioAnswer& a) {
                                  a.Ack = Bytes{0x03, 0x01, 0xF5, 1};
                              }),
                      TWirelessOutcome::AckRefused},
        EnvelopeFault{"AckForAnotherCommand",
                      Spoiled(kData,
                              [](TRadioAnswer& a) {
                                  a.Ack = Bytes{0x02, 0x01, 0xF4, 1};
                              }),
                      TWirelessOutcome::AckRefused},
        EnvelopeFault{"AckOfFiveBytes",
                      Spoiled(kData,
                              [](TRadioAnswer& a) {
                                  a.Ack = Bytes{0x02, 0x01, 0xF5, 1, 0};
                              }),
                      TWirelessOutcome::AckRefused},
        EnvelopeFault{"AckOfThreeBytes",
                      Spoiled(kData,
                              [](TRadioAnswer& a) {
                                  a.Ack = Bytes{0x02, 0x01, 0xF5};
                              }),
                      TWirelessOutcome::AckRefused},
        EnvelopeFault{"NoAck", Spoiled(kData, [](TRadioAnswer& a) { a.SendAck = false; }),
                      TWirelessOutcome::NoAck},
        EnvelopeFault{"NegativeConfirmation", Spoiled(kData, [](TRadioAnswer& a) { a.Confirm = Bytes{0}; }),
                      TWirelessOutcome::NotDelivered},
        EnvelopeFault{"EmptyConfirmation", Spoiled(kData, [](TRadioAnswer& a) { a.Confirm = Bytes{}; }),
                      TWirelessOutcome::NotDelivered},
        EnvelopeFault{"MissingConfirmation", Spoiled(kData, [](TRadioAnswer& a) { a.SendConfirm = false; }),
                      TWirelessOutcome::NoConfirmation},
        EnvelopeFault{"ReplyFromAnotherHandheld",
                      Spoiled(kData, [](TRadioAnswer& a) { a.ReplyAddress = 0x0103; }),
                      TWirelessOutcome::ForeignReply},
        EnvelopeFault{"ReplyForAnotherCommand", Spoiled(kData, [](TRadioAnswer& a) { a.ReplyHeader = 0xF4; }),
                      TWirelessOutcome::ForeignReply},
        EnvelopeFault{"NoReply", TRadioAnswer{}, TWirelessOutcome::NoReply}),
    [](const auto& info) { return std::string(info.param.Name); });

// Even a reply without data has to carry the address and the command, three bytes in all. This one
// stops after the address.
TEST_F(DeviceTransfer, ReplyWithFewerThanThreeBytesFails) {
    Serve(dmProgram);
    // A reply that carries the address but no command byte.
    fStation.SetScript([](TScriptedStation& s, std::span<const uint8_t> f) {
        // In the written frame f[0] is the length and f[1] the header, so the envelope starts at
        // f[2]: address low, address high, command. The acknowledgement echoes these three, which
        // gets the exchange as far as the reply.
        if (f[1] == w::kHdrRadioRequest) {
            s.Queue(Frame(w::kHdrRadioAck, {f[2], f[3], f[4], 1}));
            s.Queue(Frame(w::kHdrRadioConfirm, {1}));
            s.Queue(Frame(w::kHdrRadioReply, {f[2], f[3]}));
        }
    });
    uint8_t reply[4];
    uint16_t n = 0;
    EXPECT_FALSE(fDevice->TransferWireless(0x0102, 0xF5, nullptr, 0, reply, sizeof reply, &n, 200));
}

} // namespace
} // namespace tandrel::device::testing
