// Loads hid.dll by its bare name, as any library might do, and prints the file it came from:
//   dll_search_probe restricted   after the programs' start-up restriction of the DLL search
//   dll_search_probe plain        without it (the system's default search, the program's folder first)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "containers/DllSearch.h"
#include "usb/WinSupport.h"

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "restricted") != 0 && std::strcmp(argv[1], "plain") != 0)) {
        std::fprintf(stderr, "usage: dll_search_probe restricted|plain\n");
        return 2;
    }
    if (std::strcmp(argv[1], "restricted") == 0 && !tandrel::containers::RestrictDllSearch()) {
        std::fprintf(stderr, "RestrictDllSearch failed: %lu\n", ::GetLastError());
        return 1;
    }
    HMODULE module = ::LoadLibraryW(L"hid.dll");
    if (module == nullptr) {
        std::printf("hid.dll not loaded (%lu)\n", ::GetLastError());
        return 1;
    }
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH);
    std::printf("hid.dll from %s\n", tandrel::usb::win::Narrow(std::wstring_view(path, n)).c_str());
    return 0;
}
