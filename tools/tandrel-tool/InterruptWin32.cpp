#include "tools/tandrel-tool/Interrupt.h"
#include "tools/tandrel-tool/InterruptState.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "containers/Console.h"
#include "tools/tandrel-tool/Output.h"

namespace tandrel::tool {

namespace {

std::atomic<bool> gInstalled{false};

// How long the handler holds the process after the console closed, the user logged off or the system
// shuts down (Windows allows a few seconds, then ends the process itself).
constexpr int kCleanUpLimitMs = 10000;

// Runs on a thread of its own that the console starts for each event.
BOOL WINAPI OnConsoleControl(DWORD kind) {
    if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: the same stop as for Ctrl+C (the update resets the
        // handheld and restores the station's flags), and the process is held meanwhile; the tool's
        // own exit ends the wait. Not counted as a second Ctrl+C: that would end the tool at once.
        NoteStopRequest();
        containers::HoldWhileCleaningUp(kCleanUpLimitMs);
        containers::RestoreConsole(); // the clean-up did not finish in time
        return TRUE;
    }
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    if (CountInterrupt() > 1) {
        std::fputs("\ntandrel-tool: abgebrochen\n", stderr);
        std::fflush(stderr);
        // --json promises one document on standard output whatever happens: the short one of a hard
        // stop, unless the final one is being written already. Written to the handle itself, past the C
        // library's buffer, which another thread may hold locked.
        const char* document = nullptr;
        unsigned long size = 0;
        if (TakeHardStopDocument(document, size)) {
            DWORD written = 0;
            ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), document, static_cast<DWORD>(size), &written,
                        nullptr);
        }
        containers::RestoreConsole(); // _Exit runs no atexit handler
        std::_Exit(130);
    }
    NoteStopRequest();
    return TRUE;
}

// Logging off and shutting down reach a console program through its console control handler only as
// long as it has not loaded user32.dll; tandrel-tool has (the HID monitor's window), so Windows sends
// them to its top-level windows as WM_QUERYENDSESSION and WM_ENDSESSION instead. A hidden top-level
// window on a thread of its own takes them and stops the tool as Ctrl+C does; the process ends when
// WM_ENDSESSION has been answered, so the answer waits while the tool cleans up.
constexpr const wchar_t* kSessionWindowClass = L"TandrelToolSession";

class TSessionEndWatcher {
public:
    TSessionEndWatcher() {
        fThread = std::thread([this] { Run(); });
        std::unique_lock lock(fLock);
        fStarted.wait(lock, [this] { return fStartDone; });
    }
    ~TSessionEndWatcher() {
        if (fHolding.load()) {
            fThread.detach(); // held in WM_ENDSESSION: the process's end ends it
            return;
        }
        if (fWindow != nullptr) {
            ::PostMessageW(fWindow, WM_CLOSE, 0, 0);
        }
        if (fThread.joinable()) {
            fThread.join();
        }
    }
    TSessionEndWatcher(const TSessionEndWatcher&) = delete;
    TSessionEndWatcher& operator=(const TSessionEndWatcher&) = delete;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<TSessionEndWatcher*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE; // the session may end; the clean-up comes with WM_ENDSESSION
        case WM_ENDSESSION:
            if (wParam != FALSE && self != nullptr) {
                self->fHolding = true;
                NoteStopRequest();
                containers::HoldWhileCleaningUp(kCleanUpLimitMs);
                containers::RestoreConsole(); // the clean-up did not finish in time
            }
            return 0;
        case WM_CLOSE:
            ::DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(window, message, wParam, lParam);
        }
    }

    void Run() {
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = instance;
        wc.lpszClassName = kSessionWindowClass;
        ::RegisterClassExW(&wc);
        // Top-level (the end of a session is told to those only) and never shown.
        HWND window = ::CreateWindowExW(0, kSessionWindowClass, L"tandrel-tool", WS_OVERLAPPED, 0, 0, 0, 0,
                                        nullptr, nullptr, instance, this);
        {
            std::lock_guard lock(fLock);
            fWindow = window;
            fStartDone = true;
        }
        fStarted.notify_all();
        if (window == nullptr) {
            return;
        }
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::DispatchMessageW(&message);
        }
    }

    std::mutex fLock;
    std::condition_variable fStarted;
    bool fStartDone = false;
    HWND fWindow = nullptr;
    std::atomic<bool> fHolding{false};
    std::thread fThread;
};

} // namespace

void InstallInterruptHandler() {
    if (gInstalled.exchange(true)) {
        return;
    }
    InterruptSignalState(); // made before the handler can need it
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    static TSessionEndWatcher sessionEnd;
}

} // namespace tandrel::tool
