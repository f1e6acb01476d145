// Windows, where the BBS's emulator runs beside us on the same files.
//
// Files are opened with CreateFileW, in binary, sharing read, write and
// delete, so that the BBS and its nodes can go on opening the user file
// while a pass reads it; above the platform unit they are plat_files, which
// keep beside the handle what Windows needs of them: the path, for asking
// who else holds the file, and whether every write goes to the end.
// Windows cannot replace a file that any handle holds open, our own
// included, and has no /proc: whether another program holds the user file
// is asked by opening it (win_holders.cpp).
//
// Every path is made full before Windows sees it, and a long one is given
// in the \\?\ form, which the manifest's longPathAware lets past MAX_PATH.
// DLLs come from the system folder only: the BBS's directories are the
// emulator's drives, which any DOS program in it can write.
//
// This file: Windows' errors and text, and the files themselves.
#include <windows.h>
#include <winioctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/plat_test.h"
#include "platform/platform.h"
#include "platform/windows_detail.h"

using namespace win_detail;

namespace win_detail {

std::string last_holder, last_held_path;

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

std::string narrow(const std::wstring& w) {
    return narrow(w.data(), w.size());
}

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

int last_error() {
    return win_errno(GetLastError(), false);
}

// The error of a CreateFileW, where a sharing violation names a holder.
int open_error() {
    return win_errno(GetLastError(), true);
}

// --- Files

plat_file* wrap(HANDLE h, bool append, const std::string& path) {
    plat_file* f = new plat_file;
    f->h = h;
    f->append = append;
    f->path = path;
    return f;
}

// Windows counts time in 100 ns steps from 1601.
int64_t ns_since_1970(int64_t ticks) {
    return (ticks - 116444736000000000LL) * 100;
}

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

}  // namespace win_detail

// Windows reads a device name in the last part of a path only, up to its
// first dot or colon, with spaces before that ignored; COM and LPT go up to
// 9, and their superscript digits too.
bool win_detail::device_name(const std::string& path) {
    if (path.compare(0, 4, "\\\\.\\") == 0 || path.compare(0, 4, "//./") == 0) return true;
    size_t slash = path.find_last_of("/\\");
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (base.size() >= 2 && base[1] == ':' && slash == std::string::npos)
        base = base.substr(2);  // "X:CON"
    base = base.substr(0, base.find_first_of(".:"));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    std::string up;
    for (char c : base) up += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL" || up == "CONIN$" ||
        up == "CONOUT$")
        return true;
    if (up.compare(0, 3, "COM") != 0 && up.compare(0, 3, "LPT") != 0) return false;
    std::string n = up.substr(3);
    return (n.size() == 1 && n[0] >= '1' && n[0] <= '9') || n == "\xC2\xB9" || n == "\xC2\xB2" ||
           n == "\xC2\xB3";
}

namespace {

// Only a file on a disk: not a directory, a device (CON, NUL, COM1), a pipe.
int keep_if_regular(HANDLE h) {
    if (GetFileType(h) != FILE_TYPE_DISK) return err_not_regular;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return last_error();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return err_not_regular;
    return 0;
}

#ifndef FILE_ATTRIBUTE_RECALL_ON_OPEN
#define FILE_ATTRIBUTE_RECALL_ON_OPEN 0x00040000
#endif
#ifndef FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
#define FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS 0x00400000
#endif
constexpr DWORD not_here =
    FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_RECALL_ON_OPEN | FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS;

}  // namespace

DWORD win_detail::reparse_tag(const std::wstring& w) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(w.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    FindClose(h);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found.dwReserved0 : 0;
}

namespace {

// An open handle's own reparse tag, where it has one: 0 where not, or
// where the system cannot tell.
DWORD handle_tag(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO info;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return 0;
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.ReparseTag : 0;
}

// A handle just opened, kept if it is a regular file.
int adopt_regular(HANDLE h, bool append, const std::string& path, plat_file** f) {
    int err = keep_if_regular(h);
    if (err) {
        CloseHandle(h);
        return err;
    }
    *f = wrap(h, append, path);
    return 0;
}

}  // namespace

int win_detail::judge_before_open(DWORD attrs, DWORD tag, bool no_links) {
    if (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return err_not_regular;
    if (no_links && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag))
        return err_symlink;
    if (attrs & not_here) return err_not_local;
    return 0;
}

