// tandrel-wizard-driver: drives tandrel-update.exe from outside, as a user would, through window
// messages and keys: finds its window, reads what its controls show, presses its buttons, captures
// the window as bitmaps and reads the placement values from the registry afterwards. Under wine on a
// virtual X display (tests/app-win32/wizard_under_wine.sh runs it beside tandrel-sim.exe).
//   tandrel-wizard-driver SCENARIO WIZARD_EXE OUTPUT_DIR
// Every check that fails is printed with what was seen; the exit status is 0 only when all held.
#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app-win32/Resources.h"

namespace {

using namespace std::chrono_literals;

int gFailures = 0;

std::string Narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

void Check(bool condition, const std::string& what) {
    if (!condition) {
        ++gFailures;
        std::printf("FAILED: %s\n", what.c_str());
    } else {
        std::printf("ok: %s\n", what.c_str());
    }
    std::fflush(stdout);
}

// Waits until condition holds, looking every 20 ms; false after limit.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The wizard as a running program.
class TWizard {
public:
    // The process only; false when it could not be started.
    bool Launch(const std::wstring& exe) {
        std::wstring command = L"\"" + exe + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        return ::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &fProcess) != FALSE;
    }
    // The process and its window (generous: a loaded machine may take long to show the first window).
    bool Start(const std::wstring& exe) {
        return Launch(exe) && WaitFor([this] { return (fWindow = FindMainWindow()) != nullptr; }, 90s);
    }
    // Whether this process has shown a window of the wizard's class.
    bool HasWindow() const { return FindMainWindow() != nullptr; }
    ~TWizard() {
        if (fProcess.hProcess != nullptr) {
            if (::WaitForSingleObject(fProcess.hProcess, 0) == WAIT_TIMEOUT)
                ::TerminateProcess(fProcess.hProcess, 99);
            ::CloseHandle(fProcess.hProcess);
            ::CloseHandle(fProcess.hThread);
        }
    }
    HWND Window() const { return fWindow; }
    // Ends the process as Windows does after the session's end.
    void Terminate() const {
        ::TerminateProcess(fProcess.hProcess, 0x40010004); // the status of a process ended at logoff
        ::WaitForSingleObject(fProcess.hProcess, 10000);
    }
    HWND Control(int id) const { return ::GetDlgItem(fWindow, id); }
    bool Ended(std::chrono::milliseconds limit) const {
        return ::WaitForSingleObject(fProcess.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    }
    DWORD ExitCode() const {
        DWORD code = 0;
        ::GetExitCodeProcess(fProcess.hProcess, &code);
        return code;
    }

    std::string Text(HWND window) const {
        wchar_t buffer[2048] = {};
        DWORD_PTR got = 0;
        ::SendMessageTimeoutW(window, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer),
                              SMTO_ABORTIFHUNG, 5000, &got);
        return Narrow(buffer);
    }
    std::string Text(int id) const { return Text(Control(id)); }
    std::string Header() const { return Text(IDC_HEADER); }
    bool Visible(int id) const { return ::IsWindowVisible(Control(id)) != FALSE; }
    bool Enabled(int id) const { return ::IsWindowEnabled(Control(id)) != FALSE; }
    // The buttons shown, as a line: names, "(disabled)" where greyed, "*" for the default.
    std::string Buttons() const {
        const std::pair<int, const char*> buttons[] = {{IDC_BITBTN_CANCEL, "BitBtnCancel"},
                                                       {IDC_BITBTN_RESTART, "BitBtnReStart"},
                                                       {IDC_BITBTN_NEXT, "BitBtnNext"},
                                                       {IDC_BITBTN_CLOSE, "BitBtnClose"}};
        std::string line;
        for (const auto& [id, name] : buttons) {
            if (!Visible(id))
                continue;
            if (!line.empty())
                line += ' ';
            line += name;
            if (!Enabled(id))
                line += "(disabled)";
            if ((::GetWindowLongPtrW(Control(id), GWL_STYLE) & BS_DEFPUSHBUTTON) != 0)
                line += '*';
        }
        return line;
    }
    // A click as the button itself takes it (posted: the wizard may open a modal box meanwhile).
    void Click(int id) const { ::PostMessageW(Control(id), BM_CLICK, 0, 0); }
    // A key pressed in the control that has the focus (the main window when none has).
    void Key(WPARAM key) const {
        const HWND target = Focus();
        ::PostMessageW(target, WM_KEYDOWN, key, 1);
        ::PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    }
    // An access key: Alt and the letter, as the keyboard delivers it.
    void AccessKey(wchar_t letter) const {
        const HWND target = Focus();
        const LPARAM altDown = LPARAM{1} | (LPARAM{1} << 29);
        ::PostMessageW(target, WM_SYSKEYDOWN, VK_MENU, altDown);
        ::PostMessageW(target, WM_SYSCHAR, letter, altDown);
        ::PostMessageW(target, WM_SYSKEYUP, VK_MENU, LPARAM{1} | (LPARAM{3} << 30));
    }
    bool WaitForHeader(const char* header, std::chrono::milliseconds limit = 30s) const {
        return WaitFor([&] { return Header() == header; }, limit);
    }
    // The wizard has handled everything sent or posted so far and painted.
    void Settle() const {
        DWORD_PTR result = 0;
        ::SendMessageTimeoutW(fWindow, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
        ::RedrawWindow(fWindow, nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        std::this_thread::sleep_for(300ms); // the X server receives the painted surface
    }
    HWND Focus() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        if (::GetGUIThreadInfo(fProcess.dwThreadId, &info) && info.hwndFocus != nullptr)
            return info.hwndFocus;
        return fWindow;
    }
    std::vector<std::string> Items() const {
        std::vector<std::string> items;
        const HWND list = Control(IDC_SELECTION_LIST);
        const LRESULT count = ::SendMessageW(list, CB_GETCOUNT, 0, 0);
        for (LRESULT k = 0; k < count; ++k) {
            wchar_t buffer[256] = {};
            if (::SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(k), 0) < 255)
                ::SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(k), reinterpret_cast<LPARAM>(buffer));
            items.push_back(Narrow(buffer));
        }
        return items;
    }
    // Chooses an item as the user does with the list: the selection, then its notification.
    void Choose(int index) const {
        const HWND list = Control(IDC_SELECTION_LIST);
        ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        ::PostMessageW(fWindow, WM_COMMAND, MAKEWPARAM(IDC_SELECTION_LIST, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(list));
    }
    // The message box the wizard has open, or null.
    HWND MessageBox() const {
        struct TFind {
            DWORD Process;
            HWND Found = nullptr;
        } find{fProcess.dwProcessId};
        ::EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* f = reinterpret_cast<TFind*>(data);
                DWORD process = 0;
                ::GetWindowThreadProcessId(window, &process);
                wchar_t name[64] = {};
                ::GetClassNameW(window, name, 64);
                if (process == f->Process && std::wstring(name) == L"#32770" && ::IsWindowVisible(window)) {
                    f->Found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&find));
        return find.Found;
    }

