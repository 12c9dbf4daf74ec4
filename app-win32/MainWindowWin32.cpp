/*
 * Runs the main window: its creation and end, the message loop, and the thread that carries out an
 * update. User input arrives in Run, passes through TranslateKey or Handle and goes to the core as
 * button presses, options or selections; the core answers through the face methods, mostly
 * Refresh. The worker reaches the window only by messages, one sent for each hand-over and one
 * posted at its end. Whoever waits for the worker on the window's thread must therefore keep
 * serving sent messages, or both threads would wait for each other. The worker has to end before
 * its run, the window and the core go.
 */
#include "app-win32/MainWindow.h"

#include <thread>
#include <utility>
#include <vector>

#include "app-win32/PlacementRegistry.h"
#include "app-win32/Resources.h"
#include "app-win32/WinText.h"
#include "wizard/FormGeometry.h"
#include "wizard/Placement.h"
#include "wizard/WizardTexts.h"

namespace tandrel::win32face {

// The core keeps its face from here on, but there is no window until Create. Refresh and
// CloseWindow do nothing while fWindow is null.
TMainWindow::TMainWindow(HINSTANCE aInstance, const usb::TUsbOptions& aUsbOptions)
    : fInstance(aInstance),
      fCore(std::make_unique<wizard::TWizard>(static_cast<wizard::IWizardFace&>(*this), aUsbOptions)) {}

TMainWindow::~TMainWindow() {
    // A run still going uses the station object and the containers: let it end first.
    WaitForWorker();
    // Null already when the window was closed in the normal way, as WM_NCDESTROY clears it.
    // Otherwise this call still runs WM_DESTROY through Handle, so the core and the fonts have to
    // exist until it returns.
    if (fWindow != nullptr)
        ::DestroyWindow(fWindow);
    DestroyFonts();
    for (size_t k = 0; k < fPictures.size(); ++k)
        if (fPictures[k] != nullptr && k != static_cast<size_t>(wizard::TPage::Selection)) // shared
            ::DeleteObject(fPictures[k]);
    if (fHeaderPicture != nullptr)
        ::DeleteObject(fHeaderPicture);
    for (HIMAGELIST list : fGlyphs)
        if (list != nullptr)
            ::ImageList_Destroy(list);
    if (fHeaderBrush != nullptr)
        ::DeleteObject(fHeaderBrush);
    fCore.reset(); // the station object, then the transport
}

// Registers the class, creates the window hidden, lets FormCreate fill it and only then shows it,
// so the user never sees it half built.
bool TMainWindow::Create(int showCommand) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &TMainWindow::WindowProc;
    windowClass.hInstance = fInstance;
    windowClass.hIcon = ::LoadIconW(fInstance, MAKEINTRESOURCEW(IDI_TANDREL));
    windowClass.hIconSm = static_cast<HICON>(::LoadImageW(fInstance, MAKEINTRESOURCEW(IDI_TANDREL),
                                                          IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                          ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The system takes a colour index plus one in place of a brush handle, because index 0 could
    // not be told from no brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = TANDREL_WINDOW_CLASS;
    // A class registered earlier by this process will do.
    if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;

    // A fixed dialog border: caption, system menu and close box; not sizeable, no minimise or maximise.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    // The last argument hands this object to WindowProc. The size of 400 by 300 is provisional:
    // the right one depends on the DPI, which is known only once the window exists.
    fWindow = ::CreateWindowExW(exStyle, TANDREL_WINDOW_CLASS, Wide(wizard::WindowCaption()).c_str(), style,
                                CW_USEDEFAULT, CW_USEDEFAULT, 400, 300, nullptr, nullptr, fInstance, this);
    if (fWindow == nullptr)
        return false;
    FormCreate();
    ::ShowWindow(fWindow, showCommand);
    ::UpdateWindow(fWindow);
    return true;
}

// The order matters: the DPI scales the fonts, the controls are given the fonts, and the layout
// measures the controls' texts with them. Refresh comes last, as it needs the controls.
void TMainWindow::FormCreate() {
    fDpi = ::GetDpiForWindow(fWindow);
    // GetDpiForWindow reports failure as 0, which would scale everything to nothing.
    if (fDpi == 0)
        fDpi = 96;
    CreateFonts();
    LoadArtwork();
    CreateControls();
    Layout();
    // The window's outer size for its client area (at 96 DPI, FormGeometry.h).
    RECT outer{0, 0, Scale(wizard::kClientWidth), Scale(wizard::kClientHeight)};
    ::AdjustWindowRectExForDpi(&outer, static_cast<DWORD>(::GetWindowLongPtrW(fWindow, GWL_STYLE)), FALSE,
                               static_cast<DWORD>(::GetWindowLongPtrW(fWindow, GWL_EXSTYLE)), fDpi);
    // The adjusted rectangle starts left of and above zero by the width of the frame, so the size
    // is the difference of the edges, not right and bottom alone.
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    int left = 0;
    int top = 0;
    RECT current{};
    ::GetWindowRect(fWindow, &current);
    // The position the system chose stays in force when the placement store cannot be opened.
    left = current.left;
    top = current.top;
    if (auto store = OpenPlacementKey()) {
        const wizard::TPlace place = wizard::RestorePlace(*store, ::GetSystemMetrics(SM_CXSCREEN),
                                                          ::GetSystemMetrics(SM_CYSCREEN), width, height);
        left = place.Left;
        top = place.Top;
    }
    ::SetWindowPos(fWindow, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // The introduction page with "&Starten" focused, as the core starts.
    Refresh(wizard::TRepaint::None);
}

// Saves the window's place. It needs a window that still exists, so it runs in WM_DESTROY, or in
// WM_ENDSESSION when the process is about to be ended. Without a store nothing is saved.
void TMainWindow::FormDestroy() {
    auto store = OpenPlacementKey();
    if (store == nullptr)
        return;
    RECT place{};
    ::GetWindowRect(fWindow, &place);
    wizard::SavePlace(*store, {place.left, place.top}, ::IsZoomed(fWindow) != FALSE,
                      ::IsIconic(fWindow) != FALSE);
}

// Waits for device notifications and messages together, so the core hears of devices on the
// window's own thread. Ends only with WM_QUIT, which WM_DESTROY posts.
int TMainWindow::Run() {
    const std::vector<usb::TWaitHandle> notifications = fCore->SearchUSB().NotificationHandles();
    MSG message{};
    for (;;) {
        const DWORD count = static_cast<DWORD>(notifications.size());
        // MWMO_INPUTAVAILABLE also wakes the wait for messages that were already in the queue and
        // seen by an earlier peek. Without it they could lie there until new input came.
        const DWORD ready = ::MsgWaitForMultipleObjectsEx(count, notifications.data(), INFINITE, QS_ALLINPUT,
                                                          MWMO_INPUTAVAILABLE);
        // The result is the index of the handle that woke the wait, and one past the last means
        // messages. With two notifications, 0 and 1 are devices and 2 is the queue.
        if (ready < WAIT_OBJECT_0 + count) {
            // Arrivals and removals of HID devices, the open station vanishing.
            fCore->HandleDeviceChanges();
            continue;
        }
        // Empties the queue before waiting again.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                return static_cast<int>(message.wParam);
            // Has to come before IsDialogMessageW, which would turn Enter and Escape into IDOK and
            // IDCANCEL commands and lose which button had the focus.
            if (TranslateKey(message))
                continue;
            // The window may be gone already while the quit message is still on its way.
            if (fWindow != nullptr && ::IsDialogMessageW(fWindow, &message))
                continue; // Tab, the arrow keys, access keys
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

// The core chooses the button for each key; this only finds out which button has the focus. Keys
// for other windows, other keys and those with Ctrl, Alt or Shift take the usual path.
bool TMainWindow::TranslateKey(const MSG& message) {
    if (fWindow == nullptr || message.message != WM_KEYDOWN ||
        (message.hwnd != fWindow && !::IsChild(fWindow, message.hwnd)))
        return false;
    if (message.wParam != VK_RETURN && message.wParam != VK_ESCAPE)
        return false;
    if (::GetKeyState(VK_CONTROL) < 0 || ::GetKeyState(VK_MENU) < 0 || ::GetKeyState(VK_SHIFT) < 0)
        return false;
    // An open drop-down list takes Enter and Escape itself.
    const HWND list = Control(IDC_SELECTION_LIST);
    if (list != nullptr && ::SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0) != 0)
        return false;
    std::optional<wizard::TButton> pressed;
    if (message.wParam == VK_RETURN) {
        // Stays empty when the focus is on something other than a button, such as a check box.
        std::optional<wizard::TButton> focused;
        const HWND focus = ::GetFocus();
        for (size_t k = 0; k < wizard::kButtonCount; ++k)
            if (ButtonWindow(static_cast<wizard::TButton>(k)) == focus)
                focused = static_cast<wizard::TButton>(k);
        pressed = fCore->EnterButton(focused);
    } else {
        pressed = fCore->EscapeButton();
    }
    if (pressed)
        fCore->Press(*pressed);
    // The key is used up even when the core names no button, so the dialog handling does not act
    // on it a second time.
    return true;
}

LRESULT CALLBACK TMainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Ties the window to the object passed to CreateWindowExW. fWindow is set here already,
    // because messages reach Handle before that call returns.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<TMainWindow*>(create->lpCreateParams);
        self->fWindow = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TMainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages before WM_NCCREATE and after WM_NCDESTROY find no object and get the default
    // treatment.
    if (self == nullptr)
        return ::DefWindowProcW(window, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

// Cases that return have dealt with the message; those that break, and all other messages, end in
// DefWindowProcW.
LRESULT TMainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        const std::pair<int, wizard::TButton> buttons[] = {{IDC_BITBTN_CANCEL, wizard::TButton::Cancel},
                                                           {IDC_BITBTN_RESTART, wizard::TButton::ReStart},
                                                           {IDC_BITBTN_NEXT, wizard::TButton::Next},
                                                           {IDC_BITBTN_CLOSE, wizard::TButton::Close}};
        if (code == BN_CLICKED) {
            for (const auto& [buttonId, button] : buttons)
                if (buttonId == id) {
                    fCore->Press(button);
                    return 0;
                }
            const std::pair<int, wizard::TOption> options[] = {
                {IDC_OPTION_SAME_FIRMWARE, wizard::TOption::UpdateSameFirmware},
                {IDC_OPTION_SAME_RESOURCE, wizard::TOption::UpdateSameResource},
                {IDC_OPTION_PUT_DATA_VERIFY, wizard::TOption::PutDataVerify}};
            for (const auto& [optionId, option] : options)
                if (optionId == id) {
                    // An automatic check box has changed its mark before it reports the click, so
                    // the state read here is the new one.
                    fCore->SetOption(option, ::SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED);
                    return 0;
                }
        }
        if (id == IDC_SELECTION_LIST && code == CBN_SELCHANGE) {
            // The index in the list is the position among the core's items, as Refresh fills it in
            // that order.
            fCore->Select(static_cast<int>(::SendMessageW(Control(id), CB_GETCURSEL, 0, 0)));
            return 0;
        }
        // Escape and Enter that reached the window some other way (IDCANCEL, IDOK): as the keys.
        if (id == IDCANCEL || id == IDOK) {
            const auto pressed = id == IDCANCEL ? fCore->EscapeButton() : fCore->EnterButton(std::nullopt);
            if (pressed)
                fCore->Press(*pressed);
            return 0;
        }
        break;
    }
    // IsDialogMessageW asks a window for its default button this way. The table follows the order
    // of TButton, since the core's default serves as its index.
    case DM_GETDEFID: {
        const int ids[] = {IDC_BITBTN_CANCEL, IDC_BITBTN_RESTART, IDC_BITBTN_NEXT, IDC_BITBTN_CLOSE};
        return MAKELRESULT(ids[static_cast<size_t>(fCore->Screen().Default)], DC_HASDEFID);
    }
    // Returns 0 in both cases: the default handling would destroy the window even when the core
    // has refused.
    case WM_CLOSE:
        // Every way of closing comes here: the buttons, the close box, Alt+F4, the system menu.
        if (fCore->QueryClose())
            ::DestroyWindow(fWindow);
        return 0;
    case WM_QUERYENDSESSION:
        // Logging off, shutting down, a restart for updates: not while the update runs (the reason
        // is registered with the system meanwhile, ShowSessionEndBlock).
        return fCore->SessionEndRefusal().empty() ? TRUE : FALSE;
    case WM_ENDSESSION:
        // The session ends regardless (forced, or the user chose to end it anyway): the process is
        // ended once this returns. A running update stops at its next step and cleans up meanwhile,
        // within the time Windows gives a program before it ends the program itself.
        if (wParam != FALSE) {
            (void)fCore->EndSession(wizard::kSessionEndCleanUpLimitMs);
            FormDestroy(); // the placement, as closing would keep it
        }
        return 0;
    // The window still exists here. The worker must end now, while its hand-overs can be served,
    // and the placement can still be read.
    case WM_DESTROY:
        WaitForWorker();
        FormDestroy();
        ::PostQuitMessage(0);
        return 0;
    // The last message the window gets. Clearing both links keeps later code from using a handle
    // that is no longer valid.
    case WM_NCDESTROY:
        ::SetWindowLongPtrW(fWindow, GWLP_USERDATA, 0);
        fWindow = nullptr;
        return 0;
    // The function belongs to the sender, which is blocked in SendMessageW until this returns;
    // that is why a bare pointer is enough.
    case WM_TANDREL_HANDOVER:
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    case WM_TANDREL_WORKER_ENDED:
        if (fWorker != nullptr && fWorker->Finished())
            EndWorker();
        return 0;
    case WM_PAINT:
        Paint();
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        return ControlColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_DPICHANGED: {
        // Moved to a monitor of another DPI: new fonts, the suggested place, the controls laid out anew.
        fDpi = HIWORD(wParam);
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        DestroyFonts();
        CreateFonts();
        // This gives the header the page font as well, which the line after the loop puts right.
        for (HWND control : fControls)
            ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(fFont), FALSE);
        ::SendMessageW(Control(IDC_HEADER), WM_SETFONT, reinterpret_cast<WPARAM>(fHeaderFont), FALSE);
        SetGlyphs();
        ::SetWindowPos(fWindow, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        // After the new fonts, because the heights of the wrapped texts are measured with them.
        Layout();
        ::InvalidateRect(fWindow, nullptr, TRUE);
        return 0;
    }
    default:
        break;
    }
    return ::DefWindowProcW(fWindow, message, wParam, lParam);
}

// ---- wizard::IWizardFace ----------------------------------------------------------------------------

void TMainWindow::ShowMessage(const std::string& text) {
    ::MessageBoxW(fWindow, DisplayText(text).c_str(), Wide(wizard::kMessageBoxTitle).c_str(),
                  MB_OK | MB_ICONINFORMATION);
}

// Goes through WM_CLOSE, so the core is asked as for any other way of closing. As the message is
// sent, the window may be gone when this returns.
void TMainWindow::CloseWindow() {
    if (fWindow != nullptr)
        ::SendMessageW(fWindow, WM_CLOSE, 0, 0);
}

// Takes over the run and executes it on a new thread. An earlier worker is waited for first, as it
// uses the run that is replaced here.
void TMainWindow::StartWorker(std::unique_ptr<wizard::TUpdateRun> run) {
    WaitForWorker();
    fRun = std::move(run);
    // The thread gets its own copy of the handle, because fWindow belongs to the window's thread
    // and changes there. Run and handle are set before the thread starts.
    const HWND window = fWindow;
    fWorkerWindow = window;
    fWorker = std::make_unique<wizard::TWorkerThread>([this, window] {
        fRun->Execute();
        ::PostMessageW(window, WM_TANDREL_WORKER_ENDED, 0, 0);
    });
}

// Blocks until the worker has ended, then frees it and its run; returns at once when there is
// none. Unlike EndWorker it does not call the core's WorkerEnded.
void TMainWindow::WaitForWorker() {
    // The worker may be waiting for one of its hand-overs (a message sent to this thread): those are
    // served meanwhile, user input is not.
    while (fWorker != nullptr && !fWorker->Finished()) {
        // fWorker is looked at anew in each turn, since a message served below may itself have
        // waited for the worker and removed it.
        HANDLE ended = fWorker->Ended().Handle();
        const DWORD ready = ::MsgWaitForMultipleObjectsEx(1, &ended, INFINITE, QS_SENDMESSAGE, 0);
        // One handle is waited for, so index 1 means a sent message. Peeking delivers it as a side
        // effect, and nothing is taken out of the queue.
        if (ready == WAIT_OBJECT_0 + 1) {
            MSG message{};
            ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else if (ready == WAIT_FAILED) {
            break;
        }
    }
    if (fWorker != nullptr) {
        fWorker->Join();
        fWorker.reset();
        fRun.reset();
    }
}

// True when no worker is left, false when the time ran out or waiting failed; the worker and its
// run then stay as they are. A limit of 0 or less only looks whether it has finished.
bool TMainWindow::WaitForWorkerAtMost(int limitMs) {
    // A fixed end time, so served messages do not prolong the wait: with a limit of 1000 ms and a
    // message after 300, the next wait lasts at most 700.
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(limitMs > 0 ? limitMs : 0);
    while (fWorker != nullptr && !fWorker->Finished()) {
        const ULONGLONG now = ::GetTickCount64();
        // This check also keeps the subtraction below above zero; the values are unsigned and
        // would wrap round to a huge wait.
        if (now >= deadline)
            return false;
        HANDLE ended = fWorker->Ended().Handle();
        const DWORD ready =
            ::MsgWaitForMultipleObjectsEx(1, &ended, static_cast<DWORD>(deadline - now), QS_SENDMESSAGE, 0);
        if (ready == WAIT_OBJECT_0 + 1) {
            MSG message{};
            ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        } else if (ready == WAIT_FAILED) {
            return false;
        }
    }
    // The worker has finished or is gone, so this only joins and frees it.
    WaitForWorker();
    return true;
}

// Refresh calls this at each page change. The text registered last is remembered, so the system is
// called only when the core's reason differs from it.
void TMainWindow::ShowSessionEndBlock() {
    const std::wstring reason = DisplayText(fCore->SessionEndRefusal());
    if (reason == fSessionEndBlock || fWindow == nullptr)
        return;
    // The old reason is withdrawn first; an empty new one leaves none registered.
    if (!fSessionEndBlock.empty())
        ::ShutdownBlockReasonDestroy(fWindow);
    fSessionEndBlock = reason;
    if (!reason.empty())
        ::ShutdownBlockReasonCreate(fWindow, reason.c_str());
}

// Runs the job on a thread of its own and returns when it is done, while the window stays painted.
// Job and signal are captured by reference, which holds because the join comes before they go out
// of scope.
void TMainWindow::RunOffMainThread(const std::function<void()>& job) {
    usb::TSignal ended(usb::TSignal::Latched);
    std::thread thread([&job, &ended] {
        job();
        ended.Set();
    });
    // Meanwhile: paints, messages sent to this thread and the transport's notifications. Input and
    // posted messages (a close among them) wait in the queue until the job has ended.
    std::vector<HANDLE> handles = fCore->SearchUSB().NotificationHandles();
    // Last in the list, so its index is count - 1. With two notifications, 0 and 1 are devices, 2
    // is the end of the job and 3 stands for messages.
    handles.push_back(ended.Handle());
    const DWORD count = static_cast<DWORD>(handles.size());
    while (!ended.IsSet()) {
        const DWORD ready =
            ::MsgWaitForMultipleObjectsEx(count, handles.data(), INFINITE, QS_SENDMESSAGE | QS_PAINT, 0);
        if (ready == WAIT_FAILED)
            break;
        if (ready < WAIT_OBJECT_0 + count - 1) {
            fCore->HandleDeviceChanges();
        } else if (ready == WAIT_OBJECT_0 + count) {
            MSG message{};
            ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            // Takes out paint messages only. The loop comes to an end because painting a window
            // clears its need for another WM_PAINT.
            while (::PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))
                ::DispatchMessageW(&message);
        }
    }
    thread.join();
}

// Worker and run are gone before the core hears of it, so the core finds no old worker in its way
// if it starts the next one from there.
void TMainWindow::EndWorker() {
    fWorker->Join();
    fWorker.reset();
    fRun.reset();
    fCore->WorkerEnded();
}

// Called on the window's own thread, SendMessageW runs the window procedure directly, so the call
// does not block itself.
void TMainWindow::RunOnMainThread(const std::function<void()>& call) {
    // Sent, not posted: the worker waits until the window's thread has run it. A window that is gone
    // runs nothing, and the worker goes on.
    ::SendMessageW(fWorkerWindow.load(), WM_TANDREL_HANDOVER, 0, reinterpret_cast<LPARAM>(&call));
}

} // namespace tandrel::win32face
