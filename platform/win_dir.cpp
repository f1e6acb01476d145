// Windows: the data directory held for the run, the swap's names in it, and
// the lock of one run at a time.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/plat_test.h"
#include "platform/platform.h"
#include "platform/windows_detail.h"

using namespace win_detail;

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

std::vector<std::string> read_only_cleared;

bool is_directory(DWORD attrs) {
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The DOS read-only mark of a regular file, taken off just before the file
// is removed or replaced, as Linux removes and replaces a file without
// write bits; put back where the call fails after all. *attrs is what the
// name had (INVALID_FILE_ATTRIBUTES for nothing there).
bool clear_read_only(const std::wstring& w, DWORD* attrs) {
    *attrs = GetFileAttributesW(w.c_str());
    if (*attrs == INVALID_FILE_ATTRIBUTES || !(*attrs & FILE_ATTRIBUTE_READONLY) ||
        (*attrs & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return SetFileAttributesW(w.c_str(), *attrs & ~FILE_ATTRIBUTE_READONLY) != 0;
}

// A refusal that outlasted its second, as the reason line tells it: a
// directory in the name's place is one (as on Linux), a program that still
// holds one of the names is named.
int refusal(DWORD code, DWORD attrs, const std::string& a, const std::string& b) {
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
        (code == ERROR_ACCESS_DENIED || code == ERROR_ALREADY_EXISTS))
        return EISDIR;
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) {
        std::string holder;
        for (const std::string* path : {&a, &b}) {
            if (path->empty() || !win_find_holder(*path, &holder)) continue;
            last_holder = holder;
            last_held_path = *path;
            return err_in_use;
        }
    }
    return win_errno(code, false);
}

int plat_replace(const std::string& from, const std::string& to) {
    std::wstring wfrom = wpath(from), wto = wpath(to);
    // MoveFileExW refuses to replace a read-only file (wine lets it).
    DWORD attrs = 0;
    bool cleared = clear_read_only(wto, &attrs);
    if (is_directory(attrs)) return EISDIR;  // nothing to wait for
    // Not ReplaceFileW: some of its failures leave the replaced file gone.
    DWORD e = retry_transient(
        [&]() -> DWORD {
            return MoveFileExW(wfrom.c_str(), wto.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                       ? 0
                       : GetLastError();
        },
        true);
    if (!e) {
        if (cleared) read_only_cleared.push_back(to.substr(to.find_last_of("/\\") + 1));
        return 0;
    }
    if (cleared) SetFileAttributesW(wto.c_str(), attrs);
    return refusal(e, attrs, from, to);
}

// Never "Y:" + name: that is whatever Y's current directory is.
std::string in_dir(const held_dir& dir, const std::string& name) {
    if (dir.path.empty()) return name;
    char last = dir.path.back();
    return last == '/' || last == '\\' ? dir.path + name : dir.path + "/" + name;
}

// The volume and file index of a handle: a directory's identity.
bool same_object(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

HANDLE open_dir(const std::string& path, DWORD share) {
    return CreateFileW(wpath(path).c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The data directory is held with the right to delete it, sharing every
// other use but that: the BBS goes on making and opening files in it, and
// another run's same open meets a sharing violation, however its main
// directory named the data directory. Only a directory that is a current
// directory (ours, where the data path is the main directory) cannot be
// held so; it is held sharing all, and the status file's lock keeps two
// runs apart there.
HANDLE hold_data_dir(const std::string& dir) {
    HANDLE h = CreateFileW(wpath(dir).c_str(), FILE_READ_ATTRIBUTES | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) return h;
    HANDLE shared = open_dir(dir, share_all), here = open_dir("", share_all);
    bool ours =
        shared != INVALID_HANDLE_VALUE && here != INVALID_HANDLE_VALUE && same_object(shared, here);
    if (here != INVALID_HANDLE_VALUE) CloseHandle(here);
    if (ours) return shared;
    if (shared != INVALID_HANDLE_VALUE) CloseHandle(shared);
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

int plat_hold_dir(const std::string& dir, held_dir* held) {
    HANDLE h = hold_data_dir(dir);
    if (h == INVALID_HANDLE_VALUE) return open_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return ENOTDIR;
    }
    held->file = wrap(h);
    held->path = dir;
    return 0;
}

bool plat_dir_still_named(const held_dir& dir) {
    HANDLE h = open_dir(dir.path, share_all);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool same = same_object(h, dir.file->h);
    CloseHandle(h);
    return same;
}

int plat_open_read_in(const held_dir& dir, const std::string& name, plat_file** f) {
    return plat_open_read(in_dir(dir, name), true, f);
}

int plat_create_in(const held_dir& dir, const std::string& name, plat_file** f, plat_file* like) {
    return win_create_new(in_dir(dir, name), f, like);
}

int plat_link_in(const held_dir& dir, const std::string& from, const std::string& to) {
    return plat_link(in_dir(dir, from), in_dir(dir, to));
}

int plat_replace_in(const held_dir& dir, const std::string& from, const std::string& to) {
    return plat_replace(in_dir(dir, from), in_dir(dir, to));
}

// Windows cannot replace a file that any handle holds open, ours included:
// ours goes first. Another program's refuses the rename; it is named before
// the rename is tried, and again where the rename is refused.
int plat_replace_open(const held_dir& dir, const std::string& from, const std::string& to,
                      plat_file** to_file, std::string* holder) {
    plat_close(*to_file);
    *to_file = nullptr;
    std::string path = in_dir(dir, to);
    // A reader that only passes (a scanner) is given its second; one that
    // stays is named once.
    if (retry_transient([&]() -> DWORD { return file_held(path) ? ERROR_SHARING_VIOLATION : 0; },
                        false) &&
        win_find_holder(path, holder))
        return err_held;
    int err = plat_replace(in_dir(dir, from), path);
    if (err == err_in_use && last_held_path == path) {
        *holder = last_holder;
        return err_held;
    }
    return err;
}

int plat_remove_in(const held_dir& dir, const std::string& name) {
    return plat_remove(in_dir(dir, name));
}

int plat_name_identity(const held_dir& dir, const std::string& name, file_identity* id) {
    return win_path_identity(in_dir(dir, name), id);
}

int plat_entry_facts(const held_dir& dir, const std::string& name, const std::string&,
                     entry_facts* facts) {
    *facts = entry_facts();
    std::string path = in_dir(dir, name);
    // A device is judged by its name alone: its attributes and identity
    // would be read by opening it.
    if (device_name(path)) return err_not_regular;
    std::wstring w = wpath(path);
    DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        int err = last_error();
        return err == ENOENT ? 0 : err;
    }
    facts->exists = true;
    // Only a name surrogate is a link; a placeholder's or deduplication's
    // reparse point is the file's own.
    DWORD tag = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? reparse_tag(w) : 0;
    int judged = judge_before_open(attrs & ~FILE_ATTRIBUTE_DIRECTORY, tag, true);
    facts->link = judged == err_symlink && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
    facts->regular =
        !(attrs & FILE_ATTRIBUTE_DIRECTORY) && judged != err_not_regular && judged != err_symlink;
    // Files here carry no owner a run could be told apart by: whoever may
    // write the data directory may run us.
    facts->trusted_owner = true;
    return facts->regular ? win_path_identity(path, &facts->id) : 0;
}

int plat_remove(const std::string& path) {
    if (device_name(path)) return err_not_regular;
    std::wstring w = wpath(path);
    DWORD attrs = 0;
    bool cleared = clear_read_only(w, &attrs);
    if (is_directory(attrs)) return EISDIR;
    DWORD e = retry_transient(
        [&]() -> DWORD { return DeleteFileW(w.c_str()) ? 0 : GetLastError(); }, true);
    if (!e) return 0;
    if (cleared) SetFileAttributesW(w.c_str(), attrs);
    // Nor is a name that cannot exist: a stale file under it is nothing to
    // remove, and the user file's open says what is wrong with the name.
    int err = refusal(e, attrs, path, std::string());
    return err == ENOENT ? 0 : err;
}

std::vector<std::string> plat_read_only_cleared() {
    std::vector<std::string> names;
    names.swap(read_only_cleared);
    return names;
}

// The renames are written through, which makes the file's own move
// durable; the directory's entries are flushed apart where the file system
// allows it (NTFS, with write access to the directory). One that does not
// is no failure.
int plat_sync_dir(const held_dir& dir) {
    HANDLE h = CreateFileW(wpath(dir.path).c_str(), GENERIC_WRITE, share_all, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    bool same = same_object(h, dir.file->h);
    DWORD e = same && !FlushFileBuffers(h) ? GetLastError() : 0;
    CloseHandle(h);
    if (e == ERROR_ACCESS_DENIED || e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED ||
        e == ERROR_INVALID_PARAMETER)
        return 0;
    return e ? win_errno(e, false) : 0;
}

bool plat_no_hard_links(int err) {
    return err == ENOSYS || err == EXDEV || err == EMLINK;
}

// --- Company

const char lock_file_name[] = "ROSTRIM.LCK";

// Windows does not say who holds a byte-range lock: *holder stays unknown.
// The status file's lock is taken whatever the run's rights in the data
// folder, so no lock file is needed besides it.
lock_outcome plat_lock_run(const std::string& data_dir, const std::string& status_file,
                           held_dir* held, int* err, lock_holder*, bool) {
    if ((*err = plat_hold_dir(data_dir, held))) {
        if (*err == err_held) return lock_busy;  // another run's same hold
        return *err == ENOENT || *err == ENOTDIR ? lock_no_dir : lock_unsupported;
    }
    HANDLE h = CreateFileW(wpath(status_file).c_str(), GENERIC_READ, share_all, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

// The status file is held open from the lock on and cannot be removed.
bool plat_lock_still_named(const held_dir&) {
    return true;
}

int plat_hold_served_dir(const std::string& dir, held_dir* held) {
    HANDLE h = open_dir(dir, share_all);
    if (h == INVALID_HANDLE_VALUE) return open_error();
    held->file = wrap(h);
    held->path = dir;
    return 0;
}
