/*
 * Stands in for the wizard's window in tests, with the test's own thread as the main thread. A
 * worker thread executes the update run, and calls it needs made on the main thread wait in a
 * queue until the test thread serves them. That queue and the done flags are shared under one lock
 * and one condition variable, so the test must keep serving until the worker has ended.
 */
#include "WizardCoreSupport.h"

#include <thread>
#include <utility>

namespace tandrel::wizard::testing {

TRecordingFace::~TRecordingFace() {
    WaitForWorker();
}

void TRecordingFace::CloseWindow() {
    ++CloseRequests;
    if (Core != nullptr && Core->QueryClose())
        WindowClosed = true;
}

void TRecordingFace::StartWorker(std::unique_ptr<TUpdateRun> run) {
    WaitForWorker();
    ++fWorkersStarted;
    fRun = std::move(run);
    fWorker = std::make_unique<TWorkerThread>([this] {
        fRun->Execute();
        std::lock_guard lock(fLock);
        fChanged.notify_all();
    });
}

// The queue holds a pointer into this stack frame, so the caller stays blocked until Done is set.
// Called on the serving thread itself, it would wait forever.
void TRecordingFace::RunOnMainThread(const std::function<void()>& call) {
    THandOver handOver{&call, false};
    std::unique_lock lock(fLock);
    fPending.push_back(&handOver);
    fChanged.notify_all();
    fChanged.wait(lock, [&] { return handOver.Done; });
}

void TRecordingFace::RunOffMainThread(const std::function<void()>& job) {
    ++OffMainThreadJobs;
    const std::thread::id main = std::this_thread::get_id();
    bool other = false;
    std::thread thread([&] {
        other = std::this_thread::get_id() != main;
        job();
    });
    thread.join();
    EveryJobOnAnotherThread = EveryJobOnAnotherThread && other;
}

bool TRecordingFace::ServeHandOvers() {
    bool served = false;
    for (;;) {
        THandOver* next = nullptr;
        {
            std::lock_guard lock(fLock);
            if (fPending.empty())
                return served;
            next = fPending.front();
            fPending.pop_front();
        }
        (*next->Call)();
        served = true;
        std::lock_guard lock(fLock);
        next->Done = true;
        fChanged.notify_all();
    }
}

void TRecordingFace::EndWorker() {
    fWorker->Join();
    // Cleared before the core hears of it, so that a run started from WorkerEnded finds no old
    // worker to wait for.
    fWorker.reset();
    fRun.reset();
    if (Core != nullptr)
        Core->WorkerEnded();
}

bool TRecordingFace::ServeUntilWorkerEnded(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fWorker != nullptr) {
        ServeHandOvers();
        if (Core != nullptr)
            Core->HandleDeviceChanges();
        if (fWorker->Finished()) {
            ServeHandOvers();
            EndWorker();
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::unique_lock lock(fLock);
        // The predicate ignores the worker's end; the 5 ms limit brings the loop back to check
        // Finished and device changes.
        fChanged.wait_for(lock, std::chrono::milliseconds(5), [&] { return !fPending.empty(); });
    }
    return true;
}

void TRecordingFace::WaitForWorker() {
    while (fWorker != nullptr)
        ServeUntilWorkerEnded(std::chrono::hours(1));
}

bool TRecordingFace::WaitForWorkerAtMost(int limitMs) {
    return ServeUntilWorkerEnded(std::chrono::milliseconds(limitMs));
}

// Visible buttons in enum order, which names must match: an enabled default button with the focus
// gives "BitBtnNext*^", a greyed one "BitBtnNext(disabled)*".
std::string ButtonLine(const TWizardScreen& screen) {
    static const char* const names[] = {"BitBtnCancel", "BitBtnReStart", "BitBtnNext", "BitBtnClose"};
    std::string out;
    for (size_t k = 0; k < kButtonCount; ++k) {
        const auto button = static_cast<TButton>(k);
        const TButtonState& state = screen.Button(button);
        if (!state.Visible)
            continue;
        if (!out.empty())
            out += ' ';
        out += names[k];
        if (!state.Enabled)
            out += "(disabled)";
        if (screen.Default == button)
            out += '*';
        if (screen.Focus == button && state.Enabled) // a greyed button cannot hold the focus
            out += '^';
    }
    return out;
}

} // namespace tandrel::wizard::testing
