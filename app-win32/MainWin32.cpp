// Program entry of tandrel-update.exe: one wizard per user session, the common controls, the wizard
// window and its message loop. The program reads no command line and no environment of its own.
#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <string>

#include "app-win32/MainWindow.h"
#include "app-win32/Resources.h"
#include "app-win32/WinText.h"
#include "containers/DllSearch.h"
#include "wizard/WizardTexts.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    // No DLL loaded from here on comes from the program's folder (hid.dll, the common controls' own).
    tandrel::containers::RestrictDllSearch();
    // One wizard per session: two would search the same station, and two windows on top of each other
    // only confuse. A second start brings the first window to the front instead (restored if it was
    // minimised) and ends. The mutex lives as long as this process; the system releases it at the end.
    const std::unique_ptr<void, decltype(&::CloseHandle)> single(
        ::CreateMutexW(nullptr, FALSE, TANDREL_SINGLE_INSTANCE_MUTEX), &::CloseHandle);
    if (single != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        // By class and caption: another program's window may have the same class name.
        const std::wstring caption = tandrel::win32face::Wide(tandrel::wizard::WindowCaption());
        if (HWND first = ::FindWindowW(TANDREL_WINDOW_CLASS, caption.c_str())) {
            if (::IsIconic(first))
                ::ShowWindow(first, SW_RESTORE);
            ::SetForegroundWindow(::GetLastActivePopup(first)); // an open message box before its owner
        }
        return 0;
    }
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    tandrel::win32face::TMainWindow window(instance);
    if (!window.Create(showCommand))
        return 1;
    // Destroying the window saved its placement; the core closes the station when it goes.
    return window.Run();
}
