// THidUsb over real sockets: a scripted device on a private virtual bus stands in for the station.
// Here the data path and the component's life: open, write, read, the dispatcher, close; the
// endpoints and their queues; a write the backend loses. Hot-plug is in test_transport_hotplug.cpp,
// listing and opening devices in test_transport_open.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "tests/usb/TransportFakes.h"
#include "tests/usb/TransportFixture.h"
#include "usb/VirtualHidBus.h"

namespace tandrel::usb {
namespace {

using namespace std::chrono_literals;
using testing::PumpUntil;
using testing::Report;
using testing::TransportTest;
using testing::TScriptedBackend;
using testing::TTempBus;
using testing::WaitUntil;
using Clock = std::chrono::steady_clock;

// The body never opens the device itself. It relies on the connection being up when it starts, and
// checks what the opening left behind.
TEST_F(TransportTest, OpenBuildsTwoEndpointsFromTheHello) {
    EXPECT_TRUE(usb->Connected());
    EXPECT_EQ(usb->DeviceName(), device->Path());
    EXPECT_EQ(usb->InputReportByteLength(), 65);
    EXPECT_EQ(usb->OutputReportByteLength(), 65);
    EXPECT_EQ(usb->ManufacturerStr(), "Qrn");
    EXPECT_EQ(usb->ProductStr(), "Vostrum");
    EXPECT_EQ(usb->SerialNumberStr(), "0001");
    auto& list = usb->EndPointList();
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0)->Direction(), dRead) << "input endpoint first";
    EXPECT_EQ(list.Get(1)->Direction(), dWrite);
    EXPECT_EQ(list.Get(0)->Adress(), 1);
    // Both endpoints carry address 1, so the address alone does not identify one. Lookups have to
    // name the direction as well, which is why FindByParams takes both.
    EXPECT_EQ(list.Get(1)->Adress(), 1);
    EXPECT_EQ(list.Get(0)->TransferMode(), tmInterrupt);
    EXPECT_NE(list.FindByParams(1, dRead), list.FindByParams(1, dWrite));
    // An index out of range on either side gives null instead of throwing, so callers can probe.
    // With two endpoints the valid indexes are 0 and 1.
    EXPECT_EQ(list.Get(-1), nullptr);
    EXPECT_EQ(list.Get(2), nullptr);
    EXPECT_EQ(list.FindByParams(2, dRead), nullptr);
}

// The caller passes payload only. The component puts the ID byte 0 in front and fills up to the
// output report length of 65, which leaves room for 64 payload bytes.
TEST_F(TransportTest, WriteFramesTheReportWithIdZeroAndPadding) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"5 bytes", {1, 2, 3, 4, 5}, Report({0, 1, 2, 3, 4, 5})},
        {"nothing", {}, Report({})},
        {"64 bytes fill the report", std::vector<uint8_t>(64, 0xAA),
         [] {
             // All 65 bytes start as 0xAA and the first is then overwritten with the ID, so the
             // expected report holds exactly the 64 payload bytes.
             auto r = std::vector<uint8_t>(65, 0xAA);
             r[0] = 0;
             return r;
         }()},
        {"bytes beyond the report are not sent", std::vector<uint8_t>(100, 0x55),
         [] {
             // Of the 100 bytes offered, 64 follow the ID byte and the other 36 are dropped. Write
             // still returns true, so a caller learns nothing of the cut.
             auto r = std::vector<uint8_t>(65, 0x55);
             r[0] = 0;
             return r;
         }()},
    };
    for (auto& c : cases) {
        // With the last argument true, Write comes back only once the output thread is done with
        // the package. Each case is therefore finished before the next one is queued.
        ASSERT_TRUE(usb->Write(1, c.data.data(), static_cast<uint16_t>(c.data.size()), true)) << c.what;
        std::vector<uint8_t> got;
        ASSERT_TRUE(device->ReceiveOutputReport(got, 2000)) << c.what;
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // A null buffer sends a report of zeros.
    ASSERT_TRUE(usb->Write(1, nullptr, 10, false));
    std::vector<uint8_t> got;
    ASSERT_TRUE(device->ReceiveOutputReport(got, 2000));
    EXPECT_EQ(got, Report({}));
    // Only endpoint address 1 exists.
    uint8_t b = 1;
    EXPECT_FALSE(usb->Write(2, &b, 1, false));
    EXPECT_FALSE(usb->Write(0, &b, 1, false));
    // Every earlier report has been taken by a ReceiveOutputReport above, so a count other than 0
    // would come from one of the two refused writes.
    EXPECT_EQ(device->PendingOutputReports(), 0u);
}