// Windows' error codes as the Linux build reads the same failures, so that
// a sysop meets one set of reasons. A name Windows cannot hold is a name
// that is not there, as on Linux, never a disk fault.
int win_errno(unsigned long code, bool at_open) {
    switch (code) {
        case ERROR_SUCCESS:
            return EIO;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
            return at_open ? err_held : EBUSY;
        case ERROR_USER_MAPPED_FILE:
            return EBUSY;
        case ERROR_LOCK_VIOLATION:
            return err_locked;
        case ERROR_NOT_READY:
            return err_no_medium;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;  // past what the file system holds (FAT's 4 GiB)
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_TOO_MANY_LINKS:
            return EMLINK;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_CALL_NOT_IMPLEMENTED:
            return ENOSYS;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            return ENAMETOOLONG;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        default:
            return EIO;
    }
}

std::wstring win_long_form(const std::wstring& full) {
    if (full.size() + 1 < MAX_PATH) return full;
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return full;
}

const char* plat_system_error_text(int err) {
    switch (err) {
        case err_in_use: {
            static std::string text;
            text = "Open in " + (last_holder.empty() ? plat_holder_text(0, "") : last_holder);
            return text.c_str();
        }
        case err_locked:
            return "Locked by another program";
        case err_no_medium:
            return "No medium found";
        case err_not_local:
            return "Not present on this computer (a cloud placeholder)";
        case ELOOP:
            return "Too many levels of symbolic links";
        // The C runtime's texts differ from the POSIX ones sysops see
        // elsewhere; these are the same on both.
        case ENOENT:
            return "No such file or directory";
        case EACCES:
            return "Permission denied";
        case EBUSY:
            return "Device or resource busy";
        case ENOSPC:
            return "No space left on device";
        case EEXIST:
            return "File exists";
        case EROFS:
            return "Read-only file system";
        case EXDEV:
            return "Invalid cross-device link";
        case EMLINK:
            return "Too many links";
        case ENOSYS:
            return "Function not implemented";
        case ENOTDIR:
            return "Not a directory";
        case EISDIR:
            return "Is a directory";
        case ENAMETOOLONG:
            return "File name too long";
        case ENOMEM:
            return "Cannot allocate memory";
        case EBADF:
            return "Bad file descriptor";
        case EFBIG:
            return "File too large";
        case EIO:
            return "Input/output error";
        default:
            return std::strerror(err);
    }
}

// --- Files

int plat_open_read(const std::string& path, bool no_links, plat_file** f, std::string* holder) {
    *f = nullptr;
    // A device is never opened: COM1's open alone can hang, or reset a modem.
    if (device_name(path)) return err_not_regular;
    std::wstring w = wpath(path);
    DWORD attrs = GetFileAttributesW(w.c_str());
    DWORD tag = 0;
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) tag = reparse_tag(w);
        if (int err = judge_before_open(attrs, tag, no_links)) return err;
    }
    // A reparse point that is the file's own (deduplicated, compressed,
    // synced) is read through the system's filter, which gives its data;
    // opened as itself it would read as its raw stream. Any other name is
    // opened as itself where links are refused, and its handle asked again.
    bool own_reparse = (attrs != INVALID_FILE_ATTRIBUTES) && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
    DWORD flags =
        FILE_FLAG_SEQUENTIAL_SCAN | (no_links && !own_reparse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h =
        CreateFileW(w.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        int err = open_error();
        if (err == err_held && holder && !win_find_holder(path, holder)) holder->clear();
        return err;
    }
    if (no_links) {
        // A link put under the name since its attributes were read.
        bool moved = IsReparseTagNameSurrogate(handle_tag(h)) != 0;
        if (own_reparse && !moved) {
            file_identity opened, named;
            moved = identity_of(h, &opened) != 0 || win_path_identity(path, &named) != 0 ||
                    !same_file(opened, named);
        }
        if (moved) {
            CloseHandle(h);
            return err_symlink;
        }
    }
    return adopt_regular(h, false, path, f);
}

int plat_open_append(const std::string& path, const std::string&, plat_file** f, int64_t* size) {
    *f = nullptr;
    if (device_name(path)) return err_not_regular;
    std::wstring w = wpath(path);
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return err_not_regular;
    // Writing, not appending only: a failed write is cut back to its last
    // whole line. Each write seeks to the end first.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return open_error();
    int err = adopt_regular(h, true, std::string(), f);
    if (err) return err;
    *size = plat_file_size(*f);
    if (*size < 0) {
        err = last_error();
        plat_close(*f);
        *f = nullptr;
    }
    return err;
}

// Windows follows no link of another account here, and a name's hard links
// are the folder's owner's to make: the estimate is made as it always was.
int plat_create_report(const std::string& path, const std::string& like, plat_file** f) {
    int64_t size = 0;
    return plat_open_append(path, like, f, &size);
}

