// tandrel-sim: one simulated Vostrum station with its Tandrel handhelds on the virtual HID bus, or
// (--uhid) presented to the kernel as a HID device through /dev/uhid, or (--gadget) as a USB device
// through a USB HID gadget on this machine's USB device controller.
//
// Runs until SIGINT or SIGTERM (on Windows Ctrl+C, Ctrl+Break or the console closing), then unplugs the
// device (its socket or pipe disappears, or the kernel's device is destroyed) and prints a summary. Exit
// codes: 0 after a stop request, 1 when the device cannot be served, 2 for a bad command line.
#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "containers/Console.h"
#include "containers/DllSearch.h"
#include "sim/ProductData.h"
#include "sim/SimBusServer.h"
#include "sim/SimOptions.h"
#include "sim/SimStation.h"
#include "sim/StopRequest.h"
#ifdef __linux__
#include "sim/SimGadgetServer.h"
#include "sim/SimUhidServer.h"
#endif
#include "usb/HidBackend.h"

namespace {

using namespace tandrel::sim;

// Held for one whole line, write and flush together. Both output streams share it, because Print
// also runs as the station's trace and the servers' log callback, and their lines must not mix
// with main's.
std::mutex gOutput;

// Appends the newline itself, so callers pass the bare text. The mutex is not recursive: calling
// this while gOutput is already held would deadlock.
void Print(const std::string& line) {
    // The lock also covers the flush, which makes a line visible at once when stdout is a pipe or
    // a file rather than a terminal.
    std::lock_guard lock(gOutput);
    tandrel::containers::WriteText(stdout, line + '\n');
    std::fflush(stdout);
}

// Returns string literals, so the result needs no freeing and fits both a %s argument and string
// concatenation. The switch has no default, which lets the compiler warn about a new enumerator; a
// value outside the three cases ends at "other".
const char* ModeName(tandrel::device::TDeviceMode mode) {
    switch (mode) {
    case tandrel::device::dmProgram:
        return "program";
    case tandrel::device::dmBootLoader:
        return "bootloader";
    case tandrel::device::dmUnknown:
        return "unknown";
    }
    return "other";
}

// A line on standard error, after the program's name.
void PrintError(const std::string& text) {
    // The same mutex as in Print, so an error line and a normal line stay whole even when both
    // streams go to one terminal. The prefix stands only before the first line of a text that has
    // several.
    std::lock_guard lock(gOutput);
    tandrel::containers::WriteText(stderr, "tandrel-sim: " + text + '\n');
    std::fflush(stderr);
}

// Reads counters straight from the station, so main calls it only after the servers have been
// destroyed. product may be null; then the handheld lines use the short form.
void PrintSummary(TSimStation& station, const TProductData* product) {
    char line[256];
    // snprintf cuts a line at 255 characters instead of overrunning the buffer. The casts make
    // each counter match %llu whatever integer type its getter returns.
    std::snprintf(
        line, sizeof(line),
        "summary: station mode %s, firmware %s, auto-inform flags %u, %llu output reports, %llu radio "
        "exchanges, latency imposed %llu us",
        ModeName(station.Mode()), station.FirmwareValid() ? "valid" : "not valid", station.AutoInformFlags(),
        static_cast<unsigned long long>(station.UsbExchanges()),
        static_cast<unsigned long long>(station.RadioExchanges()),
        static_cast<unsigned long long>(station.LatencyImposedMicros()));
    Print(line);
    // Printed only for a run configured to lose radio phases; otherwise the line is left out
    // altogether.
    if (station.Config().Faults.PhaseLoss > 0) {
        const TSimLostPhases& lost = station.LostPhases();
        std::snprintf(line, sizeof(line),
                      "summary: radio phases lost: %llu (%llu requests, %llu confirmations, %llu replies)",
                      static_cast<unsigned long long>(lost.Total()),
                      static_cast<unsigned long long>(lost.Requests),
                      static_cast<unsigned long long>(lost.Confirmations),
                      static_cast<unsigned long long>(lost.Replies));
        Print(line);
    }
    for (const auto& h : station.Handhelds()) {
        if (product != nullptr) {
            Print("summary: " + FormatSummary(Summarize(*h, *product)));
        } else {
            // Without product data there is nothing to compare the flash with. Only the address
            // and the two control blocks are filled in, the other fields keep their defaults, and
            // the suffix tells the reader why.
            THandheldSummary s;
            s.NetworkAddress = h->NetworkAddress();
            s.FirmwareBlock = h->FirmwareControlBlock();
            s.ResourceBlock = h->ResourceControlBlock();
            Print("summary: " + FormatSummary(s) + " (product data not available)");
        }
        std::snprintf(
            line, sizeof(line),
            "summary: handheld %u: %llu commands, %u resets, lock time %u, %llu writes while unlocked%s",
            h->NetworkAddress(), static_cast<unsigned long long>(h->TotalCommands()), h->ResetCount(),
            h->LockTime(), static_cast<unsigned long long>(h->UnlockedWrites()),
            h->Powered() ? "" : ", without power");
        Print(line);
        std::snprintf(line, sizeof(line), "summary: handheld %u: %llu writes after the lock ran out",
                      h->NetworkAddress(), static_cast<unsigned long long>(h->WritesAfterLockRanOut()));
        Print(line);
    }
    // A null pointer here simply leaves the X-Bus line out.
    if (TSimLegacyHandheld* legacy = station.Legacy()) {
        std::snprintf(line, sizeof(line),
                      "summary: X-Bus handheld: %llu frames, %u blocks written, %u resets",
                      static_cast<unsigned long long>(legacy->FrameCount()), legacy->BlocksWritten(),
                      legacy->ResetCount());
        Print(line);
    }
}

} // namespace

