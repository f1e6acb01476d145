// What differs between the systems rostrim runs on, one section a concern,
// each given by a pair of files with one stem, linux_X.cpp and win_X.cpp
// (the section's title names the stem); CMake builds one system's side.
// What both sides say alike is plat_common.cpp's. Everything above this
// header is plain C++.
//
// Functions that can fail give 0 or an error number: errno's own, or one of
// the negative numbers below for the failures the system has no word for.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int err_short_file = -1;   // a file that ends before a whole record
constexpr int err_not_regular = -2;  // a device, FIFO, directory or socket
constexpr int err_symlink = -3;      // a user file that is a symbolic link
constexpr int err_held = -4;         // an open refused: another program holds the file (Windows)
constexpr int err_other_names = -5;  // a file that must have one name has hard links
constexpr int err_name_reused = -6;  // a fresh file's name kept being given another file

// A function that takes a printf format, checked as C's formatter reads it:
// on Windows as the GNU kind, since the plain kind there checks the Microsoft
// runtime's conversions, which read "ll" otherwise.
#if defined(_WIN32)
#define PLAT_PRINTF(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define PLAT_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#endif

// The text of the reason line for an error number.
const char* error_text(int err);

// A file open through this header: its handle, the name it was opened by
// and how it was opened, as each system needs them. plat_close frees it.
struct plat_file;

// --- The process's set-up, writing and the standard streams (streams)

// The process's set-up, first thing in main: standard input, output and
// error that are closed get the null device, so that no file opened later
// takes one of their places; DLLs are looked for in the system folder only
// (Windows); every stop is caught as plat_stop_asked tells below.
void plat_start();

// Writes all n bytes; *done tells how many reached the file either way.
int plat_write_all(plat_file* f, const void* buf, size_t n, size_t* done);
// Standard output and error, never closed.
plat_file* plat_std_out();
plat_file* plat_std_err();
// The parameters as a DOS program gets them: bytes of the console's code
// page, which the screen shows as code page 437 glyphs (Windows, which
// gives a program its command line in another page); argv itself
// elsewhere. *argc is set to their count.
char** plat_command_line(int* argc, char** argv);

// --- Whose run it is (identity)
//
// A root run in a main directory (the current one) of another account
// works in the board's tree as that account: every open, create, rename,
// link and removal is made with that account's file-system identity and its
// login groups, so that the system itself keeps out of the run whatever that
// account may not reach. Root's own identity comes back only inside this
// header, for the look at other programs and for giving the new file the old
// one's owner, and is dropped again at once. A root run in a main directory
// of root's works as root. Windows has no such identity to take: an
// administrator's run in a folder of another account is only told so.
enum act_outcome {
    act_self,             // the run works as whoever runs it
    act_as_owner,         // as *account, who owns the main directory
    act_failed,           // err: *account's identity could not be taken
    act_admin_elsewhere,  // Windows: an administrator's run in *account's folder
};
act_outcome plat_act_as_main_owner(std::string* account, int* err);

// STATUS.DAT, open as f, judged before it is read. Its data path leads where
// a link of its owner could lead: where that owner is neither root nor the
// account the run works as, the data directory's hold and every later open
// by plat_open_read are held to that owner's own folders, as the link rule
// holds its links. Gives 0; err_other_names for a file of other names that
// the main directory's owner does not own; EPERM in a root run for a file of
// neither root nor the account the run works as, with *owner naming its
// owner (the uid where the owner has no name).
int plat_judge_status_file(plat_file* f, std::string* owner);

// The run can give a new file f's owner and group: it is root, or works as
// root's stand-in, or is f's owner in f's group. Otherwise *owner names
// f's owner, as plat_running_account names an account.
bool plat_can_keep_owner(plat_file* f, std::string* owner);

// For a failure's hint line: the account the run works as: its name (the number itself where the
// system has no name for it) and its uid. False where accounts have no
// numbers (Windows).
bool plat_running_account(std::string* name, int* uid);
// For a failure's hint line: the file at path belongs to an account other
// than the one the run works as, named in *owner as plat_running_account
// names one. False where the file cannot be looked at, in a root run, and
// where accounts have no numbers (Windows).
bool plat_other_owner(const std::string& path, std::string* owner);
// The open file's file system has no owners of its own: its mount gives
// every file one owner and group (FAT, exFAT, NTFS, FUSE).
bool plat_owners_by_mount(plat_file* f);

// --- Files (files)