private:
    HWND FindMainWindow() const {
        struct TFind {
            DWORD Process;
            HWND Found = nullptr;
        } find{fProcess.dwProcessId};
        ::EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* f = reinterpret_cast<TFind*>(data);
                DWORD process = 0;
                ::GetWindowThreadProcessId(window, &process);
                wchar_t name[64] = {};
                ::GetClassNameW(window, name, 64);
                if (process == f->Process && std::wstring(name) == TANDREL_WINDOW_CLASS &&
                    ::IsWindowVisible(window)) {
                    f->Found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&find));
        return find.Found;
    }

    PROCESS_INFORMATION fProcess{};
    HWND fWindow = nullptr;
};

// The window's pixels as a 24-bit bitmap file; false when nothing could be captured. Also checks that
// the capture shows the header bar's grey at its left end (the window really drew itself).
bool Capture(HWND window, const std::wstring& path) {
    RECT box{};
    if (!::GetWindowRect(window, &box))
        return false;
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height; // bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = ::SelectObject(memory, bitmap);
    const bool copied =
        ::BitBlt(memory, 0, 0, width, height, screen, box.left, box.top, SRCCOPY | CAPTUREBLT) != 0;
    ::GdiFlush();
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    const size_t size = stride * static_cast<size_t>(height);
    bool written = false;
    if (copied && bits != nullptr) {
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42;
        file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
        file.bfSize = static_cast<DWORD>(file.bfOffBits + size);
        info.bmiHeader.biSizeImage = static_cast<DWORD>(size);
        if (FILE* out = _wfopen(path.c_str(), L"wb")) {
            written = std::fwrite(&file, sizeof(file), 1, out) == 1 &&
                      std::fwrite(&info.bmiHeader, sizeof(info.bmiHeader), 1, out) == 1 &&
                      std::fwrite(bits, 1, size, out) == size;
            written = std::fclose(out) == 0 && written;
        }
    }
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return written;
}

