// Windows: whether another program holds the user file, and its name
// where the Restart Manager can tell it.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_detail.h"

using namespace win_detail;

namespace {

using rm_start_fn = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using rm_register_fn = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, void*, UINT, LPCWSTR*);
using rm_end_fn = DWORD(WINAPI*)(DWORD);

// The Restart Manager from the system folder, by its full name: a bare one
// would be looked for in our own folder first. Its own imports come from
// the system folder: by the search restricted at start, or, where Windows
// lacks that, by the search that begins in the loaded DLL's own folder.
HMODULE load_restart_manager() {
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    std::wstring full = std::wstring(sys, n) + L"\\rstrtmgr.dll";
    return LoadLibraryExW(full.c_str(), nullptr,
                          dll_search_restricted ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

// The Restart Manager's whole list: asked again, as large as it said, for
// as long as holders come faster than the list grows.
bool win_detail::whole_list(rm_get_list_fn list, DWORD session,
                            std::vector<rm_process_info>* info) {
    UINT count = 4;
    for (int tries = 0; tries < 5; tries++) {
        info->assign(count, rm_process_info());
        UINT needed = 0, got = count;
        DWORD reasons = 0;
        DWORD e = list(session, &needed, &got, info->data(), &reasons);
        if (e == ERROR_SUCCESS) {
            info->resize(got < count ? got : count);
            return true;
        }
        if (e != ERROR_MORE_DATA || needed <= count) return false;
        count = needed + 4;
    }
    return false;
}

namespace {

// A holder the Restart Manager gives no name for: the file name of its program.
std::string process_file_name(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return std::string();
    wchar_t path[MAX_PATH];
    DWORD n = MAX_PATH;
    std::string name;
    if (QueryFullProcessImageNameW(h, 0, path, &n)) {
        std::wstring full(path, n);
        name = narrow(full.substr(full.find_last_of(L"\\/") + 1));
    }
    CloseHandle(h);
    return name;
}

// The program the Restart Manager names as holding path, if any.
void holder_of(const std::string& path, int* pid, std::string* name) {
    *pid = 0;
    name->clear();
    HMODULE rm = load_restart_manager();
    if (!rm) return;
    auto start = proc<rm_start_fn>(rm, "RmStartSession");
    auto reg = proc<rm_register_fn>(rm, "RmRegisterResources");
    auto list = proc<rm_get_list_fn>(rm, "RmGetList");
    auto end = proc<rm_end_fn>(rm, "RmEndSession");
    DWORD session = 0;
    WCHAR key[64] = {0};
    if (start && reg && list && end && start(&session, 0, key) == ERROR_SUCCESS) {
        std::wstring w = wpath(path);
        LPCWSTR files[1] = {w.c_str()};
        std::vector<rm_process_info> info;
        if (reg(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
            whole_list(list, session, &info)) {
            for (const rm_process_info& p : info) {
                if (p.process.pid == GetCurrentProcessId()) continue;
                *name = narrow(p.app_name, wcsnlen(p.app_name, 256));
                *pid = static_cast<int>(p.process.pid);
                if (name->empty()) *name = process_file_name(p.process.pid);
                break;
            }
        }
        end(session);
    }
    FreeLibrary(rm);
}

}  // namespace

writer_outcome plat_find_writer(plat_file* f, writer_info* found) {
    if (f->path.empty()) return writer_none;
    // Asking for deletion as the swap will, sharing what the BBS may have.
    HANDLE h = CreateFileW(wpath(f->path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return writer_none;
    }
    writer_outcome out = delete_refused(GetLastError(), &found->err);
    if (out == writer_found) holder_of(f->path, &found->pid, &found->command);
    return out;
}

// Any refusal but these leaves the question open, and the swap would meet
// the same refusal: the check fails closed.
writer_outcome win_detail::delete_refused(DWORD code, int* err) {
    *err = 0;
    switch (code) {
        case ERROR_SHARING_VIOLATION:
            return writer_found;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_ACCESS_DENIED:
            return writer_none;
        default:
            *err = win_errno(code, false);
            return writer_check_failed;
    }
}

bool win_detail::file_held(const std::string& path) {
    HANDLE h = CreateFileW(wpath(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool win_find_holder(const std::string& path, std::string* holder) {
    if (!file_held(path)) return false;
    int pid = 0;
    std::string name;
    holder_of(path, &pid, &name);
    *holder = plat_holder_text(pid, name);
    return true;
}