// Opens a file for reading, without blocking on a FIFO or a device, and
// refuses anything but a regular file. With no_links a symbolic link is
// refused too (err_symlink).
// An open refused because another program holds the file (Windows) gives
// err_held, and *holder, where asked for, names that program
// (plat_holder_text) when it still holds it.
int plat_open_read(const std::string& path, bool no_links, plat_file** f,
                   std::string* holder = nullptr);
// Opens the report file for appending, creating it when missing. A symbolic
// link is followed only when it belongs to the running user or to root; a
// file with other names (hard links) is refused (err_other_names). A file
// made gets no permission bit that the file at like lacks, where that file
// can be looked at, but always its owner's write bit. *size is the file's length at the open.
int plat_open_append(const std::string& path, const std::string& like, plat_file** f,
                     int64_t* size);
// Makes the report file afresh, exclusively, by the same rules: whatever
// stands under its name is removed first, never opened, and a name given
// another file between the removal and the create is removed again, a few
// times, before err_name_reused.
int plat_create_report(const std::string& path, const std::string& like, plat_file** f);

// Reads up to n bytes; gives the count, 0 at the end, or -errno.
int64_t plat_read(plat_file* f, void* buf, size_t n);
int plat_sync(plat_file* f);
// Closes and frees f; a null f is no failure.
int plat_close(plat_file* f);
int plat_truncate(plat_file* f, int64_t size);
// Back to the file's first byte, for a second pass.
int plat_rewind(plat_file* f);
int64_t plat_file_size(plat_file* f);
// A file as it stands: enough to tell whether anyone wrote it, grew it,
// shrank it or put another file under its name.
struct file_identity {
    uint64_t dev = 0, ino = 0;
    int64_t size = 0;
    // Where the system gives a time as seconds and nanoseconds (Linux), each
    // is kept apart: a time a file's owner may set to the year 3000 has no
    // 64-bit count of nanoseconds. Elsewhere *_s is 0 and *_ns the whole.
    int64_t mtime_s = 0, ctime_s = 0;
    int64_t mtime_ns = 0, ctime_ns = 0;
    uint64_t links = 0;  // the names the file has
};
int plat_identity(plat_file* f, file_identity* id);
inline bool same_file(const file_identity& a, const file_identity& b) {
    return a.dev == b.dev && a.ino == b.ino;
}
inline bool unchanged(const file_identity& a, const file_identity& b) {
    return same_file(a, b) && a.size == b.size && a.mtime_s == b.mtime_s &&
           a.mtime_ns == b.mtime_ns && a.ctime_s == b.ctime_s && a.ctime_ns == b.ctime_ns;
}
bool plat_exists(const std::string& path);

// The running user may write the open file, by the name it was opened by:
// it has a write bit and the system grants writing. Gives 0 or EACCES
// (EROFS on a read-only mount).
int plat_check_writable(plat_file* f);

// --- Names and directories (paths)
//
// Host paths are byte strings: as the file system has them on POSIX, UTF-8
// on Windows. Directories are joined with '/', which both accept.

// A name from the BBS's own files (code page 437) as a host name.
std::string plat_host_name(const std::string& dos_bytes);
// An environment variable as a host path; "" when unset.
std::string plat_env_path(const char* name);
bool plat_is_dir(const std::string& path);
// The names in a directory ("" is the current one), "." and ".." left out.
bool plat_list_dir(const std::string& dir, std::vector<std::string>* names);
// The current directory, with '/' between its parts; "" when unknown.
std::string plat_current_dir();
// Makes dir its parent directory; false at the root.
bool plat_parent_dir(std::string* dir);
// The host names its files by drives and shares (Windows): the root of one
// may stand for a DOS drive (an emulator's C: mounted as R:\), and a name
// such as /BBS/DATA/ is read as DOS reads it. Elsewhere the host's own root
// is never a DOS drive, and such a name is a host path.
bool plat_has_drives();
// A host path as the sysop types it: with backslashes on Windows.
std::string plat_path_shown(const std::string& host);
// The device a path opens whatever folder it names (Windows' NUL, COM1,
// AUX: "NUL.USER.LST" is NUL); "" for a path that names a file.
std::string plat_device_name(const std::string& host);

// --- The held directory, the swap's names in it, and the lock (dir)
//
// The data directory is held for the whole run, and every name the run
// makes, links, renames or removes there is taken relative to the directory
// held, never by its path: a directory moved aside during the run keeps
// what the run did in it, and nothing lands in whatever took its place.
// The names below are single names in the directory held.

