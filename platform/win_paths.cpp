// Windows: host names and directories.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/plat_test.h"
#include "platform/platform.h"
#include "platform/windows_detail.h"

using namespace win_detail;

// --- Names and directories

std::string plat_host_name(const std::string& dos_bytes) {
    if (dos_bytes.empty()) return dos_bytes;
    int n = MultiByteToWideChar(437, 0, dos_bytes.data(), static_cast<int>(dos_bytes.size()),
                                nullptr, 0);
    if (n <= 0) return dos_bytes;
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(437, 0, dos_bytes.data(), static_cast<int>(dos_bytes.size()), &w[0], n);
    return narrow(w);
}

// A drive variable is a folder's full name, however it is written: Y:,
// Y:/ and Y:\ are the root of Y (never Y's current directory, which a bare
// Y: names to Windows), \\?\Y:\ the same, \\server\share the share's root.
// With '/' between its parts and none at its end but a drive root's.
std::string win_folder_name(std::wstring w) {
    if (w.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        w = L"\\\\" + w.substr(8);
    else if (w.compare(0, 4, L"\\\\?\\") == 0)
        w = w.substr(4);
    if (w.size() == 2 && w[1] == L':') w += L'\\';
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n != 0) {
        std::wstring full(n, L'\0');
        n = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
        if (n != 0 && n < full.size()) w = full.substr(0, n);
    }
    std::string dir = narrow(w);
    for (char& c : dir)
        if (c == '\\') c = '/';
    while (dir.size() > 1 && dir.back() == '/' && !(dir.size() == 3 && dir[1] == ':'))
        dir.pop_back();
    return dir;
}

std::string plat_env_path(const char* name) {
    std::wstring wname = wide(name);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::string();
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), &value[0], n);
    value.resize(n);
    // cmd's set X="Y:\FOLDER" keeps the quotes in the value.
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
        value = value.substr(1, value.size() - 2);
    return value.empty() ? std::string() : win_folder_name(value);
}

bool plat_is_dir(const std::string& path) {
    DWORD attrs = GetFileAttributesW(wpath(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool plat_list_dir(const std::string& dir, std::vector<std::string>* names) {
    bool ends = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    std::wstring pattern = wpath(dir.empty() ? "*" : ends ? dir + "*" : dir + "/*");
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0)
            names->push_back(narrow(found.cFileName, std::wcslen(found.cFileName)));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return true;
}

std::string plat_current_dir() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return std::string();
    std::wstring w(n, L'\0');
    n = GetCurrentDirectoryW(n, &w[0]);
    std::string dir = narrow(w.data(), n);
    for (char& c : dir)
        if (c == '\\') c = '/';
    return dir;
}

bool plat_parent_dir(std::string* dir) {
    std::string& d = *dir;
    while (d.size() > 1 && d.back() == '/' && !(d.size() == 3 && d[1] == ':')) d.pop_back();
    bool drive = d.size() >= 2 && d[1] == ':';
    if (drive && d.size() <= 3) return false;  // "X:" or "X:/"
    size_t slash = d.find_last_of('/');
    if (slash == std::string::npos) return false;
    if (d.compare(0, 2, "//") == 0 && d.find('/', 2) == slash) return false;  // //server/share
    if (drive && slash == 2)
        d.resize(3);  // up to "X:/"
    else if (slash == 0)
        d = "/";
    else
        d.resize(slash);
    return true;
}

bool plat_has_drives() {
    return true;
}

std::string plat_path_shown(const std::string& host) {
    std::string shown = host;
    for (char& c : shown)
        if (c == '/') c = '\\';
    return shown;
}

std::string plat_device_name(const std::string& path) {
    if (!device_name(path)) return std::string();
    if (path.compare(0, 4, "\\\\.\\") == 0 || path.compare(0, 4, "//./") == 0)
        return path.substr(4);
    size_t slash = path.find_last_of("/\\");
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (base.size() >= 2 && base[1] == ':' && slash == std::string::npos) base = base.substr(2);
    base = base.substr(0, base.find_first_of(".:"));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return base;
}