TEST_F(TransportTest, ReadDropsTheReportIdAndCutsToTheCallersBuffer) {
    std::vector<uint8_t> full(65);
    for (size_t i = 0; i < full.size(); ++i) {
        // Each byte encodes its own position, so a shifted copy shows up at once: full[1] is 0x41
        // and full[64] is 0x80.
        full[i] = static_cast<uint8_t>(i + 0x40);
    }
    Deliver({full, full, {0x07}});
    uint8_t buffer[80] = {};
    uint16_t n = 0;
    ASSERT_TRUE(usb->Read(1, buffer, 64, n, 1000));
    EXPECT_EQ(n, 64);
    EXPECT_EQ(buffer[0], 0x41) << "report byte 1 is the caller's byte 0, whatever the report ID";
    // The caller's byte 63 is report byte 64, as the ID byte was taken off the front: 0x40 + 64 =
    // 0x80.
    EXPECT_EQ(buffer[63], 0x40 + 64);
    ASSERT_TRUE(usb->Read(1, buffer, 10, n, 1000));
    EXPECT_EQ(n, 10) << "the rest of the report is lost";
    // Three reports were queued and two reads done. The short read took its whole package off the
    // queue, so the 54 bytes it left out cannot be fetched by another Read.
    EXPECT_EQ(usb->EndPointList().FindByParams(1, dRead)->Packages().Count(), 1);
    // Read returns true here although no data comes back. Success means that a package was taken,
    // so callers must look at n as well as the result; a time-out is the case that gives false.
    ASSERT_TRUE(usb->Read(1, buffer, 64, n, 1000));
    EXPECT_EQ(n, 0) << "a report of just the ID byte carries no data";
    EXPECT_FALSE(usb->Read(2, buffer, 64, n, 0));
}

TEST_F(TransportTest, PlainReadOfTheBaseDeliversWholePackages) {
    Deliver({Report({9, 8, 7}, 70)});
    // The base class's Read copies the package as queued (here: with its report ID), cut to the buffer.
    uint8_t buffer[64];
    uint16_t n = 0;
    // The qualified call bypasses THidUsb's own Read, which would take off the first byte. That is
    // why buffer[0] is 9 here and not 8.
    ASSERT_TRUE(usb->TUSB::Read(1, buffer, 64, n, 1000));
    EXPECT_EQ(n, 64) << "the last 6 bytes of the 70-byte package are gone";
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(usb->EndPointList().FindByParams(1, dRead)->Packages().Count(), 0);
}

TEST_F(TransportTest, ReadTakesTheOldestFirstAndTimesOut) {
    Deliver({Report({0, 1}), Report({0, 2}), Report({0, 3})});
    uint8_t buffer[64];
    // The time-out of 0 means these reads cannot wait, so all three reports must already be queued
    // when Deliver returns.
    for (uint8_t expected : {1, 2, 3}) {
        uint16_t n = 0;
        ASSERT_TRUE(usb->Read(1, buffer, 64, n, 0));
        EXPECT_EQ(buffer[0], expected);
    }
    // A recognisable value, so that the check below can tell an untouched variable from one set to
    // 0.
    uint16_t n = 1234;
    auto start = Clock::now();
    EXPECT_FALSE(usb->Read(1, buffer, 64, n, 0));
    EXPECT_LT(Clock::now() - start, 50ms * kTimingSlack) << "time-out 0 returns at once";
    EXPECT_EQ(n, 1234) << "DataSize untouched on failure";
    start = Clock::now();
    EXPECT_FALSE(usb->Read(1, buffer, 64, n, 40));
    // The bound is 1 ms under the requested 40 ms, to leave room for rounding between the wait and
    // the clock.
    EXPECT_GE(Clock::now() - start, 39ms);

    // A read that is waiting gets a report that arrives meanwhile, long before its time-out.
    std::thread later([&] {
        // The delay gives the main thread time to be inside Read before the report is sent, so
        // that the wake-up is tested and not just the queue.
        std::this_thread::sleep_for(20ms);
        device->SendInputReport(Report({0, 4}));
    });
    start = Clock::now();
    // This has to be EXPECT. ASSERT would leave the function on failure with the thread still
    // joinable, and destroying such a std::thread terminates the program.
    EXPECT_TRUE(usb->Read(1, buffer, 64, n, 5000));
    later.join();
    EXPECT_EQ(buffer[0], 4);
    // The report comes after about 20 ms and the time-out is 5000 ms, so a bound of 2000 ms
    // separates a wake-up by arrival from a wait that ran to its end.
    EXPECT_LT(Clock::now() - start, 2000ms);
}