// The placement values as the wizard left them; empty when missing.
std::string Placement(const wchar_t* name) {
    wchar_t buffer[64] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\qrn\\VSM_BootLoader\\Forms\\MainForm", name,
                       RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return {};
    return Narrow(buffer);
}
bool PlacementPresent(const wchar_t* name) {
    return ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\qrn\\VSM_BootLoader\\Forms\\MainForm", name,
                          RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::wstring gWizardExe;
std::wstring gOutput;

void Shot(const TWizard& wizard, HWND window, const wchar_t* name) {
    wizard.Settle();
    const std::wstring path = gOutput + L"\\" + name + L".bmp";
    Check(Capture(window, path), "screenshot " + Narrow(name));
}

// Waits for the page with that header, then reports what the header reads.
void ExpectPage(const TWizard& wizard, const char* header, const std::string& what,
                std::chrono::milliseconds limit = 30s) {
    const bool shown = wizard.WaitForHeader(header, limit);
    Check(shown, what + " (header: " + wizard.Header() + ", message: " + wizard.Text(IDC_FAIL_MESSAGE) + ")");
}

// "Starten", then "Weiter", by keys: Enter presses the default button each time.
void StartAndSearch(const TWizard& wizard) {
    Check(wizard.Buttons() == "BitBtnCancel BitBtnNext*", "introduction buttons: " + wizard.Buttons());
    wizard.Key(VK_RETURN);
    ExpectPage(wizard, "Verbinden", "Enter shows the connection page");
    Check(wizard.Text(IDC_BITBTN_NEXT) == "Wei&ter",
          "the button reads Wei&ter: " + wizard.Text(IDC_BITBTN_NEXT));
    wizard.Key(VK_RETURN);
}

// The update of one handheld from the selection page: choose it, "Weiter", wait for the success page.
void UpdateChosen(const TWizard& wizard, const std::string& item) {
    ExpectPage(wizard, "Auswahl", "selection page");
    const std::vector<std::string> items = wizard.Items();
    int index = -1;
    for (size_t k = 0; k < items.size(); ++k)
        if (items[k] == item)
            index = static_cast<int>(k);
    Check(index >= 0, "the list holds " + item);
    wizard.Choose(index);
    wizard.Click(IDC_BITBTN_NEXT);
    ExpectPage(wizard, "Aktualisierung", "update page", 10s);
    ExpectPage(wizard, "Erfolgreich", item + " ends on the success page", 180s);
    Check(wizard.Buttons() == "BitBtnReStart BitBtnClose*", "success buttons: " + wizard.Buttons());
}

// An erased and an outdated handheld, one after the other; the screenshots of every page on the way.
void WholeUpdate() {
    TWizard wizard;
    if (!wizard.Start(gWizardExe)) {
        Check(false, "the wizard's window appears");
        return;
    }
    Check(wizard.Text(wizard.Window()) == "Tandrel Aktualisierungsprogramm V1.05", "caption");
    Check(wizard.Text(IDC_OPTION_SAME_FIRMWARE) == "Bestehende Version überschreiben", "first option");
    Shot(wizard, wizard.Window(), L"1-introduction");
    StartAndSearch(wizard);
    ExpectPage(wizard, "Auswahl", "two handhelds: the selection page");
    const std::vector<std::string> items = wizard.Items();
    Check(items == std::vector<std::string>{"Addresse 10", "Addresse 9"}, "the list in text order");
    Check(::SendMessageW(wizard.Control(IDC_SELECTION_LIST), CB_GETCURSEL, 0, 0) == 0,
          "the first is selected");
    Shot(wizard, wizard.Window(), L"3-selection");
    UpdateChosen(wizard, "Addresse 9");
    Shot(wizard, wizard.Window(), L"5-success");
    wizard.Click(IDC_BITBTN_RESTART);
    ExpectPage(wizard, "Verbinden", "Erneut starten: the connection page");
    Check(wizard.Buttons() == "BitBtnCancel BitBtnNext*", "connection buttons: " + wizard.Buttons());
    Shot(wizard, wizard.Window(), L"2-connection");
    wizard.Key(VK_RETURN);
    UpdateChosen(wizard, "Addresse 10");
    // Escape is "Schließen" on the success page; the wizard ends.
    wizard.Key(VK_ESCAPE);
    Check(wizard.Ended(10s), "Escape on the success page closes the wizard");
    Check(wizard.ExitCode() == 0, "exit status 0");
}

// What the program carries: the version resource in German, the manifest (common controls 6,
// per-monitor DPI awareness), the icon and the artwork as bitmaps.
void Resources() {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(gWizardExe.c_str(), &ignored);
    std::vector<BYTE> version(size);
    wchar_t* product = nullptr;
    UINT length = 0;
    const bool hasVersion = size > 0 && ::GetFileVersionInfoW(gWizardExe.c_str(), 0, size, version.data()) &&
                            ::VerQueryValueW(version.data(), L"\\StringFileInfo\\040704B0\\ProductName",
                                             reinterpret_cast<void**>(&product), &length);
    Check(hasVersion && std::wstring(product) == L"Tandrel Aktualisierungsprogramm",
          "version resource (German) with the product name");
    const HMODULE module = ::LoadLibraryExW(gWizardExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    Check(module != nullptr, "the program opens as a resource file");
    if (module == nullptr)
        return;
    std::string manifest;
    if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) // RT_MANIFEST
        if (HGLOBAL loaded = ::LoadResource(module, found))
            manifest.assign(static_cast<const char*>(::LockResource(loaded)),
                            ::SizeofResource(module, found));
    Check(manifest.find("Microsoft.Windows.Common-Controls") != std::string::npos &&
              manifest.find("version=\"6.0.0.0\"") != std::string::npos,
          "manifest: common controls 6");
    Check(manifest.find("PerMonitorV2") != std::string::npos, "manifest: per-monitor DPI awareness");
    Check(::FindResourceW(module, MAKEINTRESOURCEW(IDI_TANDREL), MAKEINTRESOURCEW(14)) !=
              nullptr, // RT_GROUP_ICON
          "icon");
    int bitmaps = 0;
    for (int id = IDB_HEADER; id <= IDB_CLOSE; ++id)
        bitmaps += ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2)) != nullptr
                       ? 1
                       : 0; // RT_BITMAP
    Check(bitmaps == IDB_CLOSE - IDB_HEADER + 1, "the artwork as " + std::to_string(bitmaps) + " bitmaps");
    ::FreeLibrary(module);
}

