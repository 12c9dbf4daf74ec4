/*
 * Builds the simulated side of the wizard tests: handhelds with a prepared or an erased flash, a
 * station configuration that holds them, and the station that plugs into a virtual bus. The
 * handhelds go into FastStation's list, and its result is moved on into a TBusStation.
 * WizardStateHome stands apart, as it changes the environment of the whole process and so has to
 * run before the state folder is looked up.
 */
#include "SimBus.h"

#include <cstdlib>
#include <cstring>

#include "tests/containers/TempDir.h"

namespace tandrel::app::testing {

namespace {

sim::TSimBusServer::TOptions Named(const std::string& name, TBusStation::TPatch patch) {
    sim::TSimBusServer::TOptions options;
    options.Name = name;
    options.Patch = std::move(patch);
    return options;
}

} // namespace

const std::filesystem::path& WizardStateHome() {
    // Kept for the program's life (a run's worker may still read it while the test ends).
    static const tandrel::testing::TTempDir* folder = [] {
        auto* dir = new tandrel::testing::TTempDir;
#ifdef _WIN32
        ::_putenv_s("LOCALAPPDATA", dir->Path().string().c_str());
#else
        ::setenv("XDG_STATE_HOME", dir->Path().c_str(), 1);
#endif
        return dir;
    }();
    return folder->Path();
}

TBusStation::TBusStation(const std::string& busDirectory, sim::TSimStationConfig config,
                         const std::string& name, TPatch patch)
    : TSimBusStation(busDirectory, std::move(config), Named(name, std::move(patch))) {}

namespace {

// Lowest byte first on any host: 261 (0x105) is stored as 05 01 00 00. The vector must already
// reach to at + 4, since nothing here grows it.
void PutLE32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

} // namespace

sim::TSimHandheldConfig CurrentHandheld(uint16_t address, uint32_t firmwareVersion,
                                        uint32_t resourceVersion) {
    sim::TSimHandheldConfig handheld;
    handheld.NetworkAddress = address;
    // Bytes not written below stay 0xFF, as in erased flash. The firmware block fills bytes 0 to
    // 15: head, version, check word, tail.
    std::vector<uint8_t> flash(handheld.ResourceOffset + 4096, 0xFF);
    const uint8_t head[4] = {0x00, 'Q', 'R', 'N'};
    const uint8_t tail[4] = {'N', 'R', 'Q', 0x00};
    std::memcpy(flash.data(), head, 4);
    PutLE32(flash, 4, firmwareVersion);
    PutLE32(flash, 8, 0xFFFFFFFFu);
    std::memcpy(flash.data() + 12, tail, 4);
    std::memcpy(flash.data() + handheld.ResourceOffset, "TDLR", 4);
    PutLE32(flash, handheld.ResourceOffset + 4, resourceVersion);
    handheld.InitialFlash = std::move(flash);
    return handheld;
}

sim::TSimHandheldConfig ErasedHandheld(uint16_t address) {
    sim::TSimHandheldConfig handheld;
    handheld.NetworkAddress = address;
    return handheld;
}

sim::TSimStationConfig FastStation(std::vector<sim::TSimHandheldConfig> handhelds) {
    sim::TSimStationConfig config = tandrel::testing::QuickStation(std::move(handhelds));
    // The session end test expects this value back after a stopped run, so both must change
    // together.
    config.AutoInformFlags = 0x21;
    return config;
}

} // namespace tandrel::app::testing