struct held_dir {
    plat_file* file = nullptr;  // the open directory
    std::string path;           // the host path it was opened by
};
// The data directory is held from plat_lock_run on, until the process ends.
// The directory's path still leads to the directory held.
bool plat_dir_still_named(const held_dir& dir);

// Opens a regular file for reading, never through a link.
int plat_open_read_in(const held_dir& dir, const std::string& name, plat_file** f);
// Creates name exclusively for writing, after removing a stale file of that
// name; never through a link planted under it.
// A file made like an open one (like, where given) is made with what
// cannot be given it later: Windows' encryption, and its compression.
int plat_create_in(const held_dir& dir, const std::string& name, plat_file** f,
                   plat_file* like = nullptr);
int plat_link_in(const held_dir& dir, const std::string& from, const std::string& to);
// Puts from in to's place in one step, replacing to.
int plat_replace_in(const held_dir& dir, const std::string& from, const std::string& to);
// The same for a to that the run holds open as *to_file. Where an open file
// cannot be replaced (Windows) *to_file is closed first, and null after; a
// replace refused because another program holds to gives err_held, with
// *holder naming it (plat_holder_text). Elsewhere *to_file stays open.
int plat_replace_open(const held_dir& dir, const std::string& from, const std::string& to,
                      plat_file** to_file, std::string* holder);
// Removes a name; a name that is not there is no failure.
int plat_remove_in(const held_dir& dir, const std::string& name);
// The file a name leads to now, without following a link.
int plat_name_identity(const held_dir& dir, const std::string& name, file_identity* id);
// Makes the directory's entries durable. A file system that cannot sync a
// directory at all gives 0.
int plat_sync_dir(const held_dir& dir);

// What a name in the directory held is, for telling whether a stopped run
// of ours can have left it there.
struct entry_facts {
    bool exists = false;
    bool regular = false;        // a regular file; a link is not followed
    bool link = false;           // a symbolic link
    bool trusted_owner = false;  // root's, the running user's, the directory's
                                 // owner's, or that of the file named by trust_as
    file_identity id;
};
// 0 with exists false for a name that is not there, or the error.
int plat_entry_facts(const held_dir& dir, const std::string& name, const std::string& trust_as,
                     entry_facts* facts);

// Removes path; a name that is not there is no failure.
int plat_remove(const std::string& path);
// The names whose DOS read-only mark a replace took off (Windows, where a
// read-only file cannot be replaced), each once; none elsewhere.
std::vector<std::string> plat_read_only_cleared();
// The error of a link that failed because the file system has no hard links.
bool plat_no_hard_links(int err);

enum lock_outcome { lock_taken, lock_busy, lock_no_dir, lock_unsupported, lock_refused };
// Takes the lock of one run at a time, held until the process ends: on the
// data directory where a directory can be locked, else on lock_file_name in
// it, made if missing and never removed (Windows: the data directory held,
// and a byte of status_file far past its end locked).
// lock_file_too (a run that changes the user file): lock_file_name is locked
// besides the directory (Linux), so that a run that may read the directory
// and one that may not still keep each other out; where it cannot be made,
// the directory's lock stands alone.
// lock_refused: the file system refuses every lock (*err), with *holder's
// command naming the file system. lock_unsupported: no lock file could be
// made (*err), which an ESTIMATE may do without. Wherever the data
// directory could be opened, *held is that directory, the lock taken or not,
// save at lock_busy, where it is let go.
// Where the lock is held (lock_busy), *holder names the process that holds
// it, where the system shows one (pid 0 where not).
extern const char lock_file_name[];  // "ROSTRIM.LCK"
struct lock_holder {
    int pid = 0;
    int uid = -1;
    std::string command;
    bool ours = false;  // another ROSTRIM run
};
lock_outcome plat_lock_run(const std::string& data_dir, const std::string& status_file,
                           held_dir* held, int* err, lock_holder* holder = nullptr,
                           bool lock_file_too = false);
// The lock file the run locked is still what lock_file_name leads to: a
// lock on a file removed or replaced meanwhile keeps no later run out.
// True where the run locked no such file.
bool plat_lock_still_named(const held_dir& held);
// Lets the data directory, and with it the lock, go at the end of a run.
void plat_unlock_run(held_dir* held);

