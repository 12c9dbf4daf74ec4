/*
 * Updates handhelds on several stations at once. RunUpdateBatch starts one StationWorker thread
 * per station, and both sides meet in a TGate: each worker publishes what it found and blocks
 * until the calling thread hands out the addresses or cancels. A worker then passes its addresses
 * to RunOne one after another. Rows go into one vector per station, filled by that station's
 * thread alone and merged after the threads are joined, so the results need no lock. The remaining
 * functions turn outcomes into keys, German words and one verdict for the batch.
 */
#include "station/UpdateBatch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "device/VSM_ConfigCode.h"
#include "station/FlagsNote.h"
#include "station/StationCommands.h"
#include "station/StationDiagnosis.h"
#include "update/LinkTexts.h"
#include "update/NetworkChildren.h"
#include "update/ResumeJournal.h"
#include "update/StationCheck.h"
#include "update/UpdateConstants.h"

namespace tandrel::station {

namespace {

const char* const kNotStartedInterrupted = "Nicht begonnen: die Aktualisierung wurde abgebrochen.";
const char* const kNotStartedLost = "Nicht begonnen: die Zentrale ist nicht mehr erreichbar.";

// What a station thread found out before any handheld is touched.
struct TSurvey {
    bool Usable = false; // opened, accepted, children read
    std::vector<uint16_t> Children;
};

// The meeting point of the two phases: every station thread publishes its survey and then waits for
// its share of the addresses (or for the batch to be called off).
class TGate {
public:
    // Both vectors get one entry per station. Decide replaces the plans as a whole, so its list
    // must have as many entries again, or WaitForPlan would index past the end.
    explicit TGate(size_t stations) : fSurveys(stations), fPlans(stations) {}

    // Counts calls, not stations: a second call for the same index would let WaitForAll return
    // while another station is still being read.
    void Publish(size_t index, TSurvey survey) {
        std::lock_guard lock(fLock);
        fSurveys[index] = std::move(survey);
        ++fPublished;
        fChanged.notify_all();
    }
    // Returns a copy, which the caller can read without the lock. With no stations 0 == 0 holds
    // and it returns at once.
    std::vector<TSurvey> WaitForAll() {
        std::unique_lock lock(fLock);
        fChanged.wait(lock, [this] { return fPublished == fSurveys.size(); });
        return fSurveys;
    }
    void Decide(std::vector<std::vector<uint16_t>> plans) {
        std::lock_guard lock(fLock);
        fPlans = std::move(plans);
        fDecided = true;
        fChanged.notify_all();
    }
    // Sets fDecided as well, because WaitForPlan waits for that flag alone; fCancelled then turns
    // the answer into nullopt, even for a thread that starts waiting later.
    void Cancel() {
        std::lock_guard lock(fLock);
        fCancelled = true;
        fDecided = true;
        fChanged.notify_all();
    }
    // The addresses this station updates; nullopt when the batch was called off.
    std::optional<std::vector<uint16_t>> WaitForPlan(size_t index) {
        std::unique_lock lock(fLock);
        fChanged.wait(lock, [this] { return fDecided; });
        if (fCancelled) {
            return std::nullopt;
        }
        return fPlans[index];
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<TSurvey> fSurveys;
    size_t fPublished = 0;
    std::vector<std::vector<uint16_t>> fPlans;
    bool fDecided = false;
    bool fCancelled = false;
};

// Keeps the order given: {3, 7} becomes "3, 7".
std::string AddressList(const std::vector<uint16_t>& addresses) {
    if (addresses.empty()) {
        return "keine";
    }
    std::string text;
    for (uint16_t a : addresses) {
        text += (text.empty() ? "" : ", ") + std::to_string(a);
    }
    return text;
}

// The face's view of a run, noting whether the procedure showed a final page at all.
class TRecordingView final : public update::IUpdateView {
public:
    // Holds only a reference, so the face must outlive this object. RunOne ensures that by
    // declaring faceView before view.
    explicit TRecordingView(update::IUpdateView& face) : fFace(face) {}