TEST_F(TransportTest, WriteAndReadGetsTheReplyOrWhatWasQueuedBefore) {
    // A reply already queued is what WriteAndRead returns: it does not purge.
    Deliver({Report({0, 0x11})});
    uint8_t cmd[2] = {0x02, 0x20};
    uint8_t buffer[64];
    uint16_t n = 0;
    // The first 1 is the output endpoint's address and the second the input endpoint's; they are
    // looked up separately, as the failing calls below show.
    ASSERT_TRUE(usb->WriteAndRead(1, cmd, 2, 1, buffer, 64, n, 1000));
    EXPECT_EQ(buffer[0], 0x11);
    std::vector<uint8_t> got;
    // The command went out even though the answer was an older report. got[1] is the first command
    // byte, because got[0] holds the report ID.
    ASSERT_TRUE(device->ReceiveOutputReport(got, 2000));
    EXPECT_EQ(got[1], 0x02);

    // A device that answers at once: the reply is kept for the read (direct read raised before writing).
    ASSERT_TRUE(device->SendInputReport(Report({0, 0x22})));
    // The report may reach the queue before the command is written or while it is being written.
    // In both cases this call has to return it.
    ASSERT_TRUE(usb->WriteAndRead(1, cmd, 2, 1, buffer, 64, n, 2000));
    EXPECT_EQ(buffer[0], 0x22);
    EXPECT_EQ(Input()->DirectReadCount(), 0) << "lowered again";
    uint8_t b = 0;
    EXPECT_FALSE(usb->WriteAndRead(1, cmd, 2, 2, &b, 1, n, 0)) << "no such input endpoint";
    EXPECT_FALSE(usb->WriteAndRead(2, cmd, 2, 1, &b, 1, n, 0)) << "no such output endpoint";
    // A call that fails at either lookup must leave the count balanced. A count stuck above 0
    // would keep later packages away from the dispatcher for good.
    EXPECT_EQ(Input()->DirectReadCount(), 0);
}

TEST_F(TransportTest, PurgeEmptiesOnlyTheInputQueue) {
    Deliver({Report({0, 1}), Report({0, 2})});
    // Purge takes an address without a direction, and address 1 belongs to both endpoints. The
    // queue it empties is the input one.
    usb->Purge(1);
    EXPECT_EQ(Input()->Packages().Count(), 0);
    uint8_t buffer[64];
    uint16_t n;
    EXPECT_FALSE(usb->Read(1, buffer, 64, n, 0));
    usb->Purge(7); // no such endpoint: nothing happens
    Deliver({Report({0, 3})});
    // Purging discards what was queued and nothing else: the endpoint goes on receiving, and the
    // next read gets the new report.
    ASSERT_TRUE(usb->Read(1, buffer, 64, n, 0));
    EXPECT_EQ(buffer[0], 3);
}

TEST_F(TransportTest, DirectReadNestsAndRoutesNewPackagesAwayFromTheDispatcher) {
    auto in = Input();
    // An unmatched lowering is ignored. If the count went to -1, the next DirectRead(true) would
    // only bring it to 0 and the reader would not be protected from the dispatcher.
    in->DirectRead(false);
    EXPECT_EQ(in->DirectReadCount(), 0) << "never below 0";
    in->DirectRead(true);
    in->DirectRead(true);
    // The count goes 0, 1, 2, 1: one reader finishing does not end the direct read of another.
    in->DirectRead(false);
    EXPECT_EQ(in->DirectReadCount(), 1);

    // While a direct read is pending the dispatcher is not told; the reader gets the package.
    std::atomic<int> dispatched{0};
    // With synchronised delivery the handler would wait for the owner to handle notifications,
    // which this test does not do. The zero checked below would then prove nothing.
    usb->SetSyncDataReceived(false);
    usb->SetOnDataReceived([&](TUSB&, TEndPoint& ep) {
        ++dispatched;
        // Without an argument Processed removes the package at the head, the oldest one.
        ep.Packages().Processed();
    });
    ASSERT_TRUE(device->SendInputReport(Report({0, 0x5A})));
    uint8_t buffer[64];
    uint16_t n;
    ASSERT_TRUE(usb->Read(1, buffer, 64, n, 2000));
    EXPECT_EQ(buffer[0], 0x5A);
    // Proving that something does not happen needs some time in which it could. The package has
    // already gone to Read, and the dispatcher gets 30 ms to call the handler wrongly.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(dispatched.load(), 0);
    EXPECT_EQ(in->DirectReadCount(), 1) << "Read raised and lowered its own count";

    // Count back at 0: the dispatcher hands new packages to the handler.
    in->DirectRead(false);
    ASSERT_TRUE(device->SendInputReport(Report({0, 0x5B})));
    EXPECT_TRUE(WaitUntil([&] { return dispatched.load() == 1; }));
    EXPECT_EQ(in->Packages().Count(), 0);
    usb->Close(); // joins the dispatcher before the handler's captures go
}

