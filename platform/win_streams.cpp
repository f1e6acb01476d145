// Windows: the process's set-up, and writing: to the console as UTF-16, to
// a redirected standard stream as a Windows text file in the console's code
// page, and to a file as it is.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_detail.h"

using namespace win_detail;

bool win_detail::dll_search_restricted = false;

namespace {

// Before anything can load a DLL (plat_start): from now on only the system
// folder is searched, neither our own folder nor the current directory (the
// BBS's, which its DOS programs write). Windows 7 has the call only with its 2011
// update; without it the current directory at least is taken out of the
// search, and the one load names its full path.
bool restrict_dll_search() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto set = kernel ? proc<BOOL(WINAPI*)(DWORD)>(kernel, "SetDefaultDllDirectories") : nullptr;
    if (set && set(LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
    SetDllDirectoryW(L"");
    return false;
}

}  // namespace

namespace {

void fix_std_streams() {
    for (DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = GetStdHandle(id);
        if (h != INVALID_HANDLE_VALUE && h != nullptr) continue;
        HANDLE nul =
            CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (nul != INVALID_HANDLE_VALUE) SetStdHandle(id, nul);
    }
}

}  // namespace

void plat_start() {
    fix_std_streams();
    dll_search_restricted = restrict_dll_search();
    catch_stops();
}

// The runtime's own reading of the command line, in UTF-16, by the rules
// its main's argv was read by.
extern "C" {
struct win_startup_info {
    int newmode;
};
int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int wildcards,
                   win_startup_info* info);
}

char** plat_command_line(int* argc, char** argv) {
    int n = 0;
    wchar_t** wargv = nullptr;
    wchar_t** wenv = nullptr;
    win_startup_info info{0};
    if (__wgetmainargs(&n, &wargv, &wenv, 0, &info) != 0 || !wargv) return argv;
    UINT cp = GetConsoleCP();
    if (cp == 0) cp = GetOEMCP();
    // Kept for the whole run, as argv is.
    static std::vector<std::string> texts;
    static std::vector<char*> params;
    texts.assign(static_cast<size_t>(n), std::string());
    for (int i = 0; i < n; i++) {
        const wchar_t* w = wargv[i];
        // No best fit: a letter the page lacks is "?", never a look-alike
        // that might read as a keyword.
        DWORD flags = cp == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
        const char* lacking = cp == CP_UTF8 ? nullptr : "?";
        int len = WideCharToMultiByte(cp, flags, w, -1, nullptr, 0, lacking, nullptr);
        if (len <= 0) continue;
        std::string& t = texts[static_cast<size_t>(i)];
        t.assign(static_cast<size_t>(len), '\0');
        WideCharToMultiByte(cp, flags, w, -1, &t[0], len, lacking, nullptr);
        t.resize(static_cast<size_t>(len - 1));
    }
    params.clear();
    for (std::string& t : texts) params.push_back(&t[0]);
    params.push_back(nullptr);
    *argc = n;
    return params.data();
}

namespace {

// A console takes UTF-16; the bytes written to it are UTF-8, and a
// character may be split between two writes.
std::string console_carry;

}  // namespace

bool win_detail::is_console(HANDLE h) {
    DWORD mode;
    return GetConsoleMode(h, &mode) != 0;
}

namespace {

int write_console(HANDLE h, const char* p, size_t n) {
    std::string text = console_carry + std::string(p, n);
    console_carry.clear();
    size_t whole = text.size();
    // Keep back an unfinished UTF-8 sequence at the end.
    size_t i = text.size();
    size_t back = 0;
    while (i > 0 && back < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80)
        i--, back++;
    if (i > 0) {
        unsigned char lead = static_cast<unsigned char>(text[i - 1]);
        size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need > back + 1) whole = i - 1;
    }
    console_carry = text.substr(whole);
    std::wstring w = wide(text.substr(0, whole));
    size_t done = 0;
    while (done < w.size()) {
        DWORD wrote = 0;
        if (!WriteConsoleW(h, w.data() + done, static_cast<DWORD>(w.size() - done), &wrote,
                           nullptr))
            return last_error();
        done += wrote;
    }
    return 0;
}

