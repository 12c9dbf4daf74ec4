#include "tests/tools/ToolTestSupport.h"

#include <cstdlib>
#include <stdexcept>

#include "sim/SimHandheld.h"
#include "usb/VirtualHidBus.h"

namespace tandrel::tool::testing {

namespace {

// The tool keeps notes in the user's state folder; a test's tool never touches the real one.
void SetStateHome(const std::filesystem::path& folder) {
#ifdef _WIN32
    ::_putenv_s("LOCALAPPDATA", folder.string().c_str());
#else
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
#endif
}

// The state folder of tools run outside a bus, for the whole test program.
const std::filesystem::path& DefaultStateHome() {
    static tandrel::testing::TTempDir* folder = [] {
        auto* dir = new tandrel::testing::TTempDir;
        SetStateHome(dir->Path());
        return dir;
    }();
    return folder->Path();
}

// Set before main: also a tool started by the first test finds it.
[[maybe_unused]] const bool kStateHomeSet = !DefaultStateHome().empty();

} // namespace

TToolStation::TToolStation(const std::string& busDirectory, sim::TSimStationConfig config,
                           const std::string& name)
    : fStation(std::move(config)), fServer(sim::TSimBusServer::Create(fStation, busDirectory, name)) {}

TToolStation::TToolStation(const std::string& busDirectory, sim::TSimStationConfig config,
                           sim::TSimBusServer::TOptions options)
    : fStation(std::move(config)) {
    options.Directory = busDirectory;
    fServer = sim::TSimBusServer::Create(fStation, std::move(options));
}

TToolStation::~TToolStation() = default;

TToolBus::TToolBus() {
    // The bus admits only a private directory of the user's own (on Windows: a pipe-name prefix).
    fDirectory = usb::vhid::CreatePrivateBus();
    // Each bus its own state folder: a note one test leaves behind never reaches the next.
    fStateHome = fTemp.Path() / "state";
    SetStateHome(fStateHome);
}

TToolBus::~TToolBus() {
    fStations.clear();
    usb::vhid::RemovePrivateBus(fDirectory);
    SetStateHome(DefaultStateHome());
}

TToolStation& TToolBus::Add(sim::TSimStationConfig config, const std::string& name) {
    fStations.push_back(std::make_unique<TToolStation>(fDirectory, std::move(config), name));
    if (!fStations.back()->Valid()) {
        throw std::runtime_error("cannot put station " + name + " on the bus");
    }
    return *fStations.back();
}

TToolStation& TToolBus::Add(sim::TSimStationConfig config, sim::TSimBusServer::TOptions options) {
    const std::string name = options.Name;
    fStations.push_back(std::make_unique<TToolStation>(fDirectory, std::move(config), std::move(options)));
    if (!fStations.back()->Valid()) {
        throw std::runtime_error("cannot put station " + name + " on the bus");
    }
    return *fStations.back();
}

std::vector<std::string> TToolBus::Args(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--bus", fDirectory, "--no-hidraw"});
    return args;
}

TToolRun TToolBus::Run(std::vector<std::string> args, const std::string& stdinText) const {
    return RunTool(Args(std::move(args)), stdinText);
}

sim::TSimStationConfig QuickStation(std::vector<sim::TSimHandheldConfig> handhelds) {
    sim::TSimStationConfig config;
    config.Latency = sim::TSimLatency::Zero();
    config.Handhelds = std::move(handhelds);
    return config;
}

const sim::TProductData& Product() {
    static const sim::TProductData data = [] {
        sim::TProductData d;
        std::string error;
        if (!sim::LoadEmbeddedProductData(d, error)) {
            throw std::runtime_error(error);
        }
        return d;
    }();
    return data;
}

sim::TSimHandheldConfig ProductHandheld(uint16_t address, sim::THandheldState firmware,
                                        sim::THandheldState resources) {
    sim::TSimHandheldConfig handheld;
    handheld.NetworkAddress = address;
    handheld.InitialFlash =
        sim::MakeHandheldFlash(firmware, resources, Product(), handheld.TotalSize, handheld.ResourceOffset);
    return handheld;
}

} // namespace tandrel::tool::testing