int main(int argc, char** argv) {
    tandrel::containers::RestrictDllSearch();
    tandrel::containers::UseUtf8Console(); // the device strings and summaries are UTF-8
    TSimOptions options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
    case TParseResult::Help:
        tandrel::containers::WriteText(stdout, UsageText());
        return 0;
    case TParseResult::Error:
        PrintError(error + "\n'tandrel-sim --help' zeigt, was möglich ist.");
        return 2;
    case TParseResult::Ok:
        break;
    }

    TProductData product;
    std::string productError;
    // A failure is not fatal yet. It ends the program only if a handheld below needs the data, and
    // otherwise just shortens the summary at the end.
    const bool haveProduct = LoadEmbeddedProductData(product, productError);
    // HandheldStates and Station.Handhelds are parallel lists: entry i of both describes the same
    // handheld. The loop is bounded by the first list, so the second must be at least as long.
    for (size_t i = 0; i < options.HandheldStates.size(); ++i) {
        const TSimHandheldOption& s = options.HandheldStates[i];
        TSimHandheldConfig& c = options.Station.Handhelds[i];
        // One part that is not erased is enough. Erased firmware with present resources needs the
        // product data, while a handheld with both parts erased starts without it.
        const bool needsProduct =
            s.Firmware != THandheldState::Erased || s.Resources != THandheldState::Erased;
        if (needsProduct && !haveProduct) {
            PrintError(productError);
            return 1;
        }
        // Has to happen before the station is constructed from options.Station below, since that
        // is how the initial flash contents reach it.
        c.InitialFlash = MakeHandheldFlash(s.Firmware, s.Resources, product, c.TotalSize, c.ResourceOffset);
    }

    std::string stopError;
    // Installed before any device is presented, so a failure ends the program while there is
    // nothing to unplug.
    auto stop = TStopRequest::Install(stopError);
    if (!stop) {
        PrintError(stopError);
        return 1;
    }

    // Declared ahead of the server pointers, so on each return path below it is destroyed after
    // the server that was given a reference to it.
    TSimStation station(options.Station);
    if (options.Verbose) {
        // Set before a server exists, so the trace covers the first exchange too.
        station.SetTrace([](const std::string& line) { Print(line); });
    }
    const std::string directory =
        options.BusDirectory.empty() ? tandrel::usb::DefaultVirtualBusDirectory() : options.BusDirectory;
    // A plain pointer for the callback to capture; stop keeps ownership and outlives the servers,
    // which are reset before main returns.
    TStopRequest* request = stop.get();
    auto onVanish = [request] { request->NotifyVanished(); };
    const uint32_t restartDelay = options.RestartDelayMs;
    // Gets the delay by value, the same number that the servers receive as RestartDelay. With 1500
    // the leaving message ends in "for 1500 ms"; the mode is used only in the message about coming
    // back.
    auto onRestart = [restartDelay](bool present, tandrel::device::TDeviceMode mode) {
        Print(present
                  ? std::string("tandrel-sim: the station is back on the bus in ") + ModeName(mode) + " mode"
                  : "tandrel-sim: the station restarts and leaves the bus for " +
                        std::to_string(restartDelay) + " ms");
    };
    // One of the two is used: the virtual bus, or the kernel through uhid.
    std::unique_ptr<TSimBusServer> busServer;
