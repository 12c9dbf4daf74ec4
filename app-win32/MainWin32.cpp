// Program entry of tandrel-update.exe: the common controls, the wizard window and its message loop.
// The program reads no command line and no environment of its own.
#include <windows.h>

#include <commctrl.h>

#include "app-win32/MainWindow.h"
#include "containers/DllSearch.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    // No DLL loaded from here on comes from the program's folder (hid.dll, the common controls' own).
    tandrel::containers::RestrictDllSearch();
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    tandrel::win32face::TMainWindow window(instance);
    if (!window.Create(showCommand))
        return 1;
    // Destroying the window saved its placement; the core closes the station when it goes.
    return window.Run();
}