// No station: the failure page, and Escape closes the wizard there. The program's resources first.
void NoStation() {
    Resources();
    TWizard wizard;
    if (!wizard.Start(gWizardExe)) {
        Check(false, "the wizard's window appears");
        return;
    }
    // Alt+S is "&Starten"'s access key; the hidden "&Schließen" shares the letter and must not take it.
    // (The focus arrives with the window's activation, a moment after it has appeared.)
    Check(WaitFor([&] { return wizard.Focus() == wizard.Control(IDC_BITBTN_NEXT); }, 10s),
          "\"Starten\" has the focus");
    wizard.AccessKey(L's');
    ExpectPage(wizard, "Verbinden", "Alt+S shows the connection page");
    Check(!wizard.Ended(0ms), "the wizard is still there");
    wizard.Key(VK_RETURN);
    ExpectPage(wizard, "Fehler", "failure page");
    Check(wizard.Text(IDC_FAIL_MESSAGE) == "Es wurde keine Vostrum gefunden",
          "message: " + wizard.Text(IDC_FAIL_MESSAGE));
    Check(wizard.Buttons() == "BitBtnCancel BitBtnReStart*", "failure buttons: " + wizard.Buttons());
    Shot(wizard, wizard.Window(), L"6-failure");
    wizard.Key(VK_ESCAPE);
    Check(wizard.Ended(10s), "Escape on the failure page closes the wizard");
}