DWORD win_detail::created_attributes(DWORD like_attrs) {
    return (like_attrs & FILE_ATTRIBUTE_ENCRYPTED) ? FILE_ATTRIBUTE_ENCRYPTED
                                                   : FILE_ATTRIBUTE_NORMAL;
}

bool win_detail::compress_made(DWORD like_attrs, DWORD made_attrs) {
    return (like_attrs & FILE_ATTRIBUTE_COMPRESSED) && !(made_attrs & FILE_ATTRIBUTE_COMPRESSED) &&
           !(made_attrs & FILE_ATTRIBUTE_ENCRYPTED);
}

int win_create_new(const std::string& path, plat_file** f, plat_file* like) {
    *f = nullptr;
    if (device_name(path)) return err_not_regular;
    std::wstring w = wpath(path);
    // A stale name that cannot be removed (a directory, say) is reported by
    // the exclusive create below; a stale file another program holds, as held.
    int err = plat_remove(path);
    if (err == err_in_use) return err;
    // A directory in the name's place is there to stay: the create says so
    // at once, as Linux's does ("File exists").
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return EEXIST;
    BY_HANDLE_FILE_INFORMATION like_info;
    DWORD like_attrs =
        like && GetFileInformationByHandle(like->h, &like_info) ? like_info.dwFileAttributes : 0;
    HANDLE h = INVALID_HANDLE_VALUE;
    // A stale file a scanner still reads keeps its name until it lets go.
    // Reading the data too, which compressing it takes.
    DWORD e = retry_transient(
        [&]() -> DWORD {
            h = CreateFileW(
                w.c_str(),
                GENERIC_WRITE | FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC,
                FILE_SHARE_READ, nullptr, CREATE_NEW, created_attributes(like_attrs), nullptr);
            return h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        },
        true);
    if (e) return win_errno(e, true);
    BY_HANDLE_FILE_INFORMATION made;
    if (like_attrs && GetFileInformationByHandle(h, &made) &&
        compress_made(like_attrs, made.dwFileAttributes)) {
        // A file system without compression keeps the file as it is.
        USHORT format = COMPRESSION_FORMAT_DEFAULT;
        DWORD got = 0;
        DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &got,
                        nullptr);
    }
    *f = wrap(h);
    return 0;
}

int plat_create_new(const std::string& path, plat_file** f) {
    return win_create_new(path, f, nullptr);
}

int64_t plat_read(plat_file* f, void* buf, size_t n) {
    DWORD got = 0;
    DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    if (!ReadFile(handle_of(f), buf, want, &got, nullptr)) {
        DWORD e = GetLastError();
        if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return 0;
        return -static_cast<int64_t>(win_errno(e, false));
    }
    return got;
}

int plat_sync(plat_file* f) {
    return FlushFileBuffers(handle_of(f)) ? 0 : last_error();
}

int plat_close(plat_file* f) {
    if (!f) return 0;
    int err = CloseHandle(f->h) ? 0 : EIO;
    delete f;
    return err;
}

int plat_truncate(plat_file* f, int64_t size) {
    HANDLE h = handle_of(f);
    LARGE_INTEGER at;
    at.QuadPart = size;
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return last_error();
    return 0;
}

int plat_rewind(plat_file* f) {
    LARGE_INTEGER at;
    at.QuadPart = 0;
    return SetFilePointerEx(handle_of(f), at, nullptr, FILE_BEGIN) ? 0 : last_error();
}

int64_t plat_file_size(plat_file* f) {
    LARGE_INTEGER len;
    return GetFileSizeEx(handle_of(f), &len) ? len.QuadPart : -1;
}

int plat_identity(plat_file* f, file_identity* id) {
    return identity_of(handle_of(f), id);
}

int win_path_identity(const std::string& path, file_identity* id) {
    if (device_name(path)) return err_not_regular;
    HANDLE h =
        CreateFileW(wpath(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return open_error();
    int err = identity_of(h, id);
    CloseHandle(h);
    return err;
}

bool plat_exists(const std::string& path) {
    return GetFileAttributesW(wpath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int plat_check_writable(plat_file* f) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_of(f), &info)) return last_error();
    // The read-only attribute is the sysop's word, as on DOS.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return EACCES;
    if (f->path.empty()) return 0;
    // The swap replaces the file, which takes the right to delete it (its
    // own entries', or the folder's to delete what is in it): refused here,
    // before the pass, as "Permission denied". Whoever else holds it is for
    // the writer check to tell.
    HANDLE h = CreateFileW(wpath(f->path).c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return 0;
    }
    return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : 0;
}
