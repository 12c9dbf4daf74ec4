// The Win32 face of the wizard: one main window built from the platform's controls (static texts,
// push buttons with pictures, check boxes, a drop-down list, a progress bar of the common controls),
// drawing the core's screen (wizard/Wizard.h) whenever the core asks and forwarding what the user
// does. Every decision (page flow, buttons, station search, the worker's presentations, closing) lives
// in the core. Everything here runs on the thread that created the window, except RunOnMainThread.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wizard/UpdateRun.h"
#include "wizard/Wizard.h"
#include "wizard/WorkerThread.h"

namespace tandrel::win32face {

class TMainWindow final : private wizard::IWizardFace {
public:
    explicit TMainWindow(HINSTANCE aInstance, const usb::TUsbOptions& aUsbOptions = {});
    ~TMainWindow() override;
    TMainWindow(const TMainWindow&) = delete;
    TMainWindow& operator=(const TMainWindow&) = delete;

    // Creates and shows the window (FormCreate: caption, option captions, placement). False when the
    // window could not be created.
    bool Create(int showCommand);
    HWND Handle() const { return fWindow; }
    wizard::TWizard& Core() { return *fCore; }

    // The message loop until the window has been destroyed; serves the transport's notifications
    // meanwhile. Returns the exit code of the quit message.
    int Run();

private:
    // wizard::IWizardFace
    void Refresh(wizard::TRepaint repaint) override;
    void ShowMessage(const std::string& text) override;
    void CloseWindow() override;
    void StartWorker(std::unique_ptr<wizard::TUpdateRun> run) override;
    void WaitForWorker() override;
    bool WaitForWorkerAtMost(int limitMs) override;
    void RunOnMainThread(const std::function<void()>& call) override;
    void RunOffMainThread(const std::function<void()>& job) override;

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    // Enter and Escape anywhere in the window, as the core decides; true when the message was used.
    bool TranslateKey(const MSG& message);

    // Controls.cpp
    void CreateControls();
    void CreateFonts();
    void DestroyFonts();
    void LoadArtwork();
    void SetGlyphs();
    void Layout();
    void Paint();
    LRESULT ControlColour(HDC dc, HWND control);
    int Scale(int pixels) const;
    HWND Control(int id) const;
    HWND ButtonWindow(wizard::TButton button) const;
    // The page a control belongs to; nothing for the header and the buttons.
    static std::optional<wizard::TPage> PageOf(int id);

    // Registers the core's refusal of the session's end with the system while it has one (the reason
    // Windows shows beside the wizard when logging off waits for it), and removes it afterwards.
    void ShowSessionEndBlock();

    void FormCreate();
    void FormDestroy();
    void EndWorker();

    HINSTANCE fInstance;
    HWND fWindow = nullptr;
    UINT fDpi = 96;
    std::unique_ptr<wizard::TWizard> fCore;
    std::vector<HWND> fControls; // every child, in creation order
    HFONT fFont = nullptr;       // the system's message font at the window's DPI
    HFONT fHeaderFont = nullptr; // bold, 15 pixels at 96 DPI
    HBRUSH fHeaderBrush = nullptr;
    std::array<HBITMAP, 6> fPictures{}; // per page (the selection page shares the connection's)
    HBITMAP fHeaderPicture = nullptr;
    std::array<HIMAGELIST, wizard::kButtonCount> fGlyphs{};

    // What of the core's screen is drawn already (the rest is compared with the controls).
    std::optional<wizard::TPage> fPageShown;
    uint32_t fFocusRequestsShown = 0;
    uint32_t fItemsVersionShown = 0;

    std::wstring fSessionEndBlock;            // the reason registered with the system; empty when none
    std::atomic<HWND> fWorkerWindow{nullptr}; // the window as the worker's hand-overs address it
    std::unique_ptr<wizard::TUpdateRun> fRun;
    std::unique_ptr<wizard::TWorkerThread> fWorker;
};

// Messages of the window to itself.
inline constexpr UINT WM_TANDREL_HANDOVER = WM_APP + 1;     // lParam: const std::function<void()>*
inline constexpr UINT WM_TANDREL_WORKER_ENDED = WM_APP + 2; // posted by the worker at its end

} // namespace tandrel::win32face