#ifdef __linux__
    std::unique_ptr<TSimUhidServer> uhidServer;
    std::unique_ptr<TSimGadgetServer> gadgetServer;
    // At most one of the three server pointers gets set. The gadget is tested first, so it wins if
    // both options are set.
    if (options.Gadget) {
        TSimGadgetServer::TOptions gadgetOptions;
        gadgetOptions.Udc = options.Udc;
        gadgetOptions.OnVanish = onVanish;
        if (options.Verbose) {
            gadgetOptions.Log = Print;
        }
        gadgetOptions.Reenumerate = options.Reenumerate;
        gadgetOptions.RestartDelay = std::chrono::milliseconds(options.RestartDelayMs);
        gadgetOptions.OnRestart = onRestart;
        gadgetOptions.StopTakingAfter = options.StallAfter;
        TGadgetError error = TGadgetError::None;
        std::string message;
        gadgetServer = TSimGadgetServer::Create(station, std::move(gadgetOptions), error, message);
        if (!gadgetServer) {
            std::fprintf(stderr, "tandrel-sim: cannot present the station as a USB gadget: %s\n",
                         message.c_str());
            return 1;
        }
        // gadgetOptions has been moved from by now, so the announced strings are derived from the
        // station again.
        const TUsbGadgetConfig announced = StationGadgetConfig(station);
        Print("tandrel-sim: serving '" + announced.Manufacturer + " " + announced.Product + "' (serial " +
              announced.SerialNumber + ") as USB gadget " + gadgetServer->Gadget().Directory() + " on " +
              gadgetServer->Gadget().Udc() + " through " + gadgetServer->Gadget().DevNode());
    } else if (options.Uhid) {
        // O_CLOEXEC keeps the descriptor from being inherited by a program started through exec.
        const int fd = ::open(options.UhidDevice.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // Saved at once, because later library calls may overwrite errno before the message is
            // put together.
            const int error = errno;
            std::fprintf(stderr,
                         "tandrel-sim: cannot open %s: %s (the kernel's uhid module must be loaded, e.g. "
                         "'modprobe uhid', and this user needs read and write access to it, usually root)\n",
                         options.UhidDevice.c_str(), std::strerror(error));
            return 1;
        }
        struct stat st {};
        // Checks the opened descriptor rather than the path, so the file examined is the one used.
        // A regular file opens without error and is turned away only here.
        if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
            ::close(fd);
            std::fprintf(stderr, "tandrel-sim: %s is not a character device (the uhid device is /dev/uhid)\n",
                         options.UhidDevice.c_str());
            return 1;
        }
        TSimUhidServer::TOptions uhidOptions;
        uhidOptions.Phys = "tandrel-sim/" + options.Name;
        uhidOptions.OnVanish = onVanish;
        if (options.Verbose) {
            uhidOptions.Log = Print;
        }
        uhidOptions.Reenumerate = options.Reenumerate;
        uhidOptions.RestartDelay = std::chrono::milliseconds(options.RestartDelayMs);
        uhidOptions.OnRestart = onRestart;
        int error = 0;
        // The server gets the open descriptor; main does not use fd again after this call. On
        // failure, error holds the errno value for the message.
        uhidServer = TSimUhidServer::Create(station, fd, std::move(uhidOptions), &error);
        if (!uhidServer) {
            std::fprintf(stderr, "tandrel-sim: %s refused to create the device: %s\n",
                         options.UhidDevice.c_str(), std::strerror(error));
            return 1;
        }
        const TUhidDeviceConfig announced = StationUhidConfig(station, "");
        Print("tandrel-sim: serving '" + announced.Name + "' (serial " + announced.Uniq + ") through " +
              options.UhidDevice);
    } else
#else
    if (options.Uhid || options.Gadget) {
        // If both options are given, the message names --uhid.
        PrintError(std::string(options.Uhid ? "--uhid" : "--gadget") + " gibt es nur unter Linux");
        return 1;
    }
#endif
    {
        // On Linux this block is the final else of the chain above; elsewhere it is a plain block
        // that runs once the option check has passed. A statement placed between the #endif and
        // the brace would become the else branch on Linux and detach the block.
        const std::string directory =
            options.BusDirectory.empty() ? tandrel::usb::DefaultVirtualBusDirectory() : options.BusDirectory;
        TSimBusServer::TOptions serverOptions;
        serverOptions.Directory = directory;
        serverOptions.Name = options.Name;
        serverOptions.OnVanish = onVanish;
        if (options.Verbose) {
            serverOptions.Log = Print;
        }
        serverOptions.Reenumerate = options.Reenumerate;
        serverOptions.RestartDelay = std::chrono::milliseconds(options.RestartDelayMs);
        serverOptions.OnRestart = onRestart;
        busServer = TSimBusServer::Create(station, std::move(serverOptions));
        if (!busServer) {
            PrintError("cannot serve a device named '" + options.Name + "' in " + directory +
                       " (the directory must belong to this user with no group or other permissions, and the "
                       "name must be free)");
            return 1;
        }
        Print("tandrel-sim: serving " + busServer->Path());
    }

    // A vanished station does not end the program: the loop reports it and waits again. A stop
    // request prints its name and leaves the loop; any other event leaves it without a message.
    for (;;) {
        const TStopRequest::TEvent event = stop->Wait();
        if (event == TStopRequest::TEvent::Vanished) {
            Print("tandrel-sim: the station has left the bus");
            continue;
        }
        if (event == TStopRequest::TEvent::Stop) {
            Print("tandrel-sim: " + stop->StopName() + ", shutting down");
        }
        break;
    }
    // Stops the pump, then unplugs: the socket is removed, or the kernel's device destroyed.
    busServer.reset();
#ifdef __linux__
    // Resetting an empty pointer does nothing, so all servers can be reset without asking which
    // one ran. This must come before the summary, which reads the station they serve.
    uhidServer.reset();
    gadgetServer.reset();
#endif
    // product exists even when loading failed, so haveProduct decides whether it is passed on or
    // replaced by null.
    PrintSummary(station, haveProduct ? &product : nullptr);
    return 0;
}