// Holds rostrim-event's main directory by its path, for the names of the
// calls above, sharing every use of it: the board goes on making files there,
// and a run of rostrim may hold it as its data directory. plat_release_dir
// lets it go.
int plat_hold_served_dir(const std::string& dir, held_dir* held);
void plat_release_dir(held_dir* held);

// --- Room on disk (space)
//
// What the file system that holds an open file (or the held directory) lets
// the running account write, for the check a run makes before it writes
// anything. The units are bytes; a file takes whole blocks.
struct disk_room {
    int64_t free_bytes = 0;  // statvfs's f_bavail; Windows: the caller's available bytes
    int64_t block = 1;       // what a file's length is taken in
    uint64_t id = 0;         // the file system: equal for two files on one
    bool links = true;       // hard links can be made there (else a backup is a copy)
};
int plat_disk_room(plat_file* f, disk_room* room);
// The room that bytes more take in a file of length bytes now.
inline int64_t room_taken(const disk_room& room, int64_t length, int64_t bytes) {
    auto blocks = [&](int64_t n) { return (n + room.block - 1) / room.block; };
    return (blocks(length + bytes) - blocks(length)) * room.block;
}

// --- Who else holds the user file (holders)

// Whether another process holds the open file f open in a way that keeps
// the swap from being safe (for writing, or on Windows at all), however it
// reached the file. A scan that cannot be completed says so: it never
// counts as nobody.
enum writer_outcome {
    writer_none,            // nobody, of all the processes that could be seen
    writer_found,           // pid (0 when unknown), command ("" when unknown), writing
    writer_check_failed,    // err: the scan could not be made
    writer_no_proc,         // no process can be seen at all, for the reason why
    writer_owner_unseen,    // nobody seen, but the processes of the file's owner
                            // (uid owner) may not be looked into
    writer_process_unseen,  // nobody seen, but a process of the run's own
                            // account (pid, command) may not be looked into
    writer_unnamed,         // the system says someone holds it for writing,
                            // and the scan finds nobody (Linux)
};
struct writer_info {
    int pid = 0;
    std::string command;
    bool writing = false;  // seen to hold it for writing, not merely to hold it
    int err = 0;
    int owner = 0;
    std::string why;  // as " (no /proc)", after the file's name
};
writer_outcome plat_find_writer(plat_file* f, writer_info* found);

// How every message names a program that holds a file, on every system:
// "dosbox (pid 12)", or "another program" where the system cannot tell.
std::string plat_holder_text(int pid, const std::string& command);

// --- The new file's owner and access (access)

// Gives the new file the old one's permission bits, owner and group (the
// group alone where the owner cannot be given away), access ACL and, where
// the system has them, its user's extended attributes. Each is set only
// where it differs; a file system without extended attributes is no failure.
// On Windows: its own access entries, and its hidden and system attributes.
int plat_copy_access(plat_file* from, plat_file* to);
// The old file's owner can still do on the new file all it could on the
// old, by the owner, group and other bits. *owner is the owner's uid.
bool plat_owner_keeps_access(plat_file* old_file, plat_file* new_file, int* owner);
// The new file got another owner than the old one has, which the run could
// not give it (Windows: the account that runs the task owns what it makes).
// *old_owner and *new_owner name the two accounts. False where the owner
// was given, as plat_copy_access gives it elsewhere.
bool plat_owner_changed(plat_file* old_file, plat_file* new_file, std::string* old_owner,
                        std::string* new_owner);
// For a failure's hint line: the file at path carries the DOS read-only attribute: on POSIX, no
// write bit at all.
bool plat_read_only(const std::string& path);
// How a sysop clears that attribute on this system and in DOS, for the hint.
const char* plat_read_only_clearing();

// --- Leases on the user file and the new file during the swap (lease)
//
// While the swap runs, the system itself holds back anyone who opens the
// user file or the new file for writing: a read lease is granted only while
// nobody holds the file open for writing, however they hold it, and while it
// is held another program's open for writing waits until the run lets go.
// The run learns of such an open by asking (plat_lease_broken), never by a
// signal of its own: each signal it takes is a stop.
enum lease_outcome {
    lease_taken,      // held on f until plat_drop_lease, or f's close
    lease_written,    // refused: someone holds the file open for writing
    lease_none,       // no lease here (*err, or 0 for a file system whose
                      // leases another machine's writers never break); the
                      // other checks stand alone, and the run says so
    lease_no_leases,  // the system has none (Windows): nothing to say
};
// f is open for reading only.
lease_outcome plat_take_lease(plat_file* f, int* err);
// Someone opened the file for writing since the lease was taken.
bool plat_lease_broken(plat_file* f);
void plat_drop_lease(plat_file* f);
// The file system f is on, as its sysop knows it: "nfs", "fuse".
std::string plat_file_system_name(plat_file* f);