    void ShowStatus(const std::string& text) override { fFace.ShowStatus(text); }
    void ShowProgressBar() override { fFace.ShowProgressBar(); }
    void UpdateProgressBar(std::optional<int> barPosition) override { fFace.UpdateProgressBar(barPosition); }
    void HideProgressBar() override { fFace.HideProgressBar(); }
    void ShowRunProgress(const update::TRunProgress& progress) override { fFace.ShowRunProgress(progress); }
    void ShowRepetition(unsigned repetition, unsigned retries) override {
        fFace.ShowRepetition(repetition, retries);
    }
    void ShowSuccessPage() override {
        fFinished = true;
        fFace.ShowSuccessPage();
    }
    void ShowFailurePage(const std::string& text) override {
        fFinished = true;
        fFace.ShowFailurePage(text);
    }

    // Which page, and why, is the procedure's Outcome().
    bool Finished() const { return fFinished; }

private:
    update::IUpdateView& fFace;
    bool fFinished = false;
};

// The procedure's line breaks ("\r") as one line for the batch's own lines.
std::string OneLine(const std::string& text) {
    // Each break becomes one blank, so "\r\n" leaves two.
    std::string out = text;
    for (char& c : out) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

TUpdateOutcome SummaryOutcome(update::TOutcome outcome) {
    switch (outcome) {
    case update::TOutcome::Done:
        return TUpdateOutcome::Done;
    case update::TOutcome::AlreadyCurrent:
        return TUpdateOutcome::Current;
    case update::TOutcome::Failed:
        return TUpdateOutcome::Failed;
    case update::TOutcome::Stopped:
        return TUpdateOutcome::Stopped;
    }
    // Reached only by a value outside the enumeration, which then counts as a failure.
    return TUpdateOutcome::Failed;
}

// One handheld's run with the procedure; lost tells whether the station left the bus meanwhile,
// serial is the station's serial number once a run could read it.
TUpdateResult RunOne(TStation& station, uint16_t address, const TUpdateRequest& request,
                     IBatchView& batchView, update::TUpdateContainers& containers, bool& lost,
                     std::optional<uint32_t>& serial) {
    TUpdateResult result;
    result.Station = station.Name();
    result.StationPath = station.Listing().Path;
    result.Address = address;
    const std::string prefix = "[" + station.Name() + "/" + std::to_string(address) + "] ";

    // The command set is built in layers: commands at the bottom, noted on top of it, then the
    // caller's wrapper if there is one. Each refers to the one below, so the order of these
    // declarations matters: locals are destroyed in reverse, upper layers first.
    TStationCommands commands(station, request.Stop);
    const std::unique_ptr<update::IUpdateView> faceView = batchView.RunView(prefix);
    TRecordingView view(*faceView);
    // The flags note right above the station: it sees the station's real flags, under every layer of
    // the face (which may repeat a command).
    TFlagsNoteCommands noted(commands, station.Listing(), [&batchView, prefix](const std::string& text) {
        batchView.Error(prefix + text);
    });
    std::unique_ptr<update::IHandheldCommands> wrapped;
    if (request.WrapCommands) {
        // The wrapper gets a reference to this row's statistics and writes its keys straight into
        // them, so it must be gone before result is returned.
        wrapped = request.WrapCommands(noted, TRunContext{station, address, result.Statistics, &view});
    }
    // The top layer, whichever it is. The flag changes around the link check and the whole
    // procedure go through it, while CheckLink itself is given commands, below the wrapper and the
    // flags note.
    update::IHandheldCommands& used = wrapped ? *wrapped : static_cast<update::IHandheldCommands&>(noted);

    // The station's own serial number record names the journal and the line, not a path or a USB
    // string that another station could carry as well.
    if (uint32_t value = 0; station.Device().VSM_ReadSerialNumber(value)) {
        // serial belongs to the worker and lasts across the station's runs. If this read fails for
        // a later handheld, the number read for an earlier one is kept and still names the journal
        // and the row.
        serial = value;
    }
    result.SerialNumber = serial;
    std::unique_ptr<update::TResumeJournal> journal;
    if (!request.JournalFolder.empty()) {
        if (serial) {
            journal = std::make_unique<update::TResumeJournal>(
                request.JournalFolder, *serial, address,
                [&batchView, prefix](const std::string& text) { batchView.Error(prefix + text); });
        } else if (request.Procedure.Resume) {
            batchView.Error(prefix + "Die Seriennummer der Zentrale kann nicht gelesen werden: ohne "
                                     "Fortsetzungsprotokoll werden alle Sektoren geschrieben.");
        }
    }
    auto start = std::chrono::steady_clock::now();
    bool linkTooWeak = false;
    if (request.CheckLink) {
        // The check needs the radio data confirmation as the run does; the flags go through the
        // run's own layers, so that a note of them is kept while they are changed.
        uint32_t saved = 0;
        // The flags are changed only after the old ones were read, so whenever flagsSet is true,
        // saved holds a real value to put back.
        const bool flagsSet =
            used.VSM_GetAutoInformFlags(saved) && used.VSM_SetAutoInformFlags(update::kRfDataConfirmation);
        const update::TLinkCheck check =
            update::CheckLink(station.Device(), commands, address, *request.CheckLink);
        if (flagsSet) {
            used.VSM_SetAutoInformFlags(saved);
        }
        // Rounded for the summary: a trip loss of 0.12345 becomes 0.123, and an estimate of 83460
        // ms becomes 834.6, then 835, then 83.5 seconds. An unknown estimate is written as null,
        // not as 0.
        result.Statistics["link_check"] = {
            {"link", update::LinkVerdictKey(check.Verdict)},
            {"trip_loss", std::round(check.Figures.TripLoss * 1000.0) / 1000.0},
            {"estimate_seconds", check.Estimate.Known
                                     ? nlohmann::json(std::round(check.Estimate.Milliseconds / 100.0) / 10.0)
                                     : nlohmann::json(nullptr)}};
        // A poor verdict blocks the run only when the check was not stopped and the confirmation
        // flag was really set. Otherwise the figures do not count against the link, and the
        // procedure starts and finds out for itself.
        if (check.Verdict == update::TLinkVerdict::Poor && !check.Stopped && flagsSet) {
            linkTooWeak = true;
            result.Outcome = TUpdateOutcome::Skipped;
            result.Text = update::PoorLinkText(address, check.Figures);
        }
        start = std::chrono::steady_clock::now(); // the line's time is the run's
        if (!linkTooWeak && check.Estimate.Known) {
            batchView.Message(prefix + "Funkverbindung " +
                              update::LinkVerdictText(check.Verdict, check.Estimate.Factor) +
                              ", Aktualisierung etwa " + update::DurationText(check.Estimate.Milliseconds));
        }
    }
    if (!linkTooWeak) {
        update::TUpdateProcedure procedure(view, used, address, request.Procedure, containers,
                                           commands.Sleep());
        procedure.SetStopRequest(request.Stop.Flag);
        // The pointer is null when no journal was made. The procedure only borrows it, and journal
        // is declared further out, so it outlives the procedure.
        procedure.SetResumeJournal(journal.get());
        procedure.Execute();
        if (request.Procedure.Resume) {
            result.Statistics["sectors_skipped"] = procedure.SectorsSkipped();
        }
        if (procedure.GaveUp()) {
            result.Statistics["handheld_silent"] = true;
        }
        result.Run = procedure.Outcome();
        result.Record = procedure.Record();
        result.Outcome = SummaryOutcome(procedure.Outcome().Outcome);
        // Any outcome but Done takes its text from the procedure, AlreadyCurrent included. Only a
        // success needs a text supplied here.
        result.Text = result.Outcome == TUpdateOutcome::Done ? kUpdateDoneText : procedure.ErrorMessage();
        if (result.Outcome == TUpdateOutcome::Done && procedure.RestartUnanswered()) {
            result.Statistics["restart_unanswered"] = true;
            result.Text += std::string("\r") + update::kRestartUnansweredText;
        }
        // Stopped is exempt, so a run that was called off keeps its outcome without a final page.
        // Any other outcome without a page is overwritten, even Done.
        if (!view.Finished() && result.Outcome != TUpdateOutcome::Stopped) {
            // Not even the failure page could be shown: whatever the run did, the user saw no end.
            result.Outcome = TUpdateOutcome::Failed;
            result.Text = update::kUnexpectedFaultText;
        }
    }
    // Destroyed here, not at the end of the function, so that whatever the wrapper still writes to
    // the statistics is in them before the keys below are added. The measured time includes this
    // step.
    wrapped.reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.Statistics["seconds"] = std::round(seconds * 1000.0) / 1000.0;
    result.Statistics["commands"] = commands.Commands();
    result.Statistics["failed_commands"] = commands.FailedCommands();

    // Either sign is enough: a loss the commands noticed during the run, or a station that is not
    // connected now. The worker reads lost before the next handheld and skips the rest of its
    // plan.
    lost = commands.StationLost() || !station.Connected();
    result.StationLost = lost;
    batchView.Message(prefix + OutcomeText(result.Outcome) + ": " + OneLine(result.Text));
    if (lost) {
        batchView.Error("[" + station.Name() +
                        "] Die Verbindung zur Zentrale wurde während der Aktualisierung "
                        "der Tandrel " +
                        std::to_string(address) + " getrennt.");
    }
    return result;
}

// The body of one station's thread. Publishes its survey exactly once, whatever happens.
void StationWorker(const TBusSelection& bus, const TStationListing& listing, size_t index, TGate& gate,
                   const TUpdateRequest& request, IBatchView& view, std::vector<TUpdateResult>& results) {
    bool published = false;
    // Declared outside the try block, because fail also runs in the handlers and asks the station,
    // if there is one, for its connection and mode.
    std::unique_ptr<TStation> station;
    std::optional<uint32_t> serial;
    auto add = [&](TUpdateResult row) {
        if (request.OnResult) {
            // Called before the row is moved into results, since the row is empty of its contents
            // afterwards.
            request.OnResult(row);
        }
        results.push_back(std::move(row));
    };
    usb::HidOpenFailure openFailure;
    TStationVerdict verdict;
    auto fail = [&](const std::string& text) {
        // Builds the station's own row, which has no Address. openFailure and verdict are captured
        // by reference and show what was known at the moment of the call; without a station the
        // mode is dmUnknown.
        TUpdateResult row;
        row.Station = ListingName(listing);
        row.StationPath = listing.Path;
        row.Outcome = TUpdateOutcome::Failed;
        row.Text = text;
        row.StationLost = station != nullptr && !station->Connected();
        row.StationMode = station != nullptr ? station->Device().Mode() : device::dmUnknown;
        row.OpenFailure = openFailure;
        row.StationVerdict = verdict;
        add(std::move(row));
        view.Error("[" + ListingName(listing) + "] " + OneLine(text));
    };
    try {
        std::string error;
        station = TStation::Open(bus, listing, error, &openFailure);
        TSurvey survey;
        // Each step runs only if the one before succeeded. A station that did not open leaves
        // accepted false, with error still holding the text from Open; a refused one has it from
        // AcceptStationDiagnosed.
        const bool accepted = station && AcceptStationDiagnosed(*station, error, &verdict);
        const bool answered = accepted && update::ReadNetworkChildren(station->Device(), survey.Children);
        survey.Children = update::DistinctHandhelds(survey.Children);
        if (station && !station->Connected()) {
            // A station that left the bus reads as refused or without handhelds: say what happened.
            fail("Die Zentrale " + ListingName(listing) + " ist nicht mehr erreichbar.");
        } else if (!accepted) {
            fail(error);
        } else if (!answered || (request.All && survey.Children.empty())) {
            // An empty list is a failure only when all handhelds were asked for. With named
            // addresses the station stays usable, counts as asked and is listed with "keine" if an
            // address turns out to be unknown.
            fail(update::kNoHandheldText);
        } else {
            survey.Usable = true;
            view.Message("[" + station->Name() + "] Angemeldete Tandrels: " + AddressList(survey.Children));
        }
        // Copied out first, because the next line moves survey away.
        const bool usable = survey.Usable;
        gate.Publish(index, std::move(survey));
        published = true;

        const std::optional<std::vector<uint16_t>> plan = gate.WaitForPlan(index);
        // An unusable station waits for the decision like the others and then leaves. Its row was
        // already added by fail, and a plan handed to it is ignored.
        if (!usable || !plan) {
            return;
        }
        // Shared by all runs of this station, hence outside the loop.
        update::TUpdateContainers containers;
        bool lost = false;
        for (uint16_t address : *plan) {
            // Checked before each handheld, so every address of the plan gets a row. With the plan
            // {3, 7, 9} and the station lost during 7, the rows are the results of 3 and 7 and a
            // skipped 9. A loss takes precedence over a stop in the text.
            if (request.Stop.Requested() || lost) {
                TUpdateResult row;
                row.Station = station->Name();
                row.StationPath = station->Listing().Path;
                row.Address = address;
                row.Outcome = TUpdateOutcome::Skipped;
                row.Text = lost ? kNotStartedLost : kNotStartedInterrupted;
                row.SerialNumber = serial;
                add(std::move(row));
                continue;
            }
            add(RunOne(*station, address, request, view, containers, lost, serial));
        }
    } catch (const std::exception& e) {
        // fail can throw in turn, as it allocates and calls the face. An exception leaving a
        // thread's function would end the whole process, so it is swallowed here.
        try {
            fail(std::string(update::kUnexpectedFaultText) + ": " + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            fail(update::kUnexpectedFaultText);
        } catch (...) {
        }
    }
    // Covers an exception before Publish. Without this empty, unusable survey WaitForAll would
    // never reach its count and the batch would hang.
    if (!published) {
        gate.Publish(index, TSurvey{});
    }
}

} // namespace

const char* OutcomeKey(TUpdateOutcome outcome) {
    switch (outcome) {
    case TUpdateOutcome::Done:
        return "done";
    case TUpdateOutcome::Current:
        return "current";
    case TUpdateOutcome::Failed:
        return "failed";
    case TUpdateOutcome::Stopped:
        return "stopped";
    case TUpdateOutcome::Skipped:
        return "skipped";
    }
    return "failed";
}

std::string UnknownHandheldsText(const std::vector<uint16_t>& unknown, bool onlyReachable,
                                 const std::string& present) {
    // For {7, 9}, with onlyReachable set and present "3, 4", the text begins "Keine Tandrels mit
    // den Adressen 7, 9 sind an den erreichbaren Zentralen angemeldet (angemeldet 3, 4)." The list
    // must not be empty, or it would read as the plural with "keine".
    const std::string where = onlyReachable ? "an den erreichbaren Zentralen " : "";
    return (unknown.size() == 1 ? "Keine Tandrel mit der Adresse " + AddressList(unknown) + " ist "
                                : "Keine Tandrels mit den Adressen " + AddressList(unknown) + " sind ") +
           where + "angemeldet" + (present.empty() ? "." : " (angemeldet " + present + ").") +
           " An keine Tandrel wurde etwas gesendet.";
}

const char* OutcomeText(TUpdateOutcome outcome) {
    switch (outcome) {
    case TUpdateOutcome::Done:
        return "aktualisiert";
    case TUpdateOutcome::Current:
        return "bereits aktuell";
    case TUpdateOutcome::Failed:
        return "fehlgeschlagen";
    case TUpdateOutcome::Stopped:
        return "abgebrochen";
    case TUpdateOutcome::Skipped:
        return "übersprungen";
    }
    return "fehlgeschlagen";
}

TBatchVerdict BatchVerdict(const std::vector<TUpdateResult>& results, bool stopped) {
    // The stop outranks every row.
    if (stopped) {
        return TBatchVerdict::Stopped;
    }
    bool done = false;
    // The first failed, stopped or skipped row settles the verdict. Otherwise one Done is enough:
    // Done and Current give Done, Current alone gives NothingToDo, and so does an empty list.
    for (const auto& r : results) {
        switch (r.Outcome) {
        case TUpdateOutcome::Done:
            done = true;
            break;
        case TUpdateOutcome::Current:
            break;
        case TUpdateOutcome::Failed:
        case TUpdateOutcome::Stopped:
        case TUpdateOutcome::Skipped:
            return TBatchVerdict::Failed;
        }
    }
    return done ? TBatchVerdict::Done : TBatchVerdict::NothingToDo;
}

TBatchVerdict RunUpdateBatch(const TBusSelection& bus, const std::vector<TStationListing>& stations,
                             const TUpdateRequest& request, IBatchView& view,
                             std::vector<TUpdateResult>& results) {
    results.clear();
    const size_t count = stations.size();
    TGate gate(count);
    // Sized before the threads start and not resized while they run, so the reference each thread
    // holds to its own entry stays valid.
    std::vector<std::vector<TUpdateResult>> perStation(count);
    bool unknownAddress = false;
    {
        std::vector<std::jthread> threads;
        // Destroyed before the threads are joined: a batch left early (an exception while starting the
        // threads) releases the threads waiting for their share.
        struct TCallOff {
            TGate& Gate;
            bool Armed = true;
            ~TCallOff() {
                if (Armed) {
                    Gate.Cancel();
                }
            }
        } callOff{gate};
        threads.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            // i is captured by value because the loop goes on changing it. The rest is captured by
            // reference, which holds because the threads are joined before any of it goes out of
            // scope.
            threads.emplace_back(
                [&, i] { StationWorker(bus, stations[i], i, gate, request, view, perStation[i]); });
        }

        const std::vector<TSurvey> surveys = gate.WaitForAll();
        std::vector<std::vector<uint16_t>> plans(count);
        // A stop during the surveys ends the batch here: no handheld gets a row, and only the rows
        // of failed stations remain.
        if (request.Stop.Requested()) {
            gate.Cancel();
        } else if (request.All) {
            for (size_t i = 0; i < count; ++i) {
                // The list of an unusable station may be copied too; its worker does not look at
                // it.
                plans[i] = surveys[i].Children;
            }
            gate.Decide(std::move(plans));
        } else {
            std::vector<uint16_t> unknown;
            bool unasked = false; // a station that could not be asked may have the handheld
            for (size_t i = 0; i < count; ++i) {
                unasked = unasked || !surveys[i].Usable;
            }
            // The search goes on after a match, so a handheld logged on to two stations enters
            // both plans. With 7 and 3 named, station A holding {3, 7} and B holding {7}, A gets
            // 7, 3 in the order named and B gets 7.
            for (uint16_t address : request.Addresses) {
                bool found = false;
                for (size_t i = 0; i < count; ++i) {
                    const auto& children = surveys[i].Children;
                    if (surveys[i].Usable &&
                        std::find(children.begin(), children.end(), address) != children.end()) {
                        plans[i].push_back(address);
                        found = true;
                    }
                }
                if (!found) {
                    unknown.push_back(address);
                }
            }
            if (unknown.empty()) {
                gate.Decide(std::move(plans));
            } else {
                unknownAddress = true;
                // Releases the waiting threads before the text is put together; they need nothing
                // from it.
                gate.Cancel();
                std::string present;
                for (size_t i = 0; i < count; ++i) {
                    if (surveys[i].Usable) {
                        present += (present.empty() ? "" : "; ") + std::string("an der Zentrale ") +
                                   ListingName(stations[i]) + ": " + AddressList(surveys[i].Children);
                    }
                }
                // Where no station could be asked, its own line says why; claiming that the handheld
                // is not logged on would be a guess.
                if (!present.empty() || !unasked) {
                    // Silent only when no station was usable and at least one could not be asked.
                    // With no stations at all unasked stays false and the text is shown.
                    view.Error(UnknownHandheldsText(unknown, unasked, present));
                }
            }
        }
        // Each path above has called Decide or Cancel by now. Left armed, the guard would cancel
        // after Decide and take the plan from any thread that had not fetched it yet.
        callOff.Armed = false;
    } // the station threads are joined here; each has closed its station on its own thread

    // Merged in station order, whichever thread finished first.
    for (auto& rows : perStation) {
        for (auto& row : rows) {
            results.push_back(std::move(row));
        }
    }
    // Asked again, because the stop may have come during the runs. The verdict is then Stopped
    // even if every row had ended well.
    if (request.Stop.Requested()) {
        return TBatchVerdict::Stopped;
    }
    // The unknown address needs its own flag: the cancelled batch may have no rows, and
    // BatchVerdict would call that NothingToDo.
    return unknownAddress ? TBatchVerdict::Failed : BatchVerdict(results, false);
}

} // namespace tandrel::station
