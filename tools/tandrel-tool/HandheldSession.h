// A station opened for commands to its handhelds, as `handhelds` and `handheld ADDRESS ...` need it:
// the one chosen station, accepted for radio work (program mode, valid firmware of version 135 or
// later), the handhelds logged on to it, and the station's radio data confirmation switched on for as
// long as the session lives (the station's own auto-inform flags are restored when it ends). Without
// that confirmation the station never reports the delivery to the handheld and every radio exchange
// fails in its second phase.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "station/Station.h"
#include "station/StationCommands.h"
#include "station/StationFinder.h"
#include "update/RadioSession.h"

namespace tandrel::tool {

using station::TStation;

class TToolContext;

class THandheldSession {
public:
    // Opens and checks the station and reads its network children. Null with the message printed and
    // exitCode set (kExitFailed for a refused or silent station, the station choice's own code
    // otherwise).
    static std::unique_ptr<THandheldSession> Open(TToolContext& context, int& exitCode);
    // The same for one station of a listing (opened here; a note of flags left behind is restored).
    static std::unique_ptr<THandheldSession> Open(const station::TBusSelection& bus,
                                                  const station::TStationListing& listing, int& exitCode);
    ~THandheldSession(); // restores the auto-inform flags if EnableRadio changed them
    THandheldSession(const THandheldSession&) = delete;
    THandheldSession& operator=(const THandheldSession&) = delete;

    device::TDevice& Device() { return fStation->Device(); }
    TStation& Station() { return *fStation; }
    // The handhelds logged on, in the station's order.
    const std::vector<uint16_t>& Handhelds() const { return fHandhelds; }

    // True when address is logged on; otherwise prints which ones are and returns false.
    bool RequireHandheld(uint16_t address) const;

    // Saves the station's auto-inform flags and sets the radio data confirmation alone, as the update
    // does. False with the message printed.
    bool EnableRadio();

    // The radio options of the queries (--retries, --radio-timeout, --give-up-after).
    void SetRadioOptions(const update::TRadioOptions& options) { fRadio = options; }
    // The command set for one handheld's queries: the same radio session as an update's (commands
    // repeated after a lost phase, learned waits, a silent handheld given up) over the station's
    // guarded commands. One per handheld, so that giving one up leaves the next its full time; live
    // one at a time.
    std::unique_ptr<update::TRadioSession> RadioSession();
    // A test command of one handheld (handheld ADDRESS ...) through one radio session that lives as
    // long as this object: repeated after a lost phase (only commands whose second delivery changes
    // nothing), the waits learned, a silent handheld given up. Not together with RadioSession().
    bool Repeated(char command, uint32_t adress, const std::function<bool()>& call);
    int RepeatedCount(char command, uint32_t adress, const std::function<int()>& call);
    // The last command ended for a lost radio phase (after the repetitions) or the handheld was given
    // up: a radio failure, not a refusal.
    bool RadioFailed();

    // Why the last handheld command failed, in German: the station has gone, or what became of the
    // radio exchange (a reply that came but did not fit the command counts as an invalid answer).
    std::string FailureReason();
    std::string FailureReason(device::TWirelessOutcome outcome);

private:
    static std::unique_ptr<THandheldSession> Accept(std::unique_ptr<TStation> station, int& exitCode);
    explicit THandheldSession(std::unique_ptr<TStation> station) : fStation(std::move(station)) {}

    std::unique_ptr<TStation> fStation;
    std::vector<uint16_t> fHandhelds;
    update::TRadioOptions fRadio;
    std::unique_ptr<station::TStationCommands> fCommands;
    std::unique_ptr<update::TRadioSession> fSession;
    bool fFlagsSaved = false;
    uint32_t fSavedFlags = 0;
};

// "9, 10, 12" (or "keiner").
std::string AddressList(const std::vector<uint16_t>& addresses);

// The station's list as handhelds to work on: each address once, in the station's order, without the
// 0 of a list padded with zeros (no handheld has the address 0).
std::vector<uint16_t> DistinctHandhelds(const std::vector<uint16_t>& addresses);

} // namespace tandrel::tool
