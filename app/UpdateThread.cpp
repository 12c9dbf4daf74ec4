#include "app/UpdateThread.h"

#include <QMetaObject>

#include <functional>
#include <mutex>
#include <utility>

#include "app/Main.h"

namespace tandrel::app {

namespace {

using update::kUnexpectedFaultText;

// The procedure's view: every call runs the window's method on the main thread and returns once it has
// run there. The worker never touches a widget itself.
class TMainThreadView final : public update::IUpdateView {
public:
    explicit TMainThreadView(TMainForm* aMainForm) : fMainForm(aMainForm) {}

    void ShowStatus(const std::string& text) override {
        const QString shown = DisplayText(text);
        Run([this, shown] { fMainForm->ShowStatus(shown); });
    }
    void ShowProgressBar() override {
        Run([this] { fMainForm->ShowProgressBar(); });
    }
    void UpdateProgressBar(std::optional<int> barPosition) override {
        Run([this, barPosition] { fMainForm->UpdateProgressBar(barPosition); });
    }
    void HideProgressBar() override {
        Run([this] { fMainForm->HideProgressBar(); });
    }
    void ShowSuccessPage() override {
        fFinalPageShown = true;
        Run([this] { fMainForm->ShowSuccessPage(); });
    }
    void ShowFailurePage(const std::string& text) override {
        fFinalPageShown = true;
        const QString shown = DisplayText(text);
        Run([this, shown] { fMainForm->ShowFailurePage(shown); });
    }

    bool FinalPageShown() const { return fFinalPageShown; }

private:
    // Runs call on the main thread and returns once it has run there.
    void Run(std::function<void()> call) {
        fMainForm->SetHandOver(std::move(call));
        QMetaObject::invokeMethod(fMainForm, "RunHandOver", Qt::BlockingQueuedConnection);
        fMainForm->HandOverDone();
    }

    TMainForm* fMainForm;
    bool fFinalPageShown = false;
};

} // namespace

TUpdateThread::TUpdateThread(TMainForm* aMainForm, device::TDevice* aDevice, uint16_t aNetworkAddress)
    : fMainForm(aMainForm), fDevice(aDevice), fNetworkAddress(aNetworkAddress),
      fOptions(aMainForm->Options()), fContainers(&aMainForm->Containers()),
      fSleep(aMainForm->SleepFunction()) {
    setObjectName(QStringLiteral("TUpdateThread"));
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

TUpdateThread::~TUpdateThread() {
    // Deleted only once finished (deleteLater after finished, or by the window after waiting). The
    // end lock orders everything run() did before the release of its members.
    wait();
    std::lock_guard lock(fEndLock);
}

void TUpdateThread::Start() {
    start(QThread::LowPriority);
}

void TUpdateThread::run() {
    struct TEnd {
        std::mutex& Lock;
        ~TEnd() { std::lock_guard lock(Lock); }
    } end{fEndLock};
    setPriority(QThread::LowPriority);
    TMainThreadView view(fMainForm);
    try {
        if (fDevice == nullptr) {
            view.ShowFailurePage(kUnexpectedFaultText);
            return;
        }
        update::TUpdateProcedure procedure(view, *fDevice, fNetworkAddress, fOptions, *fContainers, fSleep);
        procedure.Execute();
        if (!view.FinalPageShown())
            view.ShowFailurePage(kUnexpectedFaultText);
    } catch (...) {
        // Only reached when the procedure could not even be set up (Execute itself never throws). If
        // this fails too, the window's own check after the thread has finished takes over.
        try {
            if (!view.FinalPageShown())
                view.ShowFailurePage(kUnexpectedFaultText);
        } catch (...) {
        }
    }
}

} // namespace tandrel::app
