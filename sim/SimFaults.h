// Faults of the simulated station and handhelds, deterministic from a seed.
//
// Radio faults are decided per radio exchange (one radio request of the host). A trigger fires at
// given numbers of the exchanges it matches (1 = the first matching exchange) and/or with a
// probability drawn for every matching exchange from one generator seeded by TSimFaults::Seed, in a
// fixed order, so the same request sequence meets the same faults.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tandrel::sim {

struct TSimTrigger {
    double Probability = 0.0;        // 0..1 for every matching exchange
    std::set<uint64_t> AtExchanges;  // numbers among the matching exchanges, from 1
    std::optional<uint8_t> Header;   // only exchanges of this handheld command header
    std::optional<uint16_t> Address; // only exchanges with this network address

    bool Active() const { return Probability > 0.0 || !AtExchanges.empty(); }
    bool Matches(uint16_t address, uint8_t header) const {
        return (!Header || *Header == header) && (!Address || *Address == address);
    }
};

// A page of a handheld that reads back corrupt for its next Verifies sector verifies.
struct TSimCorruptPage {
    uint16_t Address = 0;     // network address of the handheld
    uint32_t FlashAdress = 0; // any flash address inside the page
    uint32_t Verifies = 1;
};

// A handheld that loses power from radio exchange FromExchange on (counted over all radio exchanges of
// the station) and is back, with its flash as it was, ForExchanges exchanges later (0: until
// PowerOn is called).
struct TSimPowerLoss {
    uint16_t Address = 0;
    uint64_t FromExchange = 1;
    uint64_t ForExchanges = 0;
};

// Every radio phase (to the handheld, and back with its answer) takes PhaseMicros instead of the
// latency model's time for the radio exchanges FromExchange .. FromExchange + ForExchanges - 1
// (counted over all radio exchanges of the station, from 1): a handheld that turns slow for a while
// (a weak battery, interference) without losing anything.
struct TSimSlowdown {
    uint64_t FromExchange = 1;
    uint64_t ForExchanges = 1;
    uint64_t PhaseMicros = 0;
    bool Covers(uint64_t exchange) const {
        return exchange >= FromExchange && exchange - FromExchange < ForExchanges;
    }
};

struct TSimFaults {
    uint64_t Seed = 1;
    // Every radio phase is lost with this probability (0..1): the request on its way to the handheld
    // (it neither acts nor confirms), and the data confirmation and the reply on their way back (the
    // handheld has acted). Drawn for every radio exchange from a generator of its own, seeded from Seed,
    // so a loss rate leaves the sequences of the other faults as they were.
    double PhaseLoss = 0.0;
    // Phases lost on their way to the host; the command itself still reaches the handheld.
    TSimTrigger DropAck;
    TSimTrigger DropConfirm;
    TSimTrigger DropReply;
    // The station refuses the request (acknowledgement status kSimAckBusy); nothing is forwarded.
    TSimTrigger NakAck;
    // The radio delivery fails (confirmation status 0); the handheld never sees the command.
    TSimTrigger NakConfirm;
    // The reply arrives with another network address (the address + 1).
    TSimTrigger ForeignReply;
    // A sector erase (handheld command F1) that never completes; counted over erase requests.
    TSimTrigger StuckErase;
    std::vector<TSimCorruptPage> CorruptPages;
    std::vector<TSimPowerLoss> PowerLosses;
    // A handheld without power gets no data confirmation at all instead of one that reports the failed
    // delivery (as a station does that gives up on the radio without telling).
    bool SilentWithoutPower = false;
    std::vector<TSimSlowdown> Slowdowns;
    // The station leaves the bus (end-of-file) after this many output reports; 0: never.
    uint64_t VanishAfterExchanges = 0;
};

// The radio phases the phase loss has taken, by phase.
struct TSimLostPhases {
    uint64_t Requests = 0;      // never reached the handheld
    uint64_t Confirmations = 0; // the handheld acted, its data confirmation was lost
    uint64_t Replies = 0;       // the handheld acted, its reply was lost
    uint64_t Total() const { return Requests + Confirmations + Replies; }
};

// Acknowledgement status the simulated station sends when it refuses a request it could serve.
inline constexpr uint8_t kSimAckBusy = 2;

// The decision state: per-trigger counters and the random generator.
class TSimFaultEngine {
public:
    explicit TSimFaultEngine(uint64_t seed) : fRandom(seed) {}
    void Reseed(uint64_t seed) { fRandom.seed(seed); }

    // Counts the exchange for the trigger if it matches and tells whether it fires. Draws a random
    // number only for matching triggers with a probability, so the sequence is reproducible.
    bool Fires(const TSimTrigger& trigger, uint64_t& counter, uint16_t address, uint8_t header);
    // One draw: true with the given probability (a draw is made whatever the probability is).
    bool Chance(double probability);

private:
    std::mt19937_64 fRandom;
};

// Parses a trigger text: "P" (a probability such as 0.05), "@N[,N...]" (exchange numbers), either
// optionally followed by ":HH" (command header, hex) and/or "/ADDR" (network address, decimal).
// Examples: "0.01", "@3", "@2,5:F4", "0.5:F5/10". False with a message on malformed text.
bool ParseTrigger(const std::string& text, TSimTrigger& trigger, std::string& error);

// Parses a slowdown "FROM:COUNT:MS" (radio exchange from 1, number of exchanges from 1, milliseconds a
// phase up to 60000), e.g. "300:120:300". False with a message on malformed text.
bool ParseSlowdown(const std::string& text, TSimSlowdown& slowdown, std::string& error);

} // namespace tandrel::sim
