// What the Windows files of the platform unit share among themselves, and
// the parts that its own tests call directly: how Windows' error codes
// read, and the form a long path is given to Windows in.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/plat_common.h"
#include "platform/platform.h"

struct plat_file {
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD std_id = 0;     // standard output or error: the process's handle of it now
    bool append = false;  // the report: every write goes to the end
    std::string path;     // the user file, for asking who else holds it
};
// Reasons Windows gives that errno has no word for.
constexpr int err_locked = -101;     // another program's byte-range lock
constexpr int err_no_medium = -102;  // a drive with no disk in it
constexpr int err_in_use = -103;  // a remove or rename refused: win_detail::last_holder has it open
constexpr int err_not_local =
    -104;  // a cloud placeholder or offline file, which an open would fetch

// A Windows error code as the error number error_text reads: the one
// table of them. at_open: the code came from opening a file, where a
// sharing violation means another program holds it (err_held).
int win_errno(unsigned long code, bool at_open);

// Another program has the file at path open, whatever it shares with
// others: asked, with no handle of ours on it, by an open that shares
// nothing. *holder names it (plat_holder_text).
bool win_find_holder(const std::string& path, std::string* holder);

// plat_create_new for a file made like an open one (like), as
// plat_create_in makes it.
int win_create_new(const std::string& path, plat_file** f, plat_file* like);
// The file a name leads to now, without following a link.
int win_path_identity(const std::string& path, file_identity* id);

// A full path (as GetFullPathNameW gives it) as Windows takes it at any
// length: from MAX_PATH characters on, terminator included, in the form
// that starts \\?\ and is not held to MAX_PATH.
std::wstring win_long_form(const std::wstring& full);

// A folder's name as a drive variable gives it, as the root or folder it
// means: full, with '/' between its parts (win_paths.cpp).
std::string win_folder_name(std::wstring w);

