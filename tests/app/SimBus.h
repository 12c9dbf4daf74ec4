// A simulated station on a virtual HID bus directory, for the wizard's GUI tests: the station of the
// simulator behind a virtual HID device, its input reports optionally changed on their way to the host
// (to produce answers the simulator does not give).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "sim/SimBusServer.h"
#include "sim/SimStation.h"
#include "tests/support/SimBus.h"

namespace tandrel::app::testing {

// The user state folder of this test program (XDG_STATE_HOME, on Windows LOCALAPPDATA), a temporary
// one set on first use: a test whose wizard runs an update calls it first, so that the run's notes
// never reach the real one. The wizard's own files are in its "tandrel" folder.
const std::filesystem::path& WizardStateHome();

// The simulator's station on the bus (tests/support) with an optional patch of its answers.
class TBusStation : public tandrel::testing::TSimBusStation {
public:
    // Changes one input report (report-ID byte first) before the host gets it; false drops it.
    using TPatch = sim::TSimBusServer::TInputPatch;

    // Plugs the station in as "NAME" on the bus directory. Valid() tells whether that worked.
    TBusStation(const std::string& busDirectory, sim::TSimStationConfig config,
                const std::string& name = "vostrum", TPatch patch = {});
};

// A handheld whose flash holds valid control blocks: firmware version firmwareVersion with check word
// 0xFFFFFFFF, resource version resourceVersion.
sim::TSimHandheldConfig CurrentHandheld(uint16_t address, uint32_t firmwareVersion = 261,
                                        uint32_t resourceVersion = 256);
// A handheld with an erased flash.
sim::TSimHandheldConfig ErasedHandheld(uint16_t address);
// A station without latency, in program mode, with the given handhelds.
sim::TSimStationConfig FastStation(std::vector<sim::TSimHandheldConfig> handhelds = {});

} // namespace tandrel::app::testing