TEST_F(TransportTest, WithoutAHandlerPackagesPileUpUntilReadOrPurge) {
    usb->SetSyncDataReceived(false);
    Deliver({Report({0, 1}), Report({0, 2}), Report({0, 3})});
    std::this_thread::sleep_for(30ms); // the dispatcher had time to drop them, if it wrongly would
    EXPECT_EQ(Input()->Packages().Count(), 3);
    // HasPackages returns the list index of an endpoint with queued packages, or -1 for none.
    // Index 0 is a hit, so the result must not be used as a truth value.
    EXPECT_EQ(usb->EndPointList().HasPackages(dRead), 0);
    EXPECT_EQ(usb->EndPointList().HasPackages(dWrite), -1);
    uint8_t buffer[64];
    uint16_t n;
    ASSERT_TRUE(usb->Read(1, buffer, 64, n, 0));
    EXPECT_EQ(buffer[0], 1);
    // Read took the first of the three packages, so this drops the remaining two.
    usb->Purge(1);
    EXPECT_EQ(usb->EndPointList().HasPackages(dRead), -1);
}

TEST_F(TransportTest, DispatcherCallsTheHandlerOnItsThreadOrOnTheOwners) {
    const auto owner = std::this_thread::get_id();
    // Guards seen: in the second half the handler appends on the dispatcher's thread while the
    // test thread polls the size.
    std::mutex m;
    std::vector<std::pair<uint8_t, std::thread::id>> seen;
    usb->SetOnDataReceived([&](TUSB& sender, TEndPoint& ep) {
        EXPECT_EQ(&sender, usb.get());
        // Last only looks at the oldest package, and Processed is what removes it. Without that
        // call the loop would never end.
        while (auto p = ep.Packages().Last()) {
            std::lock_guard lock(m);
            // The handler sees packages as they were queued, with the report ID at index 0, so the
            // first payload byte is at index 1.
            seen.emplace_back(p->Data()[1], std::this_thread::get_id());
            ep.Packages().Processed(p.get());
        }
    });
    auto count = [&] {
        std::lock_guard lock(m);
        return seen.size();
    };

    // SyncDataReceived (the default): only the owner's HandleNotifications runs the handler.
    EXPECT_TRUE(usb->SyncDataReceived());
    ASSERT_TRUE(device->SendInputReport(Report({0, 1})));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(count(), 0u) << "nothing runs until the owner handles notifications";
    ASSERT_TRUE(PumpUntil(*usb, [&] { return count() == 1; }));
    // Reading seen without the lock is in order here: the one report sent has been handled, on
    // this very thread, and no other is on its way.
    EXPECT_EQ(seen[0].first, 1);
    EXPECT_EQ(seen[0].second, owner);

    // Not synchronised: the dispatcher's own thread runs it.
    usb->SetSyncDataReceived(false);
    ASSERT_TRUE(device->SendInputReport(Report({0, 2})));
    ASSERT_TRUE(WaitUntil([&] { return count() == 2; }));
    EXPECT_EQ(seen[1].first, 2);
    EXPECT_NE(seen[1].second, owner);
    // The handler refers to m and seen, which go at the end of this body, before the fixture's
    // component does. Closing first ends the dispatcher's calls.
    usb->Close();
}

