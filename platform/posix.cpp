// Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <langinfo.h>
#include <pwd.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"

const char* error_text(int err) {
    switch (err) {
        case 0:
        case err_short_file: return "Unexpected end of file";
        case err_not_regular: return "Not a regular file";
        case err_symlink: return "Is a symbolic link";
        case err_held: return "Open in another program";
        default: return std::strerror(err);
    }
}

void plat_fix_std_streams() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is fd itself, since those below it are open.
        int got = open("/dev/null", O_RDWR);
        if (got >= 0 && got != fd) close(got);
    }
}

// --- Files

namespace {

int fail_errno() { return errno ? errno : EIO; }

// A non-blocking open makes a FIFO or device harmless; the check makes it
// refused. Reads and writes of a regular file never block on the flag.
int keep_if_regular(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = fail_errno();
        close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return err_not_regular;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return 0;
}

int64_t ns_of(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void identity_of(const struct stat& st, file_identity* id) {
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    id->size = st.st_size;
    id->mtime_ns = ns_of(st.st_mtim);
    id->ctime_ns = ns_of(st.st_ctim);
    id->links = st.st_nlink;
}

}  // namespace

// --- Following links
//
// A root run in a tree that the BBS's own account can write must not let
// that account's links aim its writes, nor read for it a file it could not
// read itself. So a path is walked a part at a time, each part opened with
// O_PATH and O_NOFOLLOW and looked at through its descriptor, and the next
// part looked up under the directory held, never by name from the top: what
// was judged is what gets opened. A link of root or of the running user is
// followed wherever it leads; one of another account only to a file or
// directory of that account, and never to a name that is not there.

namespace {

constexpr int max_links = 40;  // as the kernel's own lookup allows

// The walk's own word for a refusal by the rule, told apart from the
// system's EACCES only where the lock must; everyone else sees EACCES.
constexpr int err_link_refused = -100;

int rule_error(int err) { return err == err_link_refused ? EACCES : err; }

// A link of another account being followed: its owner, and how many parts
// of the path were still to come before its target's parts were put in.
// Once the walk is back to that many, it stands on what the link leads to.
struct judged_link {
    uid_t owner;
    size_t resolved_at;
};

struct path_walk {
    int dir = -1;                    // where the next part is looked up (O_PATH)
    std::vector<std::string> parts;  // still to walk, the next one last
    std::vector<judged_link> judged;
    int links = 0;
};

void push_parts(path_walk* w, const std::string& path) {
    size_t before = w->parts.size();
    // A trailing slash asks for a directory, as the system's own lookup does.
    if (!path.empty() && path.back() == '/') w->parts.push_back(".");
    size_t end = path.size();
    while (end > 0) {
        size_t slash = path.find_last_of('/', end - 1);
        size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (end > start) w->parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        end = slash;
    }
    // "/" alone, or a link to it: the walk stands on the directory itself.
    if (w->parts.size() == before) w->parts.push_back(".");
}

int restart_at_root(path_walk* w) {
    int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return fail_errno();
    close(w->dir);
    w->dir = root;
    return 0;
}

// Past a link of another account, a failure says nothing of what lies
// where it led: it is a refusal like any other.
int walk_failure(const path_walk& w, int err) {
    return w.judged.empty() || err == ELOOP ? err : err_link_refused;
}

// The links whose targets end at the file just reached: each of another
// account must be that account's own.
bool owners_agree(const path_walk& w, const struct stat& st) {
    for (size_t i = w.judged.size(); i > 0 && w.judged[i - 1].resolved_at == w.parts.size(); i--)
        if (w.judged[i - 1].owner != st.st_uid) return false;
    return true;
}

// The walk goes on past the directory reached: those links are done with.
void leave_judged(path_walk* w) {
    while (!w->judged.empty() && w->judged.back().resolved_at == w->parts.size())
        w->judged.pop_back();
}

// Puts the target of the link open as fd in place of it.
int follow_link(path_walk* w, int fd, const struct stat& st) {
    if (++w->links > max_links) return ELOOP;
    char target[4096];
    ssize_t n = readlinkat(fd, "", target, sizeof target);
    if (n < 0) return walk_failure(*w, fail_errno());
    if (n == static_cast<ssize_t>(sizeof target)) return walk_failure(*w, ENAMETOOLONG);
    std::string text(target, static_cast<size_t>(n));
    if (st.st_uid != 0 && st.st_uid != geteuid()) w->judged.push_back({st.st_uid, w->parts.size()});
    if (text[0] == '/') {
        int err = restart_at_root(w);
        if (err) return err;
    }
    push_parts(w, text);
    return 0;
}

// The name was given another file between the look and the open: it is
// looked at afresh, as many times as a chain may have links.
int look_again(path_walk* w, const std::string& name) {
    if (++w->links > max_links) return ELOOP;
    w->parts.push_back(name);
    return 0;
}

// Opens path, relative to the directory at (AT_FDCWD: the current one), as
// open(2) would with flags, but by the rule above. With no_links a last
// part that is itself a link is refused (err_symlink) and not followed.
int open_walked(int at, const std::string& path, int flags, mode_t mode, bool no_links, int* out) {
    *out = -1;
    if (path.empty()) return ENOENT;
    path_walk w;
    w.dir = openat(at, path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (w.dir < 0) return fail_errno();
    push_parts(&w, path);
    int err = 0;
    while (!err && !w.parts.empty()) {
        std::string name = std::move(w.parts.back());
        w.parts.pop_back();
        bool last = w.parts.empty();
        int fd = openat(w.dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd < 0) {
            err = errno;
            if (err != ENOENT || !last || !(flags & O_CREAT) || !w.judged.empty()) {
                err = walk_failure(w, err);
                break;
            }
            // A file to be made, at the end of links all trusted. A link
            // planted under its name meanwhile is judged on the next round.
            fd = openat(w.dir, name.c_str(), flags | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0) {
                *out = fd;
                err = 0;
                break;
            }
            err = errno == EEXIST ? look_again(&w, name) : errno;
            continue;
        }
        if (fstat(fd, &st) != 0) {
            err = walk_failure(w, fail_errno());
        } else if (S_ISLNK(st.st_mode)) {
            err = last && no_links ? err_symlink : follow_link(&w, fd, st);
        } else if (!owners_agree(w, st)) {
            err = err_link_refused;
        } else if (!last) {
            if (S_ISDIR(st.st_mode)) {
                leave_judged(&w);
                close(w.dir);
                w.dir = fd;
                fd = -1;
            } else {
                err = walk_failure(w, ENOTDIR);
            }
        } else {
            // The file judged, opened for real: the same one, or the name
            // leads elsewhere now and is judged afresh, by the same links.
            int got = openat(w.dir, name.c_str(), (flags & ~O_CREAT) | O_NOFOLLOW | O_CLOEXEC);
            struct stat now;
            if (got < 0) {
                err = errno;
                if (err == ELOOP || err == ENOENT || (err == ENOTDIR && S_ISDIR(st.st_mode)))
                    err = look_again(&w, name);
            } else if (fstat(got, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
                *out = got;
            } else {
                close(got);
                err = look_again(&w, name);
            }
        }
        if (fd >= 0) close(fd);
    }
    close(w.dir);
    return err;
}

}  // namespace

int plat_open_read(const std::string& path, bool no_links, int* fd) {
    int err = rule_error(open_walked(AT_FDCWD, path, O_RDONLY | O_NONBLOCK, 0, no_links, fd));
    if (!err) err = keep_if_regular(*fd);
    if (err) *fd = -1;
    return err;
}

int plat_open_append(const std::string& path, int* fd, int64_t* size) {
    *fd = -1;
    int got = -1;
    int err = rule_error(
        open_walked(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0666, false, &got));
    // A FIFO with no reader, a device with nothing behind it, a directory.
    if (err == ENXIO || err == EISDIR) return err_not_regular;
    if (err) return err;
    if ((err = keep_if_regular(got))) return err;
    struct stat st;
    if (fstat(got, &st) != 0) {
        err = fail_errno();
        close(got);
        return err;
    }
    *fd = got;
    *size = st.st_size;
    return 0;
}

int plat_create_new(const std::string& path, int* fd) {
    // A stale name that cannot be removed (a directory, say) is reported by
    // the exclusive create below.
    unlink(path.c_str());
    *fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return *fd < 0 ? errno : 0;
}

int64_t plat_read(int fd, void* buf, size_t n) {
    for (;;) {
        ssize_t r = read(fd, buf, n);
        if (r >= 0) return r;
        if (errno != EINTR) return -static_cast<int64_t>(fail_errno());
    }
}

int plat_write_all(int fd, const void* buf, size_t n, size_t* done) {
    const char* p = static_cast<const char*>(buf);
    *done = 0;
    while (*done < n) {
        ssize_t w = write(fd, p + *done, n - *done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return fail_errno();
        if (w == 0) return ENOSPC;
        *done += static_cast<size_t>(w);
    }
    return 0;
}

int plat_sync(int fd) { return fsync(fd) != 0 ? fail_errno() : 0; }

int plat_close(int fd) { return close(fd) != 0 ? fail_errno() : 0; }

int plat_truncate(int fd, int64_t size) { return ftruncate(fd, size) != 0 ? fail_errno() : 0; }

int64_t plat_file_size(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

int plat_identity(int fd, file_identity* id) {
    struct stat st;
    if (fstat(fd, &st) != 0) return fail_errno();
    identity_of(st, id);
    return 0;
}

int plat_path_identity(const std::string& path, file_identity* id) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return fail_errno();
    identity_of(st, id);
    return 0;
}

bool plat_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int plat_check_writable(int fd, const std::string& path) {
    struct stat st;
    if (fstat(fd, &st) != 0) return fail_errno();
    // Root may write anything; a file without any write bit is still the
    // DOS read-only attribute, and the sysop meant it.
    if ((st.st_mode & 0222) == 0) return EACCES;
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return fail_errno();
    return 0;
}

// --- Names and directories

std::string plat_host_name(const std::string& dos_bytes) { return dos_bytes; }

std::string plat_env_path(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool plat_is_dir(const std::string& path) {
    struct stat st;
    return stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool plat_list_dir(const std::string& dir, std::vector<std::string>* names) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    while (struct dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names->push_back(e->d_name);
    closedir(d);
    return true;
}

std::string plat_current_dir() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

bool plat_parent_dir(std::string* dir) {
    if (dir->empty() || *dir == "/") return false;
    size_t slash = dir->find_last_of('/');
    if (slash == std::string::npos) return false;
    *dir = slash == 0 ? "/" : dir->substr(0, slash);
    return true;
}

std::string plat_drive_fallback(char) { return ""; }

// --- The swap

// The data directory is reached by the link rule, as its files are: the
// refusal stays err_link_refused, so that the caller can tell it from a
// directory it may simply not read. A directory we may search and write but
// not list is held all the same: names are taken in it as well as in any
// other. It cannot be locked or synced; those say why.
int plat_hold_dir(const std::string& dir, held_dir* held) {
    const std::string name = dir.empty() ? "." : dir;
    int fd = -1;
    int err = open_walked(AT_FDCWD, name, O_RDONLY | O_DIRECTORY, 0, false, &fd);
    if (err == EACCES && open_walked(AT_FDCWD, name, O_PATH | O_DIRECTORY, 0, false, &fd) == 0) err = 0;
    if (err) return err;
    held->fd = fd;
    held->path = dir;
    return 0;
}

void plat_release_dir(held_dir* held) {
    if (held->fd >= 0) close(held->fd);
    held->fd = -1;
}

bool plat_dir_still_named(const held_dir& dir) {
    struct stat named, held;
    return stat(dir.path.empty() ? "." : dir.path.c_str(), &named) == 0 && fstat(dir.fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

int plat_open_read_in(const held_dir& dir, const std::string& name, int* fd) {
    *fd = openat(dir.fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (*fd < 0) return fail_errno();
    int err = keep_if_regular(*fd);
    if (err) *fd = -1;
    return err;
}

int plat_create_in(const held_dir& dir, const std::string& name, int* fd) {
    // A stale name that cannot be removed (a directory, say) is reported by
    // the exclusive create below.
    unlinkat(dir.fd, name.c_str(), 0);
    *fd = openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return *fd < 0 ? errno : 0;
}

int plat_link_in(const held_dir& dir, const std::string& from, const std::string& to) {
    return linkat(dir.fd, from.c_str(), dir.fd, to.c_str(), 0) != 0 ? fail_errno() : 0;
}

int plat_replace_in(const held_dir& dir, const std::string& from, const std::string& to) {
    return renameat(dir.fd, from.c_str(), dir.fd, to.c_str()) != 0 ? fail_errno() : 0;
}

namespace {

// A name that is not there is no failure: not even where a read-only mount
// refuses to remove it.
int removed_unless_gone(int err, int dir_fd, const char* name) {
    if (err == 0 || err == ENOENT) return 0;
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return 0;
    return err;
}

}  // namespace

int plat_remove_in(const held_dir& dir, const std::string& name) {
    int err = unlinkat(dir.fd, name.c_str(), 0) == 0 ? 0 : errno;
    return removed_unless_gone(err, dir.fd, name.c_str());
}

int plat_name_identity(const held_dir& dir, const std::string& name, file_identity* id) {
    struct stat st;
    if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
    identity_of(st, id);
    return 0;
}

int plat_sync_dir(const held_dir& dir) {
    int err = fsync(dir.fd) != 0 ? fail_errno() : 0;
    if (err == EBADF) {  // held without reading: say why it cannot be synced
        int fd = openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        err = fd < 0 ? fail_errno() : fsync(fd) != 0 ? fail_errno() : 0;
        if (fd >= 0) close(fd);
    }
    // FUSE and 9p mounts have no sync of a directory to offer.
    if (err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP) err = 0;
    return err;
}

int plat_entry_facts(const held_dir& dir, const std::string& name, const std::string& trust_as,
                     entry_facts* facts) {
    *facts = entry_facts();
    struct stat st;
    if (fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : fail_errno();
    facts->exists = true;
    facts->regular = S_ISREG(st.st_mode);
    identity_of(st, &facts->id);
    // Who could have made it with a run of ours: root, whoever runs us,
    // and the accounts a sysop runs us as, the owners of the data.
    struct stat other;
    facts->trusted_owner =
        st.st_uid == 0 || st.st_uid == geteuid() ||
        (fstat(dir.fd, &other) == 0 && other.st_uid == st.st_uid) ||
        (fstatat(dir.fd, trust_as.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0 && other.st_uid == st.st_uid);
    return 0;
}

int plat_remove(const std::string& path) {
    int err = unlink(path.c_str()) == 0 ? 0 : errno;
    return removed_unless_gone(err, AT_FDCWD, path.c_str());
}

bool plat_no_hard_links(int err) {
    return err == EPERM || err == EXDEV || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

bool plat_open_file_blocks_replace() { return false; }

// --- Company

lock_outcome plat_lock_run(const std::string& dir, const std::string&, held_dir* held, int* err) {
    if ((*err = plat_hold_dir(dir, held))) {
        // A directory that the link rule refuses refuses its user file too.
        if (*err == ENOENT || *err == ENOTDIR || *err == err_link_refused) return lock_no_dir;
        return lock_unsupported;
    }
    // The descriptor stays open: the lock goes with the process, however it
    // ends, and the directory is the one the run works in even unlocked.
    if (flock(held->fd, LOCK_EX | LOCK_NB) == 0) return lock_taken;
    *err = errno;
    if (*err == EBADF) {  // held without reading
        *err = EACCES;
        return lock_unsupported;
    }
    if (*err != EWOULDBLOCK) return lock_unsupported;
    plat_release_dir(held);
    return lock_busy;
}

namespace {

constexpr long proc_super_magic = 0x9fa0;        // statfs's f_type of a /proc mount
constexpr long overlay_super_magic = 0x794c7630;  // and of an overlay

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// A process that ended while it was looked at, and one the system does not
// show us: neither leaves the scan incomplete.
bool gone(int err) { return err == ENOENT || err == ESRCH; }
bool hidden(int err) { return err == EACCES || err == EPERM; }

// The fields of /proc/PID/fdinfo/N that tell how the descriptor is open and
// which inode it leads to.
struct fd_info {
    unsigned long flags = 0;
    unsigned long long ino = 0;
    bool has_ino = false;  // kernels before 5.14 give no ino: line
    long mnt_id = -1;
};

int read_fdinfo(int dir, const char* name, fd_info* info) {
    int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buf[512];  // the fields wanted come first; what follows them is not needed
    ssize_t n = read(fd, buf, sizeof buf - 1);
    int err = n < 0 ? errno : 0;
    close(fd);
    if (err) return err;
    if (n == 0) return ENOENT;  // closed as it was read
    buf[n] = '\0';
    for (char* line = buf; line && *line;) {
        char* next = std::strchr(line, '\n');
        if (next) *next++ = '\0';
        if (std::strncmp(line, "flags:", 6) == 0) {
            info->flags = std::strtoul(line + 6, nullptr, 8);
        } else if (std::strncmp(line, "ino:", 4) == 0) {
            info->ino = std::strtoull(line + 4, nullptr, 10);
            info->has_ino = true;
        } else if (std::strncmp(line, "mnt_id:", 7) == 0) {
            info->mnt_id = std::strtol(line + 7, nullptr, 10);
        }
        line = next;
    }
    return 0;
}

// The upper directory of the holder's overlay mount mnt_id, as its
// mountinfo gives it with the octal escapes undone; "" for another kind of
// mount, or one not found.
std::string overlay_upper_dir(int pid_dir, long mnt_id) {
    int fd = openat(pid_dir, "mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char buf[8192];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fd);
    std::string id = std::to_string(mnt_id) + " ";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, id.size(), id) != 0) continue;
        // ... - overlay overlay rw,lowerdir=...,upperdir=...,workdir=...
        size_t dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, 8, "overlay ") != 0) return "";
        size_t opt = line.find(",upperdir=", dash);
        if (opt == std::string::npos) return "";
        std::string dir;
        for (size_t i = opt + 10; i < line.size() && line[i] != ',' && line[i] != ' '; i++) {
            if (line[i] == '\\' && i + 3 < line.size()) {
                dir += static_cast<char>(std::strtol(line.substr(i + 1, 3).c_str(), nullptr, 8));
                i += 3;
            } else {
                dir += line[i];
            }
        }
        return dir;
    }
    return "";
}

// An overlay shows its files under a device of its own. A file open for
// writing there is in the upper layer, whose directory has the real file's
// device, and the overlay passes the real inode number on: so the holder
// writes USER.LST when that directory is on USER.LST's device. It is looked
// for as this run sees the machine, and from the holder's root.
bool overlay_holds(int pid_dir, const char* pid, const char* fd_name, long mnt_id, dev_t dev) {
    struct statfs fs;
    std::string link = std::string("/proc/") + pid + "/fd/" + fd_name;
    if (statfs(link.c_str(), &fs) != 0 || fs.f_type != overlay_super_magic) return false;
    std::string upper = overlay_upper_dir(pid_dir, mnt_id);
    if (upper.empty() || upper[0] != '/') return false;
    for (const std::string& where : {upper, std::string("/proc/") + pid + "/root" + upper}) {
        struct stat st;
        if (stat(where.c_str(), &st) == 0 && st.st_dev == dev) return true;
    }
    return false;
}

std::string command_of(int pid_dir) {
    int fd = openat(pid_dir, "comm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "?";
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    std::string s(buf, n > 0 ? static_cast<size_t>(n) : 0);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s.empty() ? "?" : s;
}

// CAP_SYS_PTRACE lets a run look into the descriptors of every account's
// processes; without it, only into its own account's.
bool may_look_into_all() {
    __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &head, data) != 0) return false;
    return (data[CAP_SYS_PTRACE / 32].effective >> (CAP_SYS_PTRACE % 32)) & 1;
}

struct writer_scan {
    dev_t dev = 0;
    ino_t ino = 0;
    int err = 0;  // the failure that left the scan incomplete
};

// Whether the process holds the file open for writing. Only a descriptor
// open for writing whose inode number is the file's is followed to its file,
// so no other file is touched and a dead network mount cannot hang the scan.
// The file's device and inode then tell it, whatever mount, namespace or
// subvolume the holder reached it through; an overlay's file, by the device
// of the overlay's upper layer.
bool holds_for_writing(int proc_dir, const char* pid, writer_scan* s, writer_info* w) {
    int pid_dir = openat(proc_dir, pid, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (pid_dir < 0) {
        if (!gone(errno)) s->err = errno;
        return false;
    }
    bool found = false;
    int err = 0;
    int fds = openat(pid_dir, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fds >= 0 ? fdopendir(fds) : nullptr;
    if (!d) {
        err = errno;
        if (fds >= 0) close(fds);
    }
    while (d && !found && !err) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e) {
            err = errno;
            break;
        }
        if (!all_digits(e->d_name)) continue;
        fd_info info;
        if (int got = read_fdinfo(dirfd(d), e->d_name, &info)) {
            if (!gone(got)) err = got;
            continue;
        }
        if ((info.flags & O_ACCMODE) == O_RDONLY) continue;
        if (info.has_ino && info.ino != s->ino) continue;
        struct statx sx;
        std::string link = std::string("fd/") + e->d_name;
        if (statx(pid_dir, link.c_str(), AT_STATX_DONT_SYNC, STATX_INO, &sx) != 0) {
            if (!gone(errno)) err = errno;
            continue;
        }
        if (sx.stx_ino != s->ino) continue;
        found = makedev(sx.stx_dev_major, sx.stx_dev_minor) == s->dev ||
                overlay_holds(pid_dir, pid, e->d_name, info.mnt_id, s->dev);
    }
    if (d) closedir(d);
    if (err && !gone(err) && !hidden(err)) s->err = err;
    if (found) {
        w->pid = std::atoi(pid);
        w->command = command_of(pid_dir);
    }
    close(pid_dir);
    return found;
}

}  // namespace

writer_outcome plat_find_writer(int fd, writer_info* w) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        w->err = fail_errno();
        return writer_check_failed;
    }
    struct statfs fs;
    if (statfs("/proc", &fs) != 0) {
        if (errno == ENOENT) return writer_no_proc;
        w->err = fail_errno();
        return writer_check_failed;
    }
    if (fs.f_type != proc_super_magic) return writer_no_proc;

    writer_scan s;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = proc >= 0 ? fdopendir(proc) : nullptr;
    if (!d) {
        w->err = fail_errno();
        if (proc >= 0) close(proc);
        return writer_check_failed;
    }
    std::string self = std::to_string(getpid());
    bool found = false;
    while (!found && !s.err) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e) {
            s.err = errno;
            break;
        }
        if (all_digits(e->d_name) && self != e->d_name)
            found = holds_for_writing(dirfd(d), e->d_name, &s, w);
    }
    closedir(d);
    if (found) return writer_found;
    if (s.err) {
        w->err = s.err;
        return writer_check_failed;
    }
    // A process of another account shows its descriptors only to a run
    // that may trace it; the owner's, which may be the BBS, matter most.
    w->owner = static_cast<int>(st.st_uid);
    if (st.st_uid != geteuid() && !may_look_into_all()) return writer_owner_unseen;
    return writer_none;
}

// Files have no share modes here: a holder that matters is a writer, which
// plat_find_writer sees with our own descriptor still open.
bool plat_find_holder(const std::string&, std::string*) { return false; }

namespace {

// An extended attribute's value, however long; n is -1 with errno set on
// a failure.
ssize_t get_xattr(int fd, const char* name, std::vector<char>* buf) {
    buf->resize(1024);
    ssize_t n = fgetxattr(fd, name, buf->data(), buf->size());
    while (n < 0 && errno == ERANGE) {
        n = fgetxattr(fd, name, nullptr, 0);
        if (n < 0) break;
        buf->resize(static_cast<size_t>(n) + 1);
        n = fgetxattr(fd, name, buf->data(), buf->size());
    }
    return n;
}

// A file system without extended attributes has none to copy.
bool no_xattrs(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

int copy_acl(int from_fd, int to_fd) {
    const char* acl = "system.posix_acl_access";
    std::vector<char> buf;
    ssize_t n = get_xattr(from_fd, acl, &buf);
    if (n > 0) return fsetxattr(to_fd, acl, buf.data(), static_cast<size_t>(n), 0) != 0 ? fail_errno() : 0;
    if (n < 0 && errno != ENODATA && errno != ENOTSUP) return fail_errno();
    // No ACL on the old file: none inherited from the directory on the new.
    if (fremovexattr(to_fd, acl) != 0 && errno != ENODATA && errno != ENOTSUP) return fail_errno();
    return 0;
}

// The user.* attributes, as they are: Samba keeps the DOS attributes its
// DOS clients see (read-only, hidden, archive) in user.DOSATTRIB.
int copy_user_xattrs(int from_fd, int to_fd) {
    std::vector<char> names;
    ssize_t n = flistxattr(from_fd, nullptr, 0);
    while (n > 0) {
        names.resize(static_cast<size_t>(n));
        n = flistxattr(from_fd, names.data(), names.size());
        if (n >= 0 || errno != ERANGE) break;
        n = flistxattr(from_fd, nullptr, 0);
    }
    if (n < 0) return no_xattrs(errno) ? 0 : fail_errno();
    std::vector<char> value;
    for (size_t at = 0; at < static_cast<size_t>(n); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (std::strncmp(name, "user.", 5) != 0) continue;
        ssize_t len = get_xattr(from_fd, name, &value);
        if (len < 0 && errno == ENODATA) continue;  // gone since the list was read
        if (len < 0) return no_xattrs(errno) ? 0 : fail_errno();
        if (fsetxattr(to_fd, name, value.data(), static_cast<size_t>(len), 0) != 0)
            return no_xattrs(errno) ? 0 : fail_errno();
    }
    return 0;
}

}  // namespace

int plat_copy_access(int from_fd, int to_fd) {
    struct stat st, now;
    if (fstat(from_fd, &st) != 0 || fstat(to_fd, &now) != 0) return fail_errno();
    // Owner first: giving a file away clears the set-id bits that fchmod
    // then restores. Only root may give a file away; a member of the file's
    // group may still hand the new file to that group. Each is set only
    // where it differs, so that a file system without owners (a FAT or
    // FUSE mount) is never asked.
    if (now.st_uid != st.st_uid || now.st_gid != st.st_gid) {
        if (fchown(to_fd, st.st_uid, st.st_gid) != 0 && fchown(to_fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // Neither: the owner's access is checked on what the file got.
        }
        if (fstat(to_fd, &now) != 0) return fail_errno();
    }
    // Likewise the mode; a file system that refuses to set one, but shows
    // the mode wanted all the same, is no failure.
    if ((now.st_mode & 07777) != (st.st_mode & 07777) && fchmod(to_fd, st.st_mode & 07777) != 0) {
        int err = fail_errno();
        if (fstat(to_fd, &now) != 0 || (now.st_mode & 07777) != (st.st_mode & 07777)) return err;
    }
    int err = copy_acl(from_fd, to_fd);
    return err ? err : copy_user_xattrs(from_fd, to_fd);
}

namespace {

bool owner_in_group(uid_t uid, gid_t gid) {
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    if (pw.pw_gid == gid) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
    }
    for (int i = 0; i < count; i++)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

// The access bits that apply to uid on a file, as the kernel picks them.
unsigned access_of(uid_t uid, const struct stat& st) {
    if (st.st_uid == uid) return (st.st_mode >> 6) & 7;
    if (owner_in_group(uid, st.st_gid)) return (st.st_mode >> 3) & 7;
    return st.st_mode & 7;
}

}  // namespace

bool plat_owner_keeps_access(int old_fd, int new_fd, int* owner) {
    struct stat old_st, new_st;
    if (fstat(old_fd, &old_st) != 0 || fstat(new_fd, &new_st) != 0) return false;
    *owner = static_cast<int>(old_st.st_uid);
    if (old_st.st_uid == 0) return true;
    unsigned had = (old_st.st_mode >> 6) & 7;
    return (access_of(old_st.st_uid, new_st) & had) == had;
}

// --- Signals

namespace {

volatile sig_atomic_t stop_signal = 0;
int last_words_fd = -1;
const char* last_words = nullptr;
size_t last_words_len = 0;

// The memory holds users' records, and a core file would keep them.
void no_core_dumps() {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void on_stop(int sig) {
    if (stop_signal) {
        if (last_words_fd >= 0 && write(last_words_fd, last_words, last_words_len) < 0) {
        }
        no_core_dumps();
        signal(sig, SIG_DFL);
        raise(sig);  // delivered as soon as the handler returns
        return;
    }
    stop_signal = sig;
}

// Every signal whose default ends the process and that can be caught,
// but the faults: a fault is the program's own, and nothing it does after
// one can be trusted. SIGPIPE and SIGXFSZ are ignored instead, so that a
// reader gone or a file-size limit is a failed write like any other.
const int stop_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

void catch_stop(int sig) {
    struct sigaction was;
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) return;  // nohup
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void plat_catch_stops() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : stop_signals) catch_stop(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) catch_stop(sig);
}

int plat_stop_signal() { return stop_signal; }

const char* plat_signal_name(int sig) {
    switch (sig) {
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        case SIGQUIT: return "SIGQUIT";
        case SIGUSR1: return "SIGUSR1";
        case SIGUSR2: return "SIGUSR2";
        case SIGALRM: return "SIGALRM";
        case SIGTERM: return "SIGTERM";
        case SIGXCPU: return "SIGXCPU";
        case SIGVTALRM: return "SIGVTALRM";
        case SIGPROF: return "SIGPROF";
        case SIGIO: return "SIGIO";
#ifdef SIGSTKFLT
        case SIGSTKFLT: return "SIGSTKFLT";
#endif
#ifdef SIGPWR
        case SIGPWR: return "SIGPWR";
#endif
        default: break;
    }
    if (sig < SIGRTMIN || sig > SIGRTMAX) return "a signal";
    // As kill -l names them: from the nearer end of the range.
    static char name[24];
    int from_min = sig - SIGRTMIN, to_max = SIGRTMAX - sig;
    if (from_min == 0) return "SIGRTMIN";
    if (to_max == 0) return "SIGRTMAX";
    if (from_min <= to_max) std::snprintf(name, sizeof name, "SIGRTMIN+%d", from_min);
    else std::snprintf(name, sizeof name, "SIGRTMAX-%d", to_max);
    return name;
}

void plat_set_last_words(int fd, const char* bytes) {
    last_words = bytes;
    last_words_len = std::strlen(bytes);
    last_words_fd = fd;
}

void plat_end_by_signal(int sig) {
    no_core_dumps();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// --- The terminal

int plat_open_terminal() { return open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC); }

bool plat_same_terminal(int fd, int tty_fd) {
    struct stat a, b;
    return isatty(fd) && fstat(fd, &a) == 0 && fstat(tty_fd, &b) == 0 && a.st_rdev == b.st_rdev;
}

bool plat_locale_utf8() {
    const char* was = std::setlocale(LC_CTYPE, nullptr);
    std::string saved = was ? was : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "")) {
        const char* cs = nl_langinfo(CODESET);
        utf8 = cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

// IND: a "\n" would be turned into CR LF by the terminal's line discipline.
const char* plat_line_down() { return "\033D"; }

// --- What a failure's hint line names

bool plat_running_account(std::string* name, int* uid) {
    uid_t me = geteuid();
    *uid = static_cast<int>(me);
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    if (getpwuid_r(me, &pw, buf.data(), buf.size(), &found) == 0 && found) *name = pw.pw_name;
    else *name = std::to_string(me);
    return true;
}

bool plat_read_only(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}