// --- Stops (stops)

// From plat_start on, every signal that would end the process and can be
// caught (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM and the rest;
// not the faults, and not those ignored at the start), and on Windows every
// console break, only notes that the run is to stop; a second one ends the
// process at once, after writing the last words. A write past the file-size
// limit fails instead of ending the process.
//
// A stop is a token that only the functions below read: a signal's number
// on Linux, a console event on Windows.
using plat_stop = int;
plat_stop plat_stop_asked();  // 0, or what asked the run to stop
// As messages name it: "SIGTERM", "Ctrl+C".
const char* plat_stop_name(plat_stop stop);
// Bytes written to f when a second stop ends the process at once.
void plat_set_last_words(plat_file* f, const char* bytes);
// Ends the process as the stop would have, with no core dump: the memory
// holds users' records.
[[noreturn]] void plat_end_by_stop(plat_stop stop);

// --- The terminal and the console (term)

// The controlling terminal opened for writing, or null.
plat_file* plat_open_terminal();
// f writes to the terminal open as tty.
bool plat_same_terminal(plat_file* f, plat_file* tty);
bool plat_locale_utf8();
// Moves the cursor straight down a line, scrolling at the bottom, where a
// line feed might also return it to the first column.
const char* plat_line_down();

// --- Programs started, watched and stopped, and whose they are (spawn)
//
// rostrim-event's: it starts the emulator and rostrim, watches both, and
// hands a run a stop.

// The host side run by root, in a main directory of another account,
// becomes that account for good (its uid, gid, login groups, and HOME,
// USER and LOGNAME), before it touches a file: the emulator and every run
// it starts are then the board's own, and nothing the board's account
// planted can lead it to a file of root's. A main directory of root's, or a
// run by anyone but root, stays as it is (act_self); Windows has no such
// identity to take (act_self).
act_outcome plat_become_main_owner(const std::string& main_dir, std::string* account, int* err);

// A program started by plat_spawn, until plat_child_free.
struct plat_child;
// Starts argv (argv[0] found on PATH where it names no folder) in dir (""
// the current one). A captured program runs in a session (process group)
// of its own, with no terminal, standard input from the null device, and
// standard output and error into one pipe, so that what it writes keeps
// its order, and in a UTF-8 locale (LC_ALL=C.UTF-8; on Windows, the
// console's code page) whatever the host side's own; otherwise it has the host side's own streams.
// Gives 0 or the error of a start that failed: ENOENT for a program not found, EACCES for one that
// cannot be run.
int plat_spawn(const std::vector<std::string>& argv, const std::string& dir, bool captured,
               plat_child** child);
// A captured program's text is UTF-8 (else it is in the console's code page).
bool plat_captured_utf8();
// Waits up to ms for output of a captured program and adds what came to
// *out; *open is false once the program and everything it started have
// closed the pipe.
int plat_child_output(plat_child* child, int ms, std::string* out, bool* open);
// Whether the program has ended, waiting up to ms (0: a look). Once it
// has, *code is its exit code, or the number of the signal that ended it
// with *by_stop true (Windows: a run ended by a console break).
bool plat_child_ended(plat_child* child, int ms, int* code, bool* by_stop);
// Asks a captured program to stop, as Ctrl+C at its console would: SIGINT
// to its process group; CTRL_BREAK_EVENT to its group on Windows.
void plat_child_stop(plat_child* child);
// Frees a program that has ended.
void plat_child_free(plat_child* child);

// The folder of the running program's own file ("" where unknown).
std::string plat_program_dir();
// A name of a program there, as the system names its programs ("rostrim"
// gives "rostrim.exe" on Windows).
std::string plat_program_name(const std::string& stem);
void plat_sleep_ms(int ms);
// Sets an environment variable for this program and those it starts.
void plat_set_env(const char* name, const char* value);

// --- The host side's log and the system log (hostlog)

// Opens the host side's log for appending, never through a link: an
// existing regular file of one name, or a new one made exclusively.
int plat_open_log(const std::string& path, plat_file** f);
// Sends a line to the system log (user.err, tagged "rostrim"). Gives 0, or
// the error of a system log that could not be reached (none on Windows).
int plat_syslog(const std::string& line);
