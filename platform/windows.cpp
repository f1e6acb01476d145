// Windows, where the BBS's emulator runs beside us on the same files.
//
// Files are opened with CreateFileW, in binary, sharing read, write and
// delete, so that the BBS and its nodes can go on opening the user file
// while a pass reads it; they travel above this file as the C runtime's
// descriptor numbers. Windows cannot replace a file that any handle holds
// open, our own included, and has no /proc: whether another program holds
// the user file is asked by opening it for deletion, which fails with a
// sharing violation while anyone holds it without sharing deletion; and,
// with our own handle closed just before the swap, by opening it sharing
// nothing, which fails while anyone at all holds it.
//
// Every path is made full before Windows sees it, and a long one is given
// in the \\?\ form, which the manifest's longPathAware lets past MAX_PATH.
// DLLs come from the system folder only: the BBS's directories are the
// emulator's drives, which any DOS program in it can write.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <aclapi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_detail.h"

namespace {

// --- Text

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

std::string narrow(const wchar_t* w, size_t len) {
    if (len == 0) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), &s[0], n, nullptr, nullptr);
    return s;
}

std::string narrow(const std::wstring& w) { return narrow(w.data(), w.size()); }

// A path as Windows takes it: full, in the long form where it must be;
// "" is the current directory. A name GetFullPathNameW cannot take goes
// as it is, for the call itself to refuse.
std::wstring wpath(const std::string& path) {
    std::wstring w = wide(path.empty() ? "." : path);
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) return w;
    full.resize(n);
    return win_long_form(full);
}

int last_error() { return win_errno(GetLastError(), false); }

