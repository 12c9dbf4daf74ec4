// A face without any window for the wizard core's tests: it records what the core asked to draw and
// show, runs the update worker on the core's worker thread and serves its hand-overs in a loop on the
// test's thread, which plays the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wizard/UpdateRun.h"
#include "wizard/Wizard.h"
#include "wizard/WorkerThread.h"

namespace tandrel::wizard::testing {

class TRecordingFace final : public IWizardFace {
public:
    TRecordingFace() = default;
    ~TRecordingFace() override;

    // The core under test; set before anything else happens.
    TWizard* Core = nullptr;

    // What the core asked for.
    std::vector<TRepaint> Refreshes;
    std::vector<std::string> Messages;
    int CloseRequests = 0;
    // Closing as a face does it: the core is asked first; true when it allowed it.
    bool WindowClosed = false;

    // Serves the worker's hand-overs and the transport's notifications until the worker has ended
    // and the core has been told (WorkerEnded), or limit has passed. True when it ended in time.
    bool ServeUntilWorkerEnded(std::chrono::milliseconds limit);
    bool WorkerRunning() const { return fWorker != nullptr; }
    int WorkersStarted() const { return fWorkersStarted; }

    // IWizardFace
    void Refresh(TRepaint repaint) override { Refreshes.push_back(repaint); }
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    void CloseWindow() override;
    void StartWorker(std::unique_ptr<TUpdateRun> run) override;
    void WaitForWorker() override;
    bool WaitForWorkerAtMost(int limitMs) override;
    void RunOnMainThread(const std::function<void()>& call) override;
    void RunOffMainThread(const std::function<void()>& job) override;
    // Jobs run off the main thread so far, and whether each ran on another thread.
    int OffMainThreadJobs = 0;
    bool EveryJobOnAnotherThread = true;

private:
    struct THandOver {
        const std::function<void()>* Call = nullptr;
        bool Done = false;
    };
    // Runs the pending hand-overs; true when there was one.
    bool ServeHandOvers();
    void EndWorker();

    std::mutex fLock;
    std::condition_variable fChanged;
    std::deque<THandOver*> fPending;
    std::unique_ptr<TUpdateRun> fRun;
    std::unique_ptr<TWorkerThread> fWorker;
    int fWorkersStarted = 0;
};

// The core's button states as one line, as the tests of the Qt window write them: shown buttons by
// name, "(disabled)" where greyed, "*" for the default and "^" for the one last given the focus.
std::string ButtonLine(const TWizardScreen& screen);

} // namespace tandrel::wizard::testing
