// Windows: the programs the host side starts, watched through their
// process handles and a pipe, stopped with a console break to their
// process group.
#include <windows.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/windows_detail.h"

using namespace win_detail;

struct plat_child {
    HANDLE process = nullptr;
    DWORD pid = 0;
    HANDLE out = nullptr;  // the read end of a captured program's pipe
    bool ended = false;
    int code = 0;
    bool by_stop = false;
};

namespace {

// One argument as the C runtime's parser reads it back (backslashes
// doubled only before a quote).
void append_quoted(std::wstring* line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        *line += arg;
        return;
    }
    *line += L'"';
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            slashes++;
            continue;
        }
        if (c == L'"')
            *line += std::wstring(slashes * 2 + 1, L'\\');
        else
            *line += std::wstring(slashes, L'\\');
        slashes = 0;
        *line += c;
    }
    *line += std::wstring(slashes * 2, L'\\');
    *line += L'"';
}

}  // namespace

act_outcome plat_become_main_owner(const std::string&, std::string*, int* err) {
    *err = 0;
    return act_self;
}

bool plat_captured_utf8() {
    return false;
}

int plat_spawn(const std::vector<std::string>& argv, const std::string& dir, bool captured,
               plat_child** child) {
    *child = nullptr;
    std::wstring line;
    for (const std::string& a : argv) {
        if (!line.empty()) line += L' ';
        append_quoted(&line, wide(a));
    }
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    HANDLE read_end = nullptr, write_end = nullptr, null_in = nullptr;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (captured) {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        if (!CreatePipe(&read_end, &write_end, &sa, 0)) return last_error();
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, 0, nullptr);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = null_in;
        si.hStdOutput = write_end;
        si.hStdError = write_end;
        // A group of its own, for the break; the console stays ours, which
        // the break needs.
        flags |= CREATE_NEW_PROCESS_GROUP;
    }
    std::wstring wdir = dir.empty() ? std::wstring() : wpath(dir);
    PROCESS_INFORMATION pi;
    BOOL made = CreateProcessW(nullptr, &line[0], nullptr, nullptr, captured ? TRUE : FALSE, flags,
                               nullptr, wdir.empty() ? nullptr : wdir.c_str(), &si, &pi);
    DWORD code = made ? 0 : GetLastError();
    if (captured) {
        CloseHandle(write_end);
        if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
    }
    if (!made) {
        if (read_end) CloseHandle(read_end);
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ENOENT
               : code == ERROR_ACCESS_DENIED || code == ERROR_BAD_EXE_FORMAT
                   ? EACCES
                   : win_errno(code, false);
    }
    CloseHandle(pi.hThread);
    plat_child* c = new plat_child;
    c->process = pi.hProcess;
    c->pid = pi.dwProcessId;
    c->out = read_end;
    *child = c;
    return 0;
}

// A pipe is looked at, not waited on: Windows has no wait on an anonymous
// pipe's data.
int plat_child_output(plat_child* child, int ms, std::string* out, bool* open) {
    *open = child->out != nullptr;
    if (!*open) return 0;
    for (int waited = 0;; waited += 20) {
        DWORD ready = 0;
        if (!PeekNamedPipe(child->out, nullptr, 0, nullptr, &ready, nullptr)) {
            DWORD code = GetLastError();
            CloseHandle(child->out);
            child->out = nullptr;
            *open = false;
            return code == ERROR_BROKEN_PIPE ? 0 : win_errno(code, false);
        }
        if (ready) {
            char buf[4096];
            DWORD got = 0;
            if (ReadFile(child->out, buf, ready < sizeof buf ? ready : sizeof buf, &got, nullptr))
                out->append(buf, got);
            return 0;
        }
        if (waited >= ms) return 0;
        Sleep(20);
    }
}

bool plat_child_ended(plat_child* child, int ms, int* code, bool* by_stop) {
    if (!child->ended) {
        if (WaitForSingleObject(child->process, ms < 0 ? INFINITE : static_cast<DWORD>(ms)) !=
            WAIT_OBJECT_0)
            return false;
        DWORD exit_code = 0;
        GetExitCodeProcess(child->process, &exit_code);
        child->ended = true;
        // A program ended by Ctrl+C or a break, as the runtime ends it.
        child->by_stop = exit_code == exit_by_break;
        child->code = child->by_stop ? 2 : static_cast<int>(exit_code);
    }
    *code = child->code;
    *by_stop = child->by_stop;
    return true;
}

void plat_child_stop(plat_child* child) {
    if (!child->ended) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child->pid);
}

void plat_child_free(plat_child* child) {
    if (!child) return;
    if (child->out) CloseHandle(child->out);
    CloseHandle(child->process);
    delete child;
}

std::string plat_program_dir() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) return "";
    std::string path = narrow(buf.data(), n);
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string plat_program_name(const std::string& stem) {
    return stem + ".exe";
}

void plat_sleep_ms(int ms) {
    Sleep(static_cast<DWORD>(ms));
}

void plat_set_env(const char* name, const char* value) {
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
    // The C runtime keeps a copy of its own, which localtime reads.
    _putenv_s(name, value);
}