template <typename F>
F proc(HMODULE m, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// Before anything can load a DLL: from now on only the system folder is
// searched, neither our own folder nor the current directory (the BBS's,
// which its DOS programs write). Windows 7 has the call only with its 2011
// update; without it the current directory at least is taken out of the
// search, and the one load names its full path.
bool restrict_dll_search() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto set = kernel ? proc<BOOL(WINAPI*)(DWORD)>(kernel, "SetDefaultDllDirectories") : nullptr;
    if (set && set(LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
    SetDllDirectoryW(L"");
    return false;
}
const bool dll_search_restricted = restrict_dll_search();
// The error of a CreateFileW, where a sharing violation names a holder.
int open_error() { return win_errno(GetLastError(), true); }

// --- Descriptors

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int fd_of(HANDLE h) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

// What a descriptor number stands for beyond its handle.
struct fd_note {
    int fd = -1;
    bool append = false;     // the report: every write goes to the end
    std::string path;        // the user file, for asking who else holds it
};
std::vector<fd_note> notes;

fd_note* note_of(int fd) {
    for (fd_note& n : notes)
        if (n.fd == fd) return &n;
    return nullptr;
}

void add_note(int fd, bool append, const std::string& path) {
    fd_note n;
    n.fd = fd;
    n.append = append;
    n.path = path;
    notes.push_back(n);
}

void drop_note(int fd) {
    for (size_t i = 0; i < notes.size(); i++)
        if (notes[i].fd == fd) {
            notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Only a file on a disk: not a directory, a device (CON, NUL, COM1), a pipe.
int keep_if_regular(HANDLE h) {
    if (GetFileType(h) != FILE_TYPE_DISK) return err_not_regular;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return last_error();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return err_not_regular;
    return 0;
}

// A handle just opened, kept as a descriptor if it is a regular file.
int adopt_regular(HANDLE h, bool append, const std::string& note_path, int* fd) {
    int err = keep_if_regular(h);
    if (err) {
        CloseHandle(h);
        return err;
    }
    *fd = fd_of(h);
    if (*fd < 0) return EMFILE;
    add_note(*fd, append, note_path);
    return 0;
}

// Windows counts time in 100 ns steps from 1601.
int64_t ns_since_1970(int64_t ticks) { return (ticks - 116444736000000000LL) * 100; }

int identity_of(HANDLE h, file_identity* id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return last_error();
    id->dev = info.dwVolumeSerialNumber;
    id->ino = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id->size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id->links = info.nNumberOfLinks;
    id->mtime_ns = ns_since_1970((static_cast<int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                 info.ftLastWriteTime.dwLowDateTime);
    FILE_BASIC_INFO basic;
    id->ctime_ns = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)
                       ? ns_since_1970(basic.ChangeTime.QuadPart)
                       : 0;
    return 0;
}

}  // namespace

// Windows' error codes as the Linux build reads the same failures, so that
// a sysop meets one set of reasons. A name Windows cannot hold is a name
// that is not there, as on Linux, never a disk fault.
int win_errno(unsigned long code, bool at_open) {
    switch (code) {
        case ERROR_SUCCESS: return EIO;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
        case ERROR_SHARING_VIOLATION: return at_open ? err_held : EBUSY;
        case ERROR_USER_MAPPED_FILE: return EBUSY;
        case ERROR_LOCK_VIOLATION: return err_locked;
        case ERROR_NOT_READY: return err_no_medium;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILE_TOO_LARGE: return EFBIG;  // past what the file system holds (FAT's 4 GiB)
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_TOO_MANY_LINKS: return EMLINK;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_CALL_NOT_IMPLEMENTED: return ENOSYS;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW: return ENAMETOOLONG;
        case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_INVALID_HANDLE: return EBADF;
        default: return EIO;
    }
}

std::wstring win_long_form(const std::wstring& full) {
    if (full.size() + 1 < MAX_PATH) return full;
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return full;
}

const char* error_text(int err) {
    switch (err) {
        case 0:
        case err_short_file: return "Unexpected end of file";
        case err_not_regular: return "Not a regular file";
        case err_symlink: return "Is a symbolic link";
        case err_held: return "Open in another program";
        case err_locked: return "Locked by another program";
        case err_no_medium: return "No medium found";
        case ELOOP: return "Too many levels of symbolic links";
        // The C runtime's texts differ from the POSIX ones sysops see
        // elsewhere; these are the same on both.
        case ENOENT: return "No such file or directory";
        case EACCES: return "Permission denied";
        case EBUSY: return "Device or resource busy";
        case ENOSPC: return "No space left on device";
        case EEXIST: return "File exists";
        case EROFS: return "Read-only file system";
        case EXDEV: return "Invalid cross-device link";
        case EMLINK: return "Too many links";
        case ENOSYS: return "Function not implemented";
        case ENOTDIR: return "Not a directory";
        case EISDIR: return "Is a directory";
        case ENAMETOOLONG: return "File name too long";
        case ENOMEM: return "Cannot allocate memory";
        case EBADF: return "Bad file descriptor";
        case EFBIG: return "File too large";
        case EIO: return "Input/output error";
        default: return std::strerror(err);
    }
}

void plat_fix_std_streams() {
    for (int fd = 0; fd <= 2; fd++) {
        HANDLE h = handle_of(fd);
        if (h != INVALID_HANDLE_VALUE && h != reinterpret_cast<HANDLE>(-2) && h != nullptr) {
            _setmode(fd, _O_BINARY);
            continue;
        }
        HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
        if (nul == INVALID_HANDLE_VALUE) continue;
        int got = fd_of(nul);
        if (got < 0) continue;
        if (got != fd) {
            _dup2(got, fd);
            _close(got);
        }
        _setmode(fd, _O_BINARY);
        SetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE,
                     handle_of(fd));
    }
}

// --- Files

int plat_open_read(const std::string& path, bool no_links, int* fd) {
    *fd = -1;
    std::wstring w = wpath(path);
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) return err_not_regular;
        if (no_links && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return err_symlink;
    }
    DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | (no_links ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return open_error();
    return adopt_regular(h, false, path, fd);
}

int plat_open_append(const std::string& path, int* fd, int64_t* size) {
    *fd = -1;
    std::wstring w = wpath(path);
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return err_not_regular;
    // Writing, not appending only: a failed write is cut back to its last
    // whole line. Each write seeks to the end first.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return open_error();
    int err = adopt_regular(h, true, std::string(), fd);
    if (err) return err;
    *size = plat_file_size(*fd);
    if (*size < 0) {
        err = last_error();
        plat_close(*fd);
        *fd = -1;
    }
    return err;
}

int plat_create_new(const std::string& path, int* fd) {
    *fd = -1;
    std::wstring w = wpath(path);
    // A stale name that cannot be removed (a directory, say) is reported by
    // the exclusive create below; a stale file another program holds, as held.
    if (!DeleteFileW(w.c_str()) && GetLastError() == ERROR_SHARING_VIOLATION) return err_held;
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC,
                           FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return open_error();
    *fd = fd_of(h);
    return *fd < 0 ? EMFILE : 0;
}

int64_t plat_read(int fd, void* buf, size_t n) {
    DWORD got = 0;
    DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    if (!ReadFile(handle_of(fd), buf, want, &got, nullptr)) {
        DWORD e = GetLastError();
        if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return 0;
        return -static_cast<int64_t>(win_errno(e, false));
    }
    return got;
}

namespace {

// A console takes UTF-16; the bytes written to it are UTF-8, and a
// character may be split between two writes.
std::string console_carry;

bool is_console(HANDLE h) {
    DWORD mode;
    return GetConsoleMode(h, &mode) != 0;
}

int write_console(HANDLE h, const char* p, size_t n) {
    std::string text = console_carry + std::string(p, n);
    console_carry.clear();
    size_t whole = text.size();
    // Keep back an unfinished UTF-8 sequence at the end.
    size_t i = text.size();
    size_t back = 0;
    while (i > 0 && back < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) i--, back++;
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
        if (!WriteConsoleW(h, w.data() + done, static_cast<DWORD>(w.size() - done), &wrote, nullptr))
            return last_error();
        done += wrote;
    }
    return 0;
}

}  // namespace

int plat_write_all(int fd, const void* buf, size_t n, size_t* done) {
    const char* p = static_cast<const char*>(buf);
    *done = 0;
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return EBADF;
    if (is_console(h)) {
        int err = write_console(h, p, n);
        if (!err) *done = n;
        return err;
    }
    fd_note* note = note_of(fd);
    if (note && note->append) {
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

int plat_sync(int fd) { return FlushFileBuffers(handle_of(fd)) ? 0 : last_error(); }

int plat_close(int fd) {
    drop_note(fd);
    return _close(fd) != 0 ? EIO : 0;
}

int plat_truncate(int fd, int64_t size) {
    HANDLE h = handle_of(fd);
    LARGE_INTEGER at;
    at.QuadPart = size;
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return last_error();
    return 0;
}

int64_t plat_file_size(int fd) {
    LARGE_INTEGER len;
    return GetFileSizeEx(handle_of(fd), &len) ? len.QuadPart : -1;
}

int plat_identity(int fd, file_identity* id) { return identity_of(handle_of(fd), id); }

int plat_path_identity(const std::string& path, file_identity* id) {
    HANDLE h = CreateFileW(wpath(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return open_error();
    int err = identity_of(h, id);
    CloseHandle(h);
    return err;
}

bool plat_exists(const std::string& path) {
    return GetFileAttributesW(wpath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int plat_check_writable(int fd, const std::string&) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_of(fd), &info)) return last_error();
    // The read-only attribute is the sysop's word, as on DOS.
    return (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? EACCES : 0;
}

// --- Names and directories

std::string plat_host_name(const std::string& dos_bytes) {
    if (dos_bytes.empty()) return dos_bytes;
    int n = MultiByteToWideChar(437, 0, dos_bytes.data(), static_cast<int>(dos_bytes.size()), nullptr, 0);
    if (n <= 0) return dos_bytes;
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(437, 0, dos_bytes.data(), static_cast<int>(dos_bytes.size()), &w[0], n);
    return narrow(w);
}

std::string plat_env_path(const char* name) {
    std::wstring wname = wide(name);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::string();
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), &value[0], n);
    return narrow(value.data(), n);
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
    if (drive && slash == 2) d.resize(3);  // up to "X:/"
    else if (slash == 0) d = "/";
    else d.resize(slash);
    return true;
}

std::string plat_drive_fallback(char drive) { return std::string(1, drive) + ":/"; }

// --- The swap
//
// Windows itself refuses to rename or remove a directory while a file in
// it is open, and the run holds USER.LST open from its open to the swap;
// the directory's own handle, which shares neither renaming nor removal,
// keeps it in place for the moments between as well. So the path stays
// the directory's, and the names are taken by path.

namespace {

int plat_link(const std::string& from, const std::string& to) {
    return CreateHardLinkW(wpath(to).c_str(), wpath(from).c_str(), nullptr) ? 0 : last_error();
}

int plat_replace(const std::string& from, const std::string& to) {
    // Not ReplaceFileW: some of its failures leave the replaced file gone.
    return MoveFileExW(wpath(from).c_str(), wpath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : last_error();
}

std::string in_dir(const held_dir& dir, const std::string& name) {
    if (dir.path.empty()) return name;
    char last = dir.path.back();
    return last == '/' || last == '\\' || last == ':' ? dir.path + name : dir.path + "/" + name;
}

// The volume and file index of a handle: a directory's identity.
bool same_object(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

HANDLE open_dir(const std::string& path, DWORD share) {
    return CreateFileW(wpath(path).c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

int plat_hold_dir(const std::string& dir, held_dir* held) {
    HANDLE h = open_dir(dir, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return ENOTDIR;
    }
    held->fd = fd_of(h);
    if (held->fd < 0) return EMFILE;
    held->path = dir;
    return 0;
}

void plat_release_dir(held_dir* held) {
    if (held->fd >= 0) _close(held->fd);
    held->fd = -1;
}

bool plat_dir_still_named(const held_dir& dir) {
    HANDLE h = open_dir(dir.path, share_all);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool same = same_object(h, handle_of(dir.fd));
    CloseHandle(h);
    return same;
}

int plat_open_read_in(const held_dir& dir, const std::string& name, int* fd) {
    return plat_open_read(in_dir(dir, name), true, fd);
}

int plat_create_in(const held_dir& dir, const std::string& name, int* fd) {
    return plat_create_new(in_dir(dir, name), fd);
}

int plat_link_in(const held_dir& dir, const std::string& from, const std::string& to) {
    return plat_link(in_dir(dir, from), in_dir(dir, to));
}

int plat_replace_in(const held_dir& dir, const std::string& from, const std::string& to) {
    return plat_replace(in_dir(dir, from), in_dir(dir, to));
}

int plat_remove_in(const held_dir& dir, const std::string& name) { return plat_remove(in_dir(dir, name)); }

int plat_name_identity(const held_dir& dir, const std::string& name, file_identity* id) {
    return plat_path_identity(in_dir(dir, name), id);
}

int plat_entry_facts(const held_dir& dir, const std::string& name, const std::string&, entry_facts* facts) {
    *facts = entry_facts();
    std::string path = in_dir(dir, name);
    DWORD attrs = GetFileAttributesW(wpath(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        int err = last_error();
        return err == ENOENT ? 0 : err;
    }
    facts->exists = true;
    facts->regular = !(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
    // Files here carry no owner a run could be told apart by: whoever may
    // write the data directory may run us.
    facts->trusted_owner = true;
    return facts->regular ? plat_path_identity(path, &facts->id) : 0;
}

int plat_remove(const std::string& path) {
    if (DeleteFileW(wpath(path).c_str())) return 0;
    DWORD e = GetLastError();
    // Nor is a name that cannot exist: a stale file under it is nothing to
    // remove, and the user file's open says what is wrong with the name.
    int err = win_errno(e, false);
    return err == ENOENT ? 0 : err;
}

// The renames are written through; there is no directory to sync apart.
int plat_sync_dir(const held_dir&) { return 0; }

bool plat_no_hard_links(int err) { return err == ENOSYS || err == EXDEV || err == EMLINK; }

bool plat_open_file_blocks_replace() { return true; }

// --- Company

lock_outcome plat_lock_run(const std::string& data_dir, const std::string& status_file, held_dir* held,
                           int* err) {
    if ((*err = plat_hold_dir(data_dir, held))) return *err == ENOENT || *err == ENOTDIR ? lock_no_dir : lock_unsupported;
    HANDLE h = CreateFileW(wpath(status_file).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *err = open_error();
        return *err == ENOENT ? lock_no_dir : lock_unsupported;
    }
    // Windows' locks are mandatory: one byte far past any end the file
    // will ever have, so that the BBS's own reads and writes never meet it.
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    at.Offset = 0;
    at.OffsetHigh = 0x7FFFFFF0;
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return lock_taken;  // the handle stays open: the lock goes with the process
    DWORD e = GetLastError();
    CloseHandle(h);
    *err = win_errno(e, false);
    if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) return lock_unsupported;
    plat_release_dir(held);
    return lock_busy;
}

namespace {

// The Restart Manager's calls, looked up when needed: it names the
// programs that hold a file, where the system can tell.
struct rm_unique_process {
    DWORD pid;
    FILETIME start;
};
struct rm_process_info {
    rm_unique_process process;
    WCHAR app_name[256];
    WCHAR service_name[64];
    int app_type;
    ULONG app_status;
    DWORD session;
    BOOL restartable;
};
using rm_start_fn = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using rm_register_fn = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, void*, UINT, LPCWSTR*);
using rm_get_list_fn = DWORD(WINAPI*)(DWORD, UINT*, UINT*, rm_process_info*, DWORD*);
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
    return LoadLibraryExW(full.c_str(), nullptr, dll_search_restricted ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH);
}

std::string holder_of(const std::string& path) {
    HMODULE rm = load_restart_manager();
    if (!rm) return std::string();
    auto start = proc<rm_start_fn>(rm, "RmStartSession");
    auto reg = proc<rm_register_fn>(rm, "RmRegisterResources");
    auto list = proc<rm_get_list_fn>(rm, "RmGetList");
    auto end = proc<rm_end_fn>(rm, "RmEndSession");
    std::string name;
    DWORD session = 0;
    WCHAR key[64] = {0};
    if (start && reg && list && end && start(&session, 0, key) == ERROR_SUCCESS) {
        std::wstring w = wpath(path);
        LPCWSTR files[1] = {w.c_str()};
        rm_process_info info[4];
        UINT needed = 0, count = 4;
        DWORD reasons = 0;
        if (reg(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
            list(session, &needed, &count, info, &reasons) == ERROR_SUCCESS) {
            for (UINT i = 0; i < count && i < 4; i++) {
                if (info[i].process.pid == GetCurrentProcessId()) continue;
                name = narrow(info[i].app_name, wcsnlen(info[i].app_name, 256)) + " (pid " +
                       std::to_string(info[i].process.pid) + ")";
                break;
            }
        }
        end(session);
    }
    FreeLibrary(rm);
    return name;
}

std::string holder_name(const std::string& path) {
    std::string name = holder_of(path);
    return name.empty() ? "another program" : name;
}

}  // namespace

writer_outcome plat_find_writer(int fd, writer_info* found) {
    fd_note* note = note_of(fd);
    if (!note || note->path.empty()) return writer_none;
    // Asking for deletion as the swap will, sharing what the BBS may have.
    HANDLE h = CreateFileW(wpath(note->path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return writer_none;
    }
    DWORD e = GetLastError();
    // A file gone from under its name is for the check of a changed file
    // to tell. Any other refusal leaves the question open, and the swap
    // would meet the same refusal: the check fails closed.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return writer_none;
    if (e != ERROR_SHARING_VIOLATION) {
        found->err = win_errno(e, false);
        return writer_check_failed;
    }
    found->pid = 0;
    found->command = holder_name(note->path);
    return writer_found;
}

bool plat_find_holder(const std::string& path, std::string* command) {
    HANDLE h = CreateFileW(wpath(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
    *command = holder_name(path);
    return true;
}

namespace {

// Hidden and system, which the BBS's own tools and the sysop may have set
// to keep USER.LST out of sight and out of reach, go to the new file. The
// archive bit is set whatever the old file had: the new one is changed
// content, which a backup that goes by the bit must not pass over.
// Read-only never gets this far: such a user file is refused before the pass.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

int copy_attributes(HANDLE from, HANDLE to) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(from, &info)) return last_error();
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(to, FileBasicInfo, &basic, sizeof basic)) return last_error();
    DWORD attrs = (basic.FileAttributes & ~kept_attributes & ~FILE_ATTRIBUTE_NORMAL) |
                  (info.dwFileAttributes & kept_attributes) | FILE_ATTRIBUTE_ARCHIVE;
    if (attrs == basic.FileAttributes) return 0;
    // Times of 0 are left as they are.
    std::memset(&basic, 0, sizeof basic);
    basic.FileAttributes = attrs;
    return SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic) ? 0 : last_error();
}

}  // namespace

int plat_copy_access(int from_fd, int to_fd) {
    if (int err = copy_attributes(handle_of(from_fd), handle_of(to_fd))) return err;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(handle_of(from_fd), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return 0;  // nothing to be read: the new file keeps what it inherits
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    DWORD result = ERROR_SUCCESS;
    if (dacl && (control & SE_DACL_PROTECTED)) {
        result = SetSecurityInfo(handle_of(to_fd), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, dacl, nullptr);
    } else if (dacl) {
        // Only the entries set on the file itself; the inherited ones come
        // to the new file from the directory as they came to the old.
        ACL_SIZE_INFORMATION size;
        std::memset(&size, 0, sizeof size);
        GetAclInformation(dacl, &size, sizeof size, AclSizeInformation);
        std::vector<unsigned char> buf(size.AclBytesInUse + sizeof(ACL));
        PACL own = reinterpret_cast<PACL>(buf.data());
        InitializeAcl(own, static_cast<DWORD>(buf.size()), ACL_REVISION);
        bool any = false;
        for (DWORD i = 0; i < size.AceCount; i++) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace)) continue;
            ACE_HEADER* head = static_cast<ACE_HEADER*>(ace);
            if (head->AceFlags & INHERITED_ACE) continue;
            if (AddAce(own, ACL_REVISION, MAXDWORD, ace, head->AceSize)) any = true;
        }
        if (any)
            result = SetSecurityInfo(handle_of(to_fd), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, own, nullptr);
    }
    LocalFree(sd);
    return result == ERROR_SUCCESS ? 0 : win_errno(result, false);
}

bool plat_owner_keeps_access(int, int, int* owner) {
    *owner = 0;
    return true;  // no owner bits: the entries above carry over whole
}

// --- Breaks
//
// A console control handler runs on a thread of its own; it only notes the
// stop, which the run polls as it does a signal on POSIX.

namespace {

constexpr int stop_ctrl_c = 2;       // the numbers POSIX gives SIGINT,
constexpr int stop_close = 1;        // SIGHUP
constexpr int stop_ctrl_break = 21;  // and the C runtime SIGBREAK
constexpr int stop_logoff = 101;     // and two of our own
constexpr int stop_shutdown = 102;

volatile LONG stop_signal = 0;
int last_words_fd = -1;
const char* last_words = nullptr;
size_t last_words_len = 0;

// The exit code Windows gives a process that ^C ended.
constexpr UINT exit_by_break = 0xC000013A;

BOOL WINAPI on_break(DWORD event) {
    int sig = event == CTRL_C_EVENT          ? stop_ctrl_c
              : event == CTRL_BREAK_EVENT    ? stop_ctrl_break
              : event == CTRL_LOGOFF_EVENT   ? stop_logoff
              : event == CTRL_SHUTDOWN_EVENT ? stop_shutdown
                                             : stop_close;
    if (InterlockedCompareExchange(&stop_signal, sig, 0) != 0) {
        if (last_words_fd >= 0) {
            size_t done = 0;
            plat_write_all(last_words_fd, last_words, last_words_len, &done);
        }
        ExitProcess(exit_by_break);
    }
    // Closing the window, a logoff or a shutdown ends the process once the
    // handler returns: hold it while the run stops in order, which ends the
    // process itself.
    if (sig != stop_ctrl_c && sig != stop_ctrl_break) Sleep(4500);
    return TRUE;
}

}  // namespace

void plat_catch_stops() { SetConsoleCtrlHandler(on_break, TRUE); }

int plat_stop_signal() { return static_cast<int>(stop_signal); }

const char* plat_signal_name(int sig) {
    switch (sig) {
        case stop_ctrl_c: return "Ctrl+C";
        case stop_ctrl_break: return "Ctrl+Break";
        case stop_close: return "the console closing";
        case stop_logoff: return "a logoff";
        case stop_shutdown: return "a shutdown";
        default: return "a break";
    }
}

void plat_set_last_words(int fd, const char* bytes) {
    last_words = bytes;
    last_words_len = std::strlen(bytes);
    last_words_fd = fd;
}

void plat_end_by_signal(int) { ExitProcess(exit_by_break); }

// --- The console

namespace {

HANDLE console_out = INVALID_HANDLE_VALUE;
DWORD console_mode_was = 0;

void give_console_back() {
    if (console_out != INVALID_HANDLE_VALUE) SetConsoleMode(console_out, console_mode_was);
}

}  // namespace

int plat_open_terminal() {
    HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    DWORD mode = 0;
    // Colours and cursor movement as on a VT100; a line feed that only
    // goes down, as the POSIX form's IND does.
    if (!GetConsoleMode(h, &mode) ||
        !SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                               DISABLE_NEWLINE_AUTO_RETURN)) {
        CloseHandle(h);
        return -1;  // no console, or one too old for these: plain text
    }
    console_out = h;
    console_mode_was = mode;
    std::atexit(give_console_back);
    return fd_of(h);
}

bool plat_same_terminal(int fd, int) { return is_console(handle_of(fd)); }

// The console is written in UTF-16, which shows every glyph.
bool plat_locale_utf8() { return true; }

const char* plat_line_down() { return "\n"; }

// --- What a failure's hint line names

bool plat_running_account(std::string*, int*) { return false; }

bool plat_read_only(const std::string& path) {
    DWORD attributes = GetFileAttributesW(wpath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}