TEST_F(TransportTest, CountersSumBothDirections) {
    for (int i = 0; i < 3; ++i) {
        uint8_t b = static_cast<uint8_t>(i);
        // Waiting for each write makes the output counters final before they are compared.
        ASSERT_TRUE(usb->Write(1, &b, 1, true));
    }
    Deliver({Report({0, 1}), Report({0, 2}, 10)});
    auto in = Input();
    auto out = usb->EndPointList().FindByParams(1, dWrite);
    EXPECT_EQ(out->CompletePackageCount(), 3u);
    EXPECT_EQ(out->CompleteByteCount(), 3u * 65);
    // BytesTransfered is the size of the latest transfer and not a sum: 65 here, while
    // CompleteByteCount has reached 3 * 65 = 195. On the input side it is 10, from the short
    // second report.
    EXPECT_EQ(out->BytesTransfered(), 65u);
    EXPECT_EQ(in->CompletePackageCount(), 2u);
    EXPECT_EQ(in->CompleteByteCount(), 65u + 10);
    EXPECT_EQ(in->BytesTransfered(), 10u);
    EXPECT_EQ(usb->CompletePackageCount(), 5u);
    // The component adds up its endpoints: 195 bytes out and 75 in make 270, which is 4 * 65 + 10.
    EXPECT_EQ(usb->CompleteByteCount(), 4u * 65 + 10);
    EXPECT_EQ(out->LostPackageCount(), 0u);
}

TEST_F(TransportTest, HostileReportsAreCutOrDroppedAndTheLinkGoesOn) {
    // Longer than the input report length (and than any HID report): cut to the packet size.
    std::vector<uint8_t> huge(40000, 0xEE);
    huge[0] = 0;
    ASSERT_TRUE(device->SendRaw(huge));
    // An empty datagram carries no report.
    ASSERT_TRUE(device->SendRaw(std::span<const uint8_t>()));
    ASSERT_TRUE(device->SendInputReport(Report({0, 0x42})));
    auto in = Input();
    // Three datagrams were sent but two packages are expected. The third one arriving shows that
    // the input side survived both odd ones before it.
    ASSERT_TRUE(WaitUntil([&] { return in->Packages().Count() == 2; }));
    EXPECT_EQ(in->Packages().Get(0)->DataSize(), 65);
    uint8_t buffer[64];
    uint16_t n;
    ASSERT_TRUE(usb->Read(1, buffer, 64, n, 0));
    // The cut package has 65 bytes, and taking off the ID byte leaves 64.
    EXPECT_EQ(n, 64);
    ASSERT_TRUE(usb->Read(1, buffer, 64, n, 0));
    EXPECT_EQ(buffer[0], 0x42);
    EXPECT_TRUE(usb->Connected());
    EXPECT_EQ(in->LostPackageCount(), 1u) << "the empty datagram";
}

TEST_F(TransportTest, OpenOnAConnectedComponentChangesNothing) {
    auto other = TVirtualHidDevice::Create(bus.Config("other"));
    ASSERT_TRUE(other);
    auto in = Input();
    int connected = 0;
    usb->SetOnConnected([&](TUSB&) { ++connected; });
    // Open returns true for a path it did not open. True means that the component is connected, so
    // a caller who needs a particular device has to compare DeviceName.
    EXPECT_TRUE(usb->Open(other->Path()));
    EXPECT_EQ(usb->DeviceName(), device->Path());
    EXPECT_EQ(usb->EndPointList().Count(), 2);
    EXPECT_EQ(Input(), in) << "same endpoints";
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(other->ConnectionCount(), 0u);
    // The identity cannot change while connected.
    usb->SetVendorID(0x1234);
    usb->SetProductID(0x0001);
    EXPECT_EQ(usb->VendorID(), 0x16D0);
    EXPECT_EQ(usb->ProductID(), 0x04D3);
}

TEST_F(TransportTest, CloseIsQuickAndFiresOnDisconnectedOnceWithTheNameCleared) {
    std::vector<std::string> events;
    // The handler records the state it finds, to pin the order inside Close: the connection, the
    // name and the endpoints are all gone before the event fires.
    usb->SetOnDisconnected([&](TUSB& s) {
        events.push_back("disconnected connected=" + std::to_string(s.Connected()) + " name=" +
                         s.DeviceName() + " endpoints=" + std::to_string(s.EndPointList().Count()));
    });
    const auto start = Clock::now();
    usb->Close();
    EXPECT_LT(Clock::now() - start, 50ms * kTimingSlack) << "an idle device closes at once";
    EXPECT_EQ(events, std::vector<std::string>{"disconnected connected=0 name= endpoints=0"});
    // The device learns of the close on its own side and somewhat later, so this must be polled
    // and not checked once.
    EXPECT_TRUE(WaitUntil([&] { return !device->HostConnected(); })) << "the device sees the host close";
    usb->Close();
    EXPECT_EQ(events.size(), 1u) << "Close on a closed component fires nothing";
    uint8_t b = 0;
    uint16_t n;
    EXPECT_FALSE(usb->Write(1, &b, 1, false));
    EXPECT_FALSE(usb->Read(1, &b, 1, n, 0));
    EXPECT_EQ(usb->ManufacturerStr(), "");
    EXPECT_EQ(usb->InputReportByteLength(), 0);
    // Open and close repeat on one component; queues carry nothing over.
    EXPECT_FALSE(device->SendInputReport(Report({0, 1}))) << "no host takes a report while closed";
    ASSERT_TRUE(usb->Open(device->Path()));
    EXPECT_EQ(Input()->Packages().Count(), 0);
    // The counters start again from 0 with each opening, as the endpoints are built anew.
    EXPECT_EQ(usb->CompletePackageCount(), 0u);
    // The handler writes to events, a local that dies before the fixture's component. Destroying a
    // connected component fires OnDisconnected, so the handler has to be taken off first.
    usb->SetOnDisconnected({});
}

