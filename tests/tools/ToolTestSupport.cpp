#include "tests/tools/ToolTestSupport.h"

#include <cstdlib>
#include <stdexcept>

#include "sim/SimHandheld.h"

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

TToolBus::TToolBus() {
    // Each bus its own state folder: a note one test leaves behind never reaches the next.
    fStateHome = fTemp.Path() / "state";
    SetStateHome(fStateHome);
}

TToolBus::~TToolBus() {
    SetStateHome(DefaultStateHome());
}

std::vector<std::string> TToolBus::Args(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--bus", Directory(), "--no-hidraw"});
    return args;
}

TToolRun TToolBus::Run(std::vector<std::string> args, const std::string& stdinText) const {
    return RunTool(Args(std::move(args)), stdinText);
}

TToolRun TToolBus::RunWithoutOverride(std::vector<std::string> args, bool& available) const {
    return RunToolWithoutOverride(Args(std::move(args)), available);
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
