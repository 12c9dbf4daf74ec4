// The wizard core as a program of its own, without any window, for the tests that end it from outside
// (a kill in the middle of an update): it searches the station on the virtual HID bus given as its
// argument, starts the update of the only handheld and serves the worker until the run has ended.
// Exit 0 after the success page, 1 after any other end, 2 for a wrong call.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "WizardCoreSupport.h"
#include "usb/USB.h"
#include "wizard/Wizard.h"

int main(int argc, char** argv) {
    using namespace tandrel;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUS-DIRECTORY\n", argv[0]);
        return 2;
    }
    usb::TUsbOptions options;
    options.UseHidraw = false;
    options.VirtualBusDirectory = argv[1];
    wizard::testing::TRecordingFace face;
    auto core = std::make_unique<wizard::TWizard>(face, options);
    face.Core = core.get();
    core->Press(wizard::TButton::Next); // "Starten": the connection page
    core->Press(wizard::TButton::Next); // "Weiter": the search, and with one handheld its update
    if (!face.WorkerRunning()) {
        std::fprintf(stderr, "no update started: %s\n", core->Screen().FailMessage.c_str());
        return 1;
    }
    face.ServeUntilWorkerEnded(std::chrono::minutes(5));
    const bool done = core->ActivePage() == wizard::TPage::Success;
    face.WaitForWorker();
    core.reset();
    return done ? 0 : 1;
}