TEST_F(TransportTest, CloseWhileAnotherThreadIsInsideReadOrHoldsTheEndpoint) {
    auto held = Input(); // e.g. the update worker between FindByParams and its last DirectRead(false)
    // Raises the count to 1, so that the reader's own raise to 2 can serve below as the sign that
    // it is inside Read.
    held->DirectRead(true);
    std::atomic<int> result{-1};
    std::thread reader([&] {
        uint8_t buffer[64];
        uint16_t n;
        // The time-out is infinite and no report is sent, so only Close can end this call.
        result = usb->Read(1, buffer, 64, n, INFINITE_TIMEOUT) ? 1 : 0;
    });
    ASSERT_TRUE(WaitUntil([&] { return held->DirectReadCount() == 2; })) << "the reader is waiting";
    const auto start = Clock::now();
    usb->Close();
    reader.join();
    EXPECT_LT(Clock::now() - start, 500ms * kTimingSlack);
    EXPECT_EQ(result.load(), 0) << "the waiting Read ends with false";
    // The held endpoint is stopped but alive: using it is safe and does nothing.
    EXPECT_TRUE(held->Stopped());
    // Close also empties the queue, so a holder of the endpoint finds no leftover packages.
    EXPECT_EQ(held->Packages().Count(), 0);
    held->DirectRead(false);
    EXPECT_EQ(held->DirectReadCount(), 0);
    EXPECT_EQ(usb->EndPointList().Count(), 0);

    // A writer waiting for its package is released by Close as well.
    ASSERT_TRUE(usb->Open(device->Path()));
    auto out = usb->EndPointList().FindByParams(1, dWrite);
    usb->Close();
    uint8_t b = 1;
    EXPECT_FALSE(usb->Write(1, &b, 1, true));
    EXPECT_TRUE(out->Stopped());
}

TEST_F(TransportTest, OutputThreadWakesAtOnceOnAQueuedPackage) {
    // Twenty writes, each waited for: at the output thread's 10 ms look-up alone this takes 200 ms.
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i) {
        uint8_t b = static_cast<uint8_t>(i);
        // Each write waits for its package to be finished, so any delay in waking the output
        // thread is paid twenty times over and shows in the total.
        ASSERT_TRUE(usb->Write(1, &b, 1, true));
    }
    EXPECT_LT(Clock::now() - start, 150ms * kTimingSlack);
    std::vector<uint8_t> got;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(device->ReceiveOutputReport(got, 2000));
        EXPECT_EQ(got[1], i) << "written in queue order";
    }
}

TEST_F(TransportTest, CloseFromTheDispatchersOwnHandlerIsCarriedOutOnTheOwnersThread) {
    usb->SetSyncDataReceived(false);
    std::atomic<bool> called{false};
    usb->SetOnDataReceived([&](TUSB& s, TEndPoint& ep) {
        ep.Packages().DestroyAll();
        s.Close(); // cannot join its own thread: handed to the owner
        // Set after Close has returned, so seeing it proves that Close did not block on the
        // dispatcher's thread.
        called = true;
    });
    ASSERT_TRUE(device->SendInputReport(Report({0, 1})));
    ASSERT_TRUE(WaitUntil([&] { return called.load(); }));
    // The request is only pending at this point. Nothing is torn down until the owner handles
    // notifications, which PumpUntil does next.
    EXPECT_TRUE(usb->Connected());
    ASSERT_TRUE(PumpUntil(*usb, [&] { return !usb->Connected(); }));
    EXPECT_EQ(usb->EndPointList().Count(), 0);
}

