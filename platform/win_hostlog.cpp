// Windows: the host side's own log. Windows has no system log that a plain
// line reaches.
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows_detail.h"

using namespace win_detail;

int plat_open_log(const std::string& path, plat_file** f) {
    *f = nullptr;
    if (device_name(path)) return err_not_regular;
    std::wstring w = wpath(path);
    // The name itself, never what a link or junction under it leads to.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
        h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        CREATE_NEW, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return open_error();
    BY_HANDLE_FILE_INFORMATION info;
    int err = !GetFileInformationByHandle(h, &info) ? last_error()
              : (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
                  ? err_not_regular
              : info.nNumberOfLinks > 1 ? err_other_names
                                        : 0;
    if (err) {
        CloseHandle(h);
        return err;
    }
    *f = wrap(h, true, path);
    return 0;
}

int plat_syslog(const std::string&) {
    return ENOSYS;
}