// Standard output or error sent to a file or a pipe (the nightly event's
// log): a Windows text file, in the code page the console shows (the OEM
// one where there is none), characters it lacks as "?", lines ended CR LF.
struct redirected {
    std::string carry;      // an unfinished UTF-8 sequence
    bool after_cr = false;  // the last character written was a CR
};
redirected redirected_out, redirected_err;

int write_all_bytes(HANDLE h, const char* p, size_t n) {
    size_t done = 0;
    while (done < n) {
        size_t left = n - done;
        DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD wrote = 0;
        if (!WriteFile(h, p + done, want, &wrote, nullptr)) return last_error();
        if (wrote == 0) return ENOSPC;
        done += wrote;
    }
    return 0;
}

// The whole UTF-8 characters of text, an unfinished one at its end kept back.
size_t whole_utf8(const std::string& text) {
    size_t i = text.size(), back = 0;
    while (i > 0 && back < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80)
        i--, back++;
    if (i == 0) return text.size();
    unsigned char lead = static_cast<unsigned char>(text[i - 1]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return need > back + 1 ? i - 1 : text.size();
}

}  // namespace

std::string win_detail::windows_text(const std::string& utf8, unsigned code_page, bool* after_cr) {
    std::wstring w = wide(utf8), lines;
    for (wchar_t c : w) {
        if (c == L'\n' && !*after_cr) lines += L'\r';
        lines += c;
        *after_cr = c == L'\r';
    }
    if (lines.empty()) return std::string();
    if (code_page == CP_UTF8) return narrow(lines);
    // No best fit: a character the page lacks is "?", never a look-alike.
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(code_page, flags, lines.data(), static_cast<int>(lines.size()),
                                nullptr, 0, "?", nullptr);
    if (n <= 0) {
        flags = 0;  // a page that takes no flags
        n = WideCharToMultiByte(code_page, flags, lines.data(), static_cast<int>(lines.size()),
                                nullptr, 0, "?", nullptr);
    }
    if (n <= 0) return narrow(lines);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(code_page, flags, lines.data(), static_cast<int>(lines.size()), &out[0], n,
                        "?", nullptr);
    return out;
}

namespace {

int write_redirected(HANDLE h, redirected* r, const char* p, size_t n) {
    std::string text = r->carry + std::string(p, n);
    size_t whole = whole_utf8(text);
    r->carry = text.substr(whole);
    UINT cp = GetConsoleOutputCP();
    std::string out = windows_text(text.substr(0, whole), cp ? cp : GetOEMCP(), &r->after_cr);
    return write_all_bytes(h, out.data(), out.size());
}

}  // namespace

int plat_write_all(plat_file* f, const void* buf, size_t n, size_t* done) {
    const char* p = static_cast<const char*>(buf);
    *done = 0;
    HANDLE h = handle_of(f);
    if (h == INVALID_HANDLE_VALUE) return EBADF;
    if (is_console(h)) {
        int err = write_console(h, p, n);
        if (!err) *done = n;
        return err;
    }
    if (f->std_id) {
        int err = write_redirected(
            h, f->std_id == STD_ERROR_HANDLE ? &redirected_err : &redirected_out, p, n);
        if (!err) *done = n;
        return err;
    }
    if (f->append) {
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) return last_error();
    }
    while (*done < n) {
        size_t left = n - *done;
        DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD wrote = 0;
        if (!WriteFile(h, p + *done, want, &wrote, nullptr)) return last_error();
        if (wrote == 0) return ENOSPC;
        *done += wrote;
    }
    return 0;
}

plat_file* plat_std_out() {
    static plat_file out{INVALID_HANDLE_VALUE, STD_OUTPUT_HANDLE, false, std::string()};
    return &out;
}

plat_file* plat_std_err() {
    static plat_file err{INVALID_HANDLE_VALUE, STD_ERROR_HANDLE, false, std::string()};
    return &err;
}