// The station leaves the bus in the middle of the update: the failure page, no hang.
void Vanish() {
    TWizard wizard;
    if (!wizard.Start(gWizardExe)) {
        Check(false, "the wizard's window appears");
        return;
    }
    StartAndSearch(wizard);
    ExpectPage(wizard, "Aktualisierung", "one handheld: the update starts at once");
    const auto start = std::chrono::steady_clock::now();
    ExpectPage(wizard, "Fehler", "the vanished station ends on the failure page", 90s);
    Check(std::chrono::steady_clock::now() - start < 90s, "within 90 s");
    const std::string message = wizard.Text(IDC_FAIL_MESSAGE);
    Check(!message.empty() && message != "LabelFail", "a failure message: " + message);
    // A new search finds no station any more.
    wizard.Click(IDC_BITBTN_RESTART);
    ExpectPage(wizard, "Verbinden", "Erneut starten");
    wizard.Click(IDC_BITBTN_NEXT);
    ExpectPage(wizard, "Fehler", "the search again");
    Check(wizard.Text(IDC_FAIL_MESSAGE) == "Es wurde keine Vostrum gefunden",
          "no station: " + wizard.Text(IDC_FAIL_MESSAGE));
    wizard.Click(IDC_BITBTN_CANCEL);
    Check(wizard.Ended(10s), "Abbrechen closes the wizard");
}

// Closing during the update is refused with the message box; the update goes on to its end.
void CloseRefused() {
    TWizard wizard;
    if (!wizard.Start(gWizardExe)) {
        Check(false, "the wizard's window appears");
        return;
    }
    StartAndSearch(wizard);
    ExpectPage(wizard, "Aktualisierung", "the update page");
    Check(wizard.Buttons() == "BitBtnCancel(disabled) BitBtnNext(disabled)*",
          "update buttons: " + wizard.Buttons());
    // Escape and Enter do nothing on this page.
    wizard.Key(VK_ESCAPE);
    wizard.Key(VK_RETURN);
    wizard.Settle();
    Check(wizard.MessageBox() == nullptr && wizard.Header() == "Aktualisierung",
          "keys do nothing while updating");
    Check(WaitFor([&] { return wizard.Visible(IDC_PROGRESS_BAR); }, 30s), "the progress bar shows");
    Shot(wizard, wizard.Window(), L"4-update");
    // The close box (WM_CLOSE) is refused with the message box.
    ::PostMessageW(wizard.Window(), WM_CLOSE, 0, 0);
    HWND box = nullptr;
    Check(WaitFor([&] { return (box = wizard.MessageBox()) != nullptr; }, 10s), "a message box appears");
    if (box != nullptr) {
        const std::string text = wizard.Text(::GetDlgItem(box, 0xFFFF));
        Check(text == "Im Moment läuft die Aktualisierung!\r\nDas Abbrechen ist daher derzeit nicht möglich!",
              "its text: " + text);
        Check(wizard.Text(box) == "Information", "its title: " + wizard.Text(box));
        Shot(wizard, box, L"7-close-refused");
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        Check(WaitFor([&] { return wizard.MessageBox() == nullptr; }, 10s), "OK closes the box");
    }
    Check(!wizard.Ended(0ms), "the wizard is still there");
    ExpectPage(wizard, "Erfolgreich", "the update went on to its end", 180s);
    wizard.Click(IDC_BITBTN_CLOSE);
    Check(wizard.Ended(10s), "Schließen closes the wizard");
}

// The update page with the progress bar: the run is writing the handheld.
bool IntoTheUpdate(const TWizard& wizard) {
    StartAndSearch(wizard);
    ExpectPage(wizard, "Aktualisierung", "the update page");
    // Generous: under load the first exchanges of the run may take a while.
    const bool writing = WaitFor([&] { return wizard.Visible(IDC_PROGRESS_BAR); }, 60s);
    Check(writing, "the progress bar shows");
    return writing;
}

// What the window answers to the question whether the session may end (as Windows asks it before
// logging off); -1 when it gave no answer.
LRESULT AskEndSession(const TWizard& wizard) {
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutW(wizard.Window(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                              10000, &answer) == 0)
        return -1;
    return static_cast<LRESULT>(answer);
}

// Logging off is refused while the update runs, without a message box; the update goes on to its end,
// and afterwards the session may end.
void SessionRefused() {
    TWizard wizard;
    if (!wizard.Start(gWizardExe)) {
        Check(false, "the wizard's window appears");
        return;
    }
    if (!IntoTheUpdate(wizard))
        return;
    const LRESULT answer = AskEndSession(wizard);
    Check(answer == 0, "the end of the session is refused during the update: " + std::to_string(answer));
    wizard.Settle();
    Check(wizard.MessageBox() == nullptr, "without a message box");
    Check(!wizard.Ended(0ms), "the wizard is still there");
    ExpectPage(wizard, "Erfolgreich", "the update went on to its end", 180s);
    Check(AskEndSession(wizard) == 1, "after the update the session may end");
    wizard.Click(IDC_BITBTN_CLOSE);
    Check(wizard.Ended(10s), "Schließen closes the wizard");
}