TEST_F(TransportTest, OnConnectedThatClosesAgainLeavesTheComponentClosed) {
    usb->Close();
    usb->SetOnConnected([](TUSB& s) { s.Close(); });
    // The result reflects the state after OnConnected has run. The device accepted the connection,
    // yet Open reports false because the handler has closed it again.
    EXPECT_FALSE(usb->Open(device->Path()));
    EXPECT_FALSE(usb->Connected());
    EXPECT_EQ(usb->EndPointList().Count(), 0);
    usb->SetOnConnected({});
    EXPECT_TRUE(usb->Open(device->Path()));
}

TEST(TransportWrite, ALostWriteIsCountedAndTheNextOneIsWritten) {
    auto backend = std::make_shared<TScriptedBackend>();
    TUsbOptions o;
    o.UseHidraw = false;
    o.UseVirtualBus = false;
    o.ExtraBackends.push_back({backend, false});
    THidUsb usb(o);
    ASSERT_TRUE(usb.Open("/scripted/0"));
    {
        // The output thread uses the same connection object, so its fields are touched only under
        // its lock.
        std::lock_guard lock(backend->Last->Lock);
        // Makes one write fail. The first package uses it up and the second goes through.
        backend->Last->FailNext = 1;
    }
    uint8_t first = 1, second = 2;
    EXPECT_TRUE(usb.Write(1, &first, 1, false)) << "queued: the loss comes later";
    // Packages are written in queue order, so once this waited write returns the first one has
    // been dealt with too and the counters below are settled.
    EXPECT_TRUE(usb.Write(1, &second, 1, true)) << "a lost package also counts as done";
    auto out = usb.EndPointList().FindByParams(1, dWrite);
    EXPECT_EQ(out->LostPackageCount(), 1u);
    EXPECT_EQ(out->CompletePackageCount(), 1u);
    std::lock_guard lock(backend->Last->Lock);
    ASSERT_EQ(backend->Last->Written.size(), 1u);
    EXPECT_EQ(backend->Last->Written[0][1], 2);
}

TEST(TransportEndPoints, ListsAndQueuesOnTheirOwn) {
    TTempBus bus;
    auto usb = bus.MakeUsb(); // closed: the endpoints get no connection, their threads idle
    // 0x82 has bit 7 set, which makes it a read endpoint, and its low bits give address 2. The
    // size is stored low byte first: 0x40, 0x00 is 64.
    TEndPointDescriptor d{7, 5, 0x82, 0x02, {0x40, 0x00}, 1};
    TEndPointList list;
    list.Add(TEndPoint::CreateDirect(*usb, 0x01, tmInterrupt, 65));
    list.Add(TEndPoint::CreateByDescriptor(*usb, d));
    // 0xA3 is 1010 0011 in binary: bit 7 means read and the low four bits give 3. Taking bit 5
    // into the number would give 35.
    list.Add(TEndPoint::CreateDirect(*usb, 0xA3, tmInterrupt, 65)); // bits 5-6 are not the number
    auto bulk = list.Get(1);
    EXPECT_EQ(bulk->Direction(), dRead);
    EXPECT_EQ(bulk->Adress(), 2);
    EXPECT_EQ(bulk->TransferMode(), tmBulk);
    EXPECT_EQ(bulk->PacketSize(), 64);
    EXPECT_EQ(bulk->Pipe(), nullptr);
    EXPECT_EQ(list.Get(2)->Adress(), 3);
    EXPECT_EQ(list.FindByParams(1, dRead), nullptr);
    EXPECT_EQ(list.FindByParams(1, dWrite), list.Get(0));

    EXPECT_EQ(list.HasPackages(dRead), -1);
    const uint8_t bytes[3] = {1, 2, 3};
    list.Get(2)->Packages().Add(std::make_shared<TPackage>(bytes, 3));
    EXPECT_EQ(list.HasPackages(dRead), 2);
    bulk->Packages().Add(std::make_shared<TPackage>(nullptr, 2));
    EXPECT_EQ(list.HasPackages(dRead), 1) << "the lowest index with packages";
    EXPECT_EQ(list.HasPackages(dWrite), -1);

    // The queue: oldest at the head; Processed(package) takes that one; nil is harmless.
    TPackageList& q = list.Get(2)->Packages();
    q.Add(std::make_shared<TPackage>(bytes + 1, 2));
    q.Add(std::make_shared<TPackage>(bytes + 2, 1));
    EXPECT_EQ(q.Count(), 3);
    EXPECT_EQ(q.Last()->DataSize(), 3) << "Last is the oldest";
    // The queue holds {1, 2, 3}, {2, 3} and {3}. Removing the middle one leaves the first and the
    // last in order, so index 1 now starts with 3.
    q.Processed(q.Get(1).get());
    EXPECT_EQ(q.Count(), 2);
    EXPECT_EQ(q.Get(1)->Data()[0], 3);
    q.Processed(nullptr);
    // Takes the head {1, 2, 3}, which leaves {3} as the oldest.
    q.Processed();
    EXPECT_EQ(q.Last()->Data()[0], 3);
    EXPECT_EQ(q.Get(5), nullptr);
    EXPECT_EQ(bulk->Packages().Last()->Data()[1], 0) << "no data: zero-filled";

    // A read that could never start is counted lost when the endpoint goes.
    list.DestroyAll();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(bulk->LostPackageCount(), 1u);
    EXPECT_TRUE(bulk->Stopped());
}

