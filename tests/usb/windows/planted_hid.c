/* A hid.dll that someone put beside a program: when it is loaded, it leaves the file
 * "planted-hid-dll-ran" in its own folder (and does nothing else), so that a test sees whether the
 * program loaded it instead of the system's. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH + 32];
        DWORD n = GetModuleFileNameW(instance, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            while (n > 0 && path[n - 1] != L'\\' && path[n - 1] != L'/') {
                --n;
            }
            lstrcpyW(path + n, L"planted-hid-dll-ran");
            HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
            }
        }
    }
    return TRUE;
}

/* One of the entry points a HID user binds, so that the library looks like the real one. */
void __stdcall HidD_GetHidGuid(GUID* guid) {
    ZeroMemory(guid, sizeof *guid);
}