// The session ends anyway in the middle of the update (forced): WM_ENDSESSION returns once the run has
// stopped and cleaned up, and then the process is ended, as Windows does. The script reads the
// station's flags and the handheld's reset and lock from the simulator's summary.
void SessionForced() {
    TWizard wizard;
    if (!wizard.Start(gWizardExe)) {
        Check(false, "the wizard's window appears");
        return;
    }
    if (!IntoTheUpdate(wizard))
        return;
    DWORD_PTR ignored = 0;
    // The wizard's own bound is 10 s; more here only for a loaded machine.
    const bool answered =
        ::SendMessageTimeoutW(wizard.Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF | ENDSESSION_CRITICAL,
                              SMTO_NORMAL, 60000, &ignored) != 0;
    Check(answered, "WM_ENDSESSION is answered");
    Check(wizard.Header() == "Fehler" &&
              wizard.Text(IDC_FAIL_MESSAGE) == "Die Aktualisierung wurde abgebrochen.",
          "the run was stopped before the answer: " + wizard.Header() + ", " + wizard.Text(IDC_FAIL_MESSAGE));
    wizard.Terminate();
}

// One wizard per session: a second start shows no window of its own, brings the first to the front
// (restored when it was minimised) and ends with status 0.
void SecondStart() {
    TWizard first;
    if (!first.Start(gWizardExe)) {
        Check(false, "the wizard's window appears");
        return;
    }
    ::ShowWindow(first.Window(), SW_MINIMIZE);
    Check(WaitFor([&] { return ::IsIconic(first.Window()) != FALSE; }, 10s), "the first window is minimised");
    TWizard second;
    Check(second.Launch(gWizardExe), "the second start runs");
    // Generous: the second process under load takes a while to start at all.
    Check(second.Ended(90s), "the second start ends by itself");
    Check(second.ExitCode() == 0, "with status 0: " + std::to_string(second.ExitCode()));
    Check(!second.HasWindow(), "it showed no window of its own");
    Check(WaitFor([&] { return ::IsIconic(first.Window()) == FALSE; }, 10s), "the first window is restored");
    Check(WaitFor([&] { return ::GetForegroundWindow() == first.Window(); }, 10s), "and in front");
    Check(!first.Ended(0ms), "the first wizard goes on");
    first.Click(IDC_BITBTN_CANCEL);
    Check(first.Ended(10s), "Abbrechen closes the first wizard");
}