TEST(TransportInput, AFloodOfUnreadReportsKeepsOnlyTheNewestUpToTheLimit) {
    TTempBus bus;
    auto device = TVirtualHidDevice::Create(bus.Config());
    ASSERT_TRUE(device);
    TUsbOptions o;
    o.UseHidraw = false;
    o.VirtualBusDirectory = bus.Dir();
    // Small enough for 20 reports to overrun it: 20 - 8 = 12 must go, those numbered 0 to 11.
    o.MaxQueuedInputPackages = 8;
    THidUsb usb(o);
    ASSERT_TRUE(usb.Open(device->Path()));
    for (uint8_t i = 0; i < 20; ++i) {
        ASSERT_TRUE(device->SendInputReport(Report({0, i})));
    }
    auto in = usb.EndPointList().FindByParams(1, dRead);
    // Dropped packages count as complete too, so this total shows that all 20 have arrived. The
    // queue length would not do, as it reaches 8 long before the last report.
    ASSERT_TRUE(WaitUntil([&] { return in->CompletePackageCount() == 20; }));
    EXPECT_EQ(in->Packages().Count(), 8);
    EXPECT_EQ(in->LostPackageCount(), 12u) << "the dropped ones are counted";
    uint8_t buffer[64];
    uint16_t n;
    ASSERT_TRUE(usb.Read(1, buffer, 64, n, 0));
    EXPECT_EQ(buffer[0], 12) << "the oldest were dropped, order kept";
}

TEST(TransportLifecycle, DestroyingAConnectedComponentFiresOnDisconnectedOnce) {
    TTempBus bus;
    auto device = TVirtualHidDevice::Create(bus.Config());
    ASSERT_TRUE(device);
    // Declared outside the inner block because the handler runs while the component is being
    // destroyed at the block's end.
    int disconnected = 0;
    {
        auto usb = bus.MakeUsb();
        usb->SetOnDisconnected([&](TUSB&) { ++disconnected; });
        ASSERT_TRUE(usb->Open(device->Path()));
        // Traffic in flight while it goes.
        for (int i = 0; i < 20; ++i) {
            uint8_t b = static_cast<uint8_t>(i);
            // The result is not checked, and there is no waiting: the point is to have packages
            // queued in both directions when the destructor runs.
            usb->Write(1, &b, 1, false);
            device->SendInputReport(Report({0, b}));
        }
    }
    EXPECT_EQ(disconnected, 1);
}

TEST(TransportLifecycle, OnConnectedMayAlreadyUseTheEndpoints) {
    TTempBus bus;
    auto device =
        TVirtualHidDevice::Create(bus.Config(), [](TVirtualHidDevice& d, std::span<const uint8_t> r) {
            d.SendInputReport(r); // echo
        });
    ASSERT_TRUE(device);
    auto usb = bus.MakeUsb();
    uint16_t n = 0;
    uint8_t buffer[64] = {};
    bool inHandler = false;
    usb->SetOnConnected([&](TUSB& s) {
        const uint8_t cmd[3] = {3, 0x21, 0x7F};
        // This blocks inside Open until the echo returns, so the endpoint threads must already be
        // running when OnConnected fires. Otherwise the call would sit out its 2000 ms and fail.
        inHandler = s.WriteAndRead(1, cmd, 3, 1, buffer, 64, n, 2000);
    });
    ASSERT_TRUE(usb->Open(device->Path()));
    EXPECT_TRUE(inHandler);
    EXPECT_EQ(n, 64);
    // The command's second byte goes out at report index 2, behind the ID. The echo comes back the
    // same, and the read takes off the ID, so it lands at index 1.
    EXPECT_EQ(buffer[1], 0x21);
}

} // namespace
} // namespace tandrel::usb