namespace win_detail {

// The last part of a path names one of Windows' devices, which a name in any
// folder reaches (NUL., COM1:, CON, LPT1.TXT), or the path is in the device
// space (\\.\): judged by the name alone, never by opening it.
bool device_name(const std::string& path);

// What a name's attributes, read before any open, and its reparse tag (0
// where it has none) say of opening it: a directory or device is not a
// regular file; with no_links, a name surrogate (a symbolic link, a
// junction, a WSL link) is a link, while the other reparse points (a
// synced folder's placeholder, deduplication, compression) are the file's
// own; an offline file or a placeholder whose data is elsewhere is
// err_not_local, in every mode, since opening or reading it would fetch it.
int judge_before_open(DWORD attrs, DWORD tag, bool no_links);
// The reparse tag of a name (w as wpath gives it), read from its folder's
// entry, so that nothing opens it; 0 for a name that is no reparse point.
DWORD reparse_tag(const std::wstring& w);

// A refusal that a virus scanner, an indexer or a backup program reading a
// file for a moment causes: a sharing violation, or, on a file the run made
// itself, access denied (a name whose deletion waits for a reader to close
// it). Windows programs that replace files try again for a short while.
inline bool transient_refusal(DWORD code, bool made_by_run) {
    return code == ERROR_SHARING_VIOLATION || (made_by_run && code == ERROR_ACCESS_DENIED);
}
constexpr int transient_tries = 11;       // the first and ten more,
constexpr DWORD transient_wait_ms = 100;  // about a second in all

// Runs call (giving 0 or a Windows error code) until it succeeds or is
// refused otherwise than for a moment, or the second is over; waits with
// wait(ms) between tries. Gives call's last code.
template <typename Call, typename Wait>
DWORD retry_transient(Call call, bool made_by_run, Wait wait) {
    DWORD code = call();
    for (int i = 1; i < transient_tries && code && transient_refusal(code, made_by_run); i++) {
        wait(transient_wait_ms);
        code = call();
    }
    return code;
}
template <typename Call>
DWORD retry_transient(Call call, bool made_by_run) {
    return retry_transient(call, made_by_run, [](DWORD ms) { Sleep(ms); });
}

// Who a refused call of the swap met, and which of its names it held, for
// the reason line that tells it ("Open in NAME (pid N)"); set where a call
// gives err_in_use.
extern std::string last_holder, last_held_path;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The exit code Windows gives a process that ^C ended.
constexpr UINT exit_by_break = 0xC000013A;

std::wstring wide(const std::string& utf8);
std::string narrow(const wchar_t* w, size_t len);
std::string narrow(const std::wstring& w);
// A path as Windows takes it: full, in the long form where it must be;
// "" is the current directory.
std::wstring wpath(const std::string& path);
// The error of the call just failed; open_error's, of a CreateFileW, where
// a sharing violation names a holder (err_held).
int last_error();
int open_error();

template <typename F>
F proc(HMODULE m, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

inline HANDLE handle_of(const plat_file* f) {
    return f->std_id ? GetStdHandle(f->std_id) : f->h;
}
// A handle just opened, as the plat_file the seam hands out.
plat_file* wrap(HANDLE h, bool append = false, const std::string& path = std::string());
int identity_of(HANDLE h, file_identity* id);
bool is_console(HANDLE h);
// UTF-8 text as a Windows text file has it: in code_page, "?" for what the
// page lacks, every LF after a CR (*after_cr: the text before ended in one).
std::string windows_text(const std::string& utf8, unsigned code_page, bool* after_cr);

// The DLL search was kept to the system folder at the start (plat_start);
// false where Windows lacks the call for it.
extern bool dll_search_restricted;
// Another program has the file at path open: win_find_holder's question,
// without the Restart Manager's answer of who.
bool file_held(const std::string& path);

// The Restart Manager's list of the programs that hold a file (win_holders.cpp).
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
using rm_get_list_fn = DWORD(WINAPI*)(DWORD, UINT*, UINT*, rm_process_info*, DWORD*);
// RmGetList's whole answer, however many hold the file: false where it
// could not be read.
bool whole_list(rm_get_list_fn list, DWORD session, std::vector<rm_process_info>* info);

// What a refused open for deletion, as the swap's replace will need it,
// says of the swap (win_holders.cpp): a sharing violation is a holder; a
// name gone is for the check of a changed file; access denied is the
// replace's own refusal to come, which reads "Permission denied" there, and
// no holder can make it worse; anything else leaves the question open,
// *err why.
writer_outcome delete_refused(DWORD code, int* err);

// An account as messages name it: DOMAIN\name, the name alone where the
// domain is this computer's or a built-in one, the S-1-... form where it has
// no name (win_access.cpp).
std::string account_name(PSID sid);
// The owners old and made differ: *old_owner and *new_owner name them.
bool owners_differ(PSID old, PSID made, std::string* old_owner, std::string* new_owner);

// What a file made like one of attributes like_attrs is made with: the
// attributes of its create (encrypted like an encrypted one, since the
// file holds passwords and EFS encrypts only at the create of an empty
// file), and whether it is then compressed as NTFS compressed the old one.
DWORD created_attributes(DWORD like_attrs);
bool compress_made(DWORD like_attrs, DWORD made_attrs);
// The old file's access entries go to the new one whole, protected from
// the folder's, where it is protected, or where none of its entries came
// from the folder (one made elsewhere, or set apart by hand): the new
// file must not take from the folder entries the old one lacked. Else only
// its own entries go, the folder giving the rest (win_access.cpp).
bool dacl_copied_whole(PACL dacl, SECURITY_DESCRIPTOR_CONTROL control);

// Sets the console's break handler (win_stops.cpp).
void catch_stops();
// The console's mode as it was before plat_open_terminal, once, from
// whichever thread ends the process first (win_term.cpp).
void give_console_back();

}  // namespace win_detail
