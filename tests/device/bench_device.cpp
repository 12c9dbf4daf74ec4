// bench_device: TDevice exchanges against the zero-latency simulated station on a virtual HID bus,
// through the real transport.
//
// Reports per call: the time of TDLBL_PutData without and with Verify, of TDLBL_VerifySector and of one
// bare transport round trip (one report out, one back) measured in the same run; the ratio of a
// PutData without Verify to that round trip; and the heap allocations on the calling thread per call,
// with the transport's own share (its package per written report) taken out, counted by the
// replaced operator new below.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "device/VSM_ConfigCode.h"
#include "device/VSM_Wire.h"
#include "sim/SimBusServer.h"
#include "sim/SimStation.h"
#include "tests/support/SimBus.h"
#include "usb/USB.h"

// ---- Allocation counting (calling thread only) ---------------------------------------------------

namespace {
thread_local bool tCounting = false;
thread_local size_t tAllocations = 0;
} // namespace

// The replacements pair malloc with free; GCC cannot see that both sides are replaced together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    if (tCounting) {
        ++tAllocations;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace tandrel;
namespace w = device::wire;

class TAllocationScope {
public:
    TAllocationScope() {
        tAllocations = 0;
        tCounting = true;
    }
    ~TAllocationScope() { tCounting = false; }
    size_t Count() const { return tAllocations; }
};

// One station with one handheld (address 10) for the whole program.
class TBench {
public:
    static TBench& Get() {
        static TBench bench;
        return bench;
    }
    bool Ok() const { return fOk; }
    device::TDevice& Device() { return *fDevice; }
    usb::THidUsb& USB() { return *fUSB; }

    ~TBench() {
        fDevice.reset();
        if (fUSB) {
            fUSB->Close();
        }
        fUSB.reset();
        fSim.reset();
    }

private:
    TBench() {
        if (fBus.Path().empty()) {
            return;
        }
        sim::TSimHandheldConfig handheld;
        handheld.NetworkAddress = 10;
        fSim = std::make_unique<tandrel::testing::TSimBusStation>(fBus.Path(),
                                                                  tandrel::testing::QuickStation({handheld}));
        if (!fSim->Valid()) {
            return;
        }
        fUSB = tandrel::testing::StationTransport(fBus.Path());
        if (!fUSB->Open(fSim->Path())) {
            return;
        }
        fDevice = std::make_unique<device::TDevice>(fUSB.get(), nullptr);
        fDevice->Update(false);
        fOk = fDevice->Mode() == device::dmProgram && fDevice->VSM_SetAutoInformFlags(512);
    }

    tandrel::testing::TPrivateBus fBus;
    std::unique_ptr<tandrel::testing::TSimBusStation> fSim;
    std::unique_ptr<usb::THidUsb> fUSB;
    std::unique_ptr<device::TDevice> fDevice;
    bool fOk = false;
};

// Allocations of one bare Write on the calling thread: the transport's package.
size_t TransportAllocationsPerWrite() {
    static const size_t perWrite = [] {
        TBench& b = TBench::Get();
        const uint8_t frame[2] = {2, w::kHdrGetAutoInformFlags};
        uint8_t reply[64];
        uint16_t n = 0;
        b.USB().WriteAndRead(1, frame, 2, 1, reply, sizeof reply, n, 1000); // warm-up
        size_t count = 0;
        {
            TAllocationScope scope;
            b.USB().Write(1, frame, 2, false);
            count = scope.Count();
        }
        b.USB().Read(1, reply, sizeof reply, n, 1000);
        return count;
    }();
    return perWrite;
}

// Seconds of one transport round trip, measured by BM_TransportRoundTrip for the ratio.
std::atomic<double> gRoundTripSeconds{0};

void BM_TransportRoundTrip(benchmark::State& state) {
    TBench& b = TBench::Get();
    if (!b.Ok()) {
        state.SkipWithError("station not reachable");
        return;
    }
    const uint8_t frame[2] = {2, w::kHdrGetAutoInformFlags};
    uint8_t reply[64];
    uint16_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!b.USB().WriteAndRead(1, frame, 2, 1, reply, sizeof reply, n, 1000)) {
            state.SkipWithError("round trip failed");
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    gRoundTripSeconds = seconds / static_cast<double>(state.iterations());
}

// A device call measured like the round trip, with its allocations; writes = reports it sends.
template <typename Call>
void MeasureDeviceCall(benchmark::State& state, size_t writes, Call call, bool ratio) {
    TBench& b = TBench::Get();
    if (!b.Ok()) {
        state.SkipWithError("station not reachable");
        return;
    }
    const size_t perWrite = TransportAllocationsPerWrite();
    if (!call(b.Device())) { // warm-up, and the call must work
        state.SkipWithError("device call failed");
        return;
    }
    size_t allocations = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        TAllocationScope scope;
        const bool ok = call(b.Device());
        allocations += scope.Count();
        if (!ok) {
            state.SkipWithError("device call failed");
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double iterations = static_cast<double>(state.iterations());
    const double perCall = static_cast<double>(allocations) / iterations;
    state.counters["allocs_per_call"] = perCall;
    state.counters["transport_allocs_per_call"] = static_cast<double>(writes * perWrite);
    state.counters["device_allocs_per_call"] = perCall - static_cast<double>(writes * perWrite);
    if (ratio && gRoundTripSeconds > 0) {
        state.counters["ratio_to_round_trip"] = (seconds / iterations) / gRoundTripSeconds;
    }
}

// Each piece at the start of its own page, so every call writes the full 53 bytes.
void MeasurePutData(benchmark::State& state, bool verify, bool ratio) {
    static uint8_t data[53] = {};
    uint32_t address = 0x8000;
    MeasureDeviceCall(
        state, 1,
        [&address, verify](device::TDevice& d) {
            address = 0x8000 + ((address + 256 - 0x8000) % 0x8000);
            return d.TDLBL_PutData(10, address, data, 53, verify) == 53;
        },
        ratio);
}

void BM_PutData(benchmark::State& state) {
    MeasurePutData(state, false, true);
}

void BM_PutDataVerify(benchmark::State& state) {
    MeasurePutData(state, true, false);
}

void BM_VerifySector(benchmark::State& state) {
    static std::vector<uint8_t> sector(4096, 0xFF);
    MeasureDeviceCall(
        state, 1,
        [](device::TDevice& d) {
            uint8_t page = 0;
            return d.TDLBL_VerifySector(10, 0x1F000, sector.data(), page);
        },
        false);
}

// The round trip first: the PutData ratio uses its figure.
BENCHMARK(BM_TransportRoundTrip)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PutData)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PutDataVerify)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_VerifySector)->UseRealTime()->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
