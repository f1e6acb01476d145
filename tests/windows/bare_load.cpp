// Loads rstrtmgr.dll by its bare name, as a program does that trusts the
// search order, and says from where: whether this wine loads a DLL planted
// beside a program at all, which the test of rostrim.exe's own loading
// needs to mean anything.
#include <windows.h>

#include <cstdio>

int wmain() {
    HMODULE m = LoadLibraryW(L"rstrtmgr.dll");
    if (!m) {
        std::printf("not loaded\n");
        return 1;
    }
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(m, path, MAX_PATH);
    char utf8[4 * MAX_PATH];
    int len = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), utf8, sizeof utf8, nullptr,
                                  nullptr);
    std::printf("loaded %.*s\n", len, utf8);
    return 0;
}