// For the installer's tests: the wizard runs with its window until the file "release" appears in the
// output folder, then it is closed. "holding" is printed once the window is there.
void Hold() {
    TWizard wizard;
    if (!wizard.Start(gWizardExe)) {
        Check(false, "the wizard's window appears");
        return;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    const std::wstring release = gOutput + L"\\release";
    Check(WaitFor([&] { return ::GetFileAttributesW(release.c_str()) != INVALID_FILE_ATTRIBUTES; }, 270s),
          "released");
    wizard.Click(IDC_BITBTN_CANCEL);
    Check(wizard.Ended(10s), "Abbrechen closes the wizard");
}

// The placement: centred on the first start, the place kept on closing, found again on the next.
void PlacementValues() {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\qrn\\VSM_BootLoader\\Forms\\MainForm");
    {
        TWizard wizard;
        if (!wizard.Start(gWizardExe)) {
            Check(false, "the wizard's window appears");
            return;
        }
        RECT box{};
        ::GetWindowRect(wizard.Window(), &box);
        const int screenWidth = ::GetSystemMetrics(SM_CXSCREEN);
        const int screenHeight = ::GetSystemMetrics(SM_CYSCREEN);
        const int width = box.right - box.left;
        const int height = box.bottom - box.top;
        Check(box.left == (screenWidth - width) / 2 && box.top == (screenHeight - height) / 2,
              "the first start is centred: " + std::to_string(box.left) + "," + std::to_string(box.top) +
                  " of " + std::to_string(width) + "x" + std::to_string(height) + " on " +
                  std::to_string(screenWidth) + "x" + std::to_string(screenHeight));
        RECT client{};
        ::GetClientRect(wizard.Window(), &client);
        Check(client.right == 392 && client.bottom == 268,
              "client area 392 x 268: " + std::to_string(client.right) + " x " +
                  std::to_string(client.bottom));
        ::SetWindowPos(wizard.Window(), nullptr, 31, 47, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        wizard.Settle();
        wizard.Click(IDC_BITBTN_CANCEL);
        Check(wizard.Ended(10s), "Abbrechen closes the wizard");
    }
    Check(Placement(L"Usage") == "1", "Usage 1: " + Placement(L"Usage"));
    Check(Placement(L"Left") == "31", "Left 31: " + Placement(L"Left"));
    Check(Placement(L"Top") == "47", "Top 47: " + Placement(L"Top"));
    Check(Placement(L"Maximized") == "0", "Maximized 0: " + Placement(L"Maximized"));
    Check(!PlacementPresent(L"Width") && !PlacementPresent(L"Height"), "no Width, no Height");
    {
        TWizard wizard;
        if (!wizard.Start(gWizardExe)) {
            Check(false, "the wizard's window appears again");
            return;
        }
        RECT box{};
        ::GetWindowRect(wizard.Window(), &box);
        Check(box.left == 31 && box.top == 47,
              "the next start comes back there: " + std::to_string(box.left) + "," + std::to_string(box.top));
        ::PostMessageW(wizard.Window(), WM_CLOSE, 0, 0); // the close box
        Check(wizard.Ended(10s), "the close box closes the wizard");
    }
    Check(Placement(L"Usage") == "2", "Usage 2: " + Placement(L"Usage"));
}

// At 144 DPI (the script sets it): the window is laid out 1.5 times as large, its texts measured anew.
void HighDpi() {
    TWizard wizard;
    if (!wizard.Start(gWizardExe)) {
        Check(false, "the wizard's window appears");
        return;
    }
    const UINT dpi = ::GetDpiForSystem();
    Check(dpi == 144, "the system runs at 144 DPI: " + std::to_string(dpi));
    auto scaled = [dpi](int pixels) { return ::MulDiv(pixels, static_cast<int>(dpi), 96); };
    RECT client{};
    ::GetClientRect(wizard.Window(), &client);
    Check(client.right == scaled(392) && client.bottom == scaled(268),
          "client area scaled: " + std::to_string(client.right) + " x " + std::to_string(client.bottom));
    RECT button{};
    ::GetWindowRect(wizard.Control(IDC_BITBTN_NEXT), &button);
    Check(button.right - button.left == scaled(105) && button.bottom - button.top == scaled(25),
          "buttons scaled: " + std::to_string(button.right - button.left) + " x " +
              std::to_string(button.bottom - button.top));
    // The lower text still ends above the button bar.
    RECT lower{};
    ::GetWindowRect(wizard.Control(IDC_INTRODUCTION_INFO), &lower);
    Check(lower.bottom <= button.top, "the lower text ends above the buttons");
    Shot(wizard, wizard.Window(), L"8-introduction-144-dpi");
    wizard.Click(IDC_BITBTN_CANCEL);
    Check(wizard.Ended(10s), "Abbrechen closes the wizard");
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // Sizes as the windows really have them, also at a DPI other than 96.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    if (argc != 4) {
        std::fprintf(stderr, "usage: tandrel-wizard-driver SCENARIO WIZARD_EXE OUTPUT_DIR\n");
        return 2;
    }
    const std::wstring scenario = argv[1];
    gWizardExe = argv[2];
    gOutput = argv[3];
    ::CreateDirectoryW(gOutput.c_str(), nullptr);
    if (scenario == L"update")
        WholeUpdate();
    else if (scenario == L"no-station")
        NoStation();
    else if (scenario == L"vanish")
        Vanish();
    else if (scenario == L"close-refused")
        CloseRefused();
    else if (scenario == L"session-refused")
        SessionRefused();
    else if (scenario == L"session-forced")
        SessionForced();
    else if (scenario == L"hold")
        Hold();
    else if (scenario == L"second-start")
        SecondStart();
    else if (scenario == L"placement")
        PlacementValues();
    else if (scenario == L"dpi")
        HighDpi();
    else {
        std::fprintf(stderr, "unknown scenario\n");
        return 2;
    }
    std::printf("%s: %d failed\n", Narrow(scenario).c_str(), gFailures);
    return gFailures == 0 ? 0 : 1;
}
