// Linux: the data directory held for the run, the swap's names in it, and
// the lock of one run at a time.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux_detail.h"
#include "platform/plat_test.h"
#include "platform/platform.h"

using namespace linux_detail;

// --- The swap

// The data directory is reached by the link rule, as its files are: the
// refusal stays err_link_refused, so that the caller can tell it from a
// directory it may simply not read. A directory we may search and write but
// not list is held all the same: names are taken in it as well as in any
// other. It cannot be locked or synced; those say why.
int plat_hold_dir(const std::string& dir, held_dir* held) {
    const std::string name = dir.empty() ? "." : dir;
    int fd = -1;
    int err = open_walked(AT_FDCWD, name, O_RDONLY | O_DIRECTORY, 0, walk_data_dir, &fd);
    if (err == EACCES &&
        open_walked(AT_FDCWD, name, O_PATH | O_DIRECTORY, 0, walk_data_dir, &fd) == 0) {
        // Held without reading, but only where its names may be looked up:
        // a directory the run may not even search refuses its user file too.
        int in = openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (in < 0) {
            close(fd);
            return err_link_refused;
        }
        close(in);
        err = 0;
    }
    if (err) return err;
    held->file = wrap(fd, dir);
    held->path = dir;
    return 0;
}

bool plat_dir_still_named(const held_dir& dir) {
    struct stat named, held;
    return stat(dir.path.empty() ? "." : dir.path.c_str(), &named) == 0 &&
           fstat(dir.file->fd, &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

int plat_open_read_in(const held_dir& dir, const std::string& name, plat_file** f) {
    *f = nullptr;
    // The type is judged before the open: opening a device can act.
    struct stat st;
    if (fstatat(dir.file->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISREG(st.st_mode)) return err_not_regular;
    int fd = openat(dir.file->fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    int err = keep_if_regular(fd);
    if (!err) *f = wrap(fd);
    return err;
}

int plat_create_in(const held_dir& dir, const std::string& name, plat_file** f, plat_file*) {
    // A stale name that cannot be removed (a directory, say) is reported by
    // the exclusive create below.
    int at = dir.file->fd;
    unlinkat(at, name.c_str(), 0);
    int fd = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    *f = fd < 0 ? nullptr : wrap(fd);
    return fd < 0 ? errno : 0;
}

int plat_link_in(const held_dir& dir, const std::string& from, const std::string& to) {
    return linkat(dir.file->fd, from.c_str(), dir.file->fd, to.c_str(), 0) != 0 ? fail_errno() : 0;
}

int plat_replace_in(const held_dir& dir, const std::string& from, const std::string& to) {
    return renameat(dir.file->fd, from.c_str(), dir.file->fd, to.c_str()) != 0 ? fail_errno() : 0;
}

// An open file is replaced as any other: the run's descriptor stays on the
// old file, and no share mode lets another program refuse the rename.
int plat_replace_open(const held_dir& dir, const std::string& from, const std::string& to,
                      plat_file**, std::string*) {
    return plat_replace_in(dir, from, to);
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
    int err = unlinkat(dir.file->fd, name.c_str(), 0) == 0 ? 0 : errno;
    return removed_unless_gone(err, dir.file->fd, name.c_str());
}

int plat_name_identity(const held_dir& dir, const std::string& name, file_identity* id) {
    struct stat st;
    if (fstatat(dir.file->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
    identity_of(st, id);
    return 0;
}

int plat_sync_dir(const held_dir& dir) {
    int err = fsync(dir.file->fd) != 0 ? fail_errno() : 0;
    if (err == EBADF) {  // held without reading: say why it cannot be synced
        int fd = openat(dir.file->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    if (fstatat(dir.file->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : fail_errno();
    facts->exists = true;
    facts->regular = S_ISREG(st.st_mode);
    facts->link = S_ISLNK(st.st_mode);
    identity_of(st, &facts->id);
    // Who could have made it with a run of ours: root, whoever runs us,
    // and the accounts a sysop runs us as, the owners of the data.
    struct stat other;
    facts->trusted_owner =
        st.st_uid == 0 || st.st_uid == geteuid() || st.st_uid == acting_uid() ||
        (fstat(dir.file->fd, &other) == 0 && other.st_uid == st.st_uid) ||
        (fstatat(dir.file->fd, trust_as.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0 &&
         other.st_uid == st.st_uid);
    return 0;
}

int plat_remove(const std::string& path) {
    int err = unlink(path.c_str()) == 0 ? 0 : errno;
    return removed_unless_gone(err, AT_FDCWD, path.c_str());
}

// A file without write bits is replaced as it stands: no mark to take off.
std::vector<std::string> plat_read_only_cleared() {
    return {};
}

bool plat_no_hard_links(int err) {
    return err == EPERM || err == EXDEV || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

// --- Company

namespace {

std::string read_small(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

std::string command_of(const std::string& pid) {
    std::string s = read_small("/proc/" + pid + "/comm");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Who holds the flock on the directory (or ROSTRIM.LCK) open as fd, as /proc/locks shows it:
// "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF", the device in hex.
void find_lock_holder(int fd, lock_holder* who) {
    struct stat st;
    if (!who || fstat(fd, &st) != 0) return;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::string locks = read_small("/proc/locks");
    for (size_t at = 0; at < locks.size();) {
        size_t end = locks.find('\n', at);
        if (end == std::string::npos) end = locks.size();
        std::string line = locks.substr(at, end - at);
        at = end + 1;
        size_t where = line.find(id);
        if (where == std::string::npos || line.find("->") != std::string::npos ||
            line.find(" FLOCK ") == std::string::npos)
            continue;
        size_t pid_end = where;
        size_t pid_start = line.find_last_of(' ', pid_end - 1) + 1;
        std::string pid = line.substr(pid_start, pid_end - pid_start);
        struct stat proc;
        if (pid.empty() || stat(("/proc/" + pid).c_str(), &proc) != 0) return;
        who->pid = std::atoi(pid.c_str());
        who->uid = static_cast<int>(proc.st_uid);
        who->command = command_of(pid);
        who->ours = who->command == command_of("self");
        return;
    }
}

// ROSTRIM.LCK, open and locked, for the run's last look at its name.
int lock_fd = -1;

// The name still leads to the file open as fd: a lock on a file that was
// removed or replaced keeps nobody out, since the next run makes a new one.
bool named_as(int dir_fd, int fd) {
    struct stat held, named;
    return fstat(fd, &held) == 0 &&
           fstatat(dir_fd, lock_file_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A regular file in the data directory, ROSTRIM.LCK, is locked where the
// directory itself cannot be (held without reading, or a file system that
// locks no directory), and besides the directory's lock where a run changes
// the user file: runs of different rights then lock the same file whoever
// may read the directory. flock works on a file opened for reading alone, in
// a directory the run may not list, and across pid namespaces. It is made if
// missing and never removed, so that two runs never lock two files of one
// name.
lock_outcome lock_file_instead(held_dir* held, int* err, lock_holder* holder) {
    // Someone may remove or replace the name between our open and our lock:
    // the lock is taken again on whatever the name leads to then.
    for (int tries = 0; tries < 5; ++tries) {
        int fd = openat(held->file->fd, lock_file_name,
                        O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) {
            *err = fail_errno();
            return lock_unsupported;
        }
        if ((*err = keep_if_regular(fd))) return lock_unsupported;
        // The descriptor stays open, as the directory's: the lock goes with
        // the process however it ends.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (!named_as(held->file->fd, fd)) {
                close(fd);
                continue;
            }
            lock_fd = fd;
            return lock_taken;
        }
        *err = errno;
        if (*err == EWOULDBLOCK) {
            find_lock_holder(fd, holder);
            close(fd);
            plat_release_dir(held);
            return lock_busy;
        }
        if (holder) {
            plat_file f{fd, std::string()};
            holder->command = plat_file_system_name(&f);
        }
        close(fd);
        return lock_refused;
    }
    // The name keeps changing under us: whoever does that is no run to
    // share the directory with.
    *err = EWOULDBLOCK;
    plat_release_dir(held);
    return lock_busy;
}

}  // namespace

const char lock_file_name[] = "ROSTRIM.LCK";

lock_outcome plat_lock_run(const std::string& dir, const std::string&, held_dir* held, int* err,
                           lock_holder* holder, bool lock_file_too) {
    if ((*err = plat_hold_dir(dir, held))) {
        // A directory that the link rule refuses refuses its user file too,
        // and so does one that the board's account may not reach.
        if (*err == ENOENT || *err == ENOTDIR || *err == err_link_refused) return lock_no_dir;
        if (*err == EACCES && acting_uid() != geteuid()) return lock_no_dir;
        return lock_unsupported;
    }
    // The descriptor stays open: the lock goes with the process, however it
    // ends, and the directory is the one the run works in even unlocked.
    // The directory's own lock is still taken where it can be, so that a
    // run of an older build, which locks only that, is kept out too.
    if (flock(held->file->fd, LOCK_EX | LOCK_NB) != 0) {
        *err = errno;
        if (*err != EWOULDBLOCK) return lock_file_instead(held, err, holder);
        find_lock_holder(held->file->fd, holder);
        plat_release_dir(held);
        return lock_busy;
    }
    if (!lock_file_too) return lock_taken;
    lock_outcome file = lock_file_instead(held, err, holder);
    if (file == lock_busy) return lock_busy;
    // A lock file that cannot be made leaves the directory's lock alone,
    // which keeps out every run that may read the directory.
    *err = 0;
    return lock_taken;
}

bool plat_lock_still_named(const held_dir& held) {
    return lock_fd < 0 || (held.file && named_as(held.file->fd, lock_fd));
}

int plat_hold_served_dir(const std::string& dir, held_dir* held) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    held->file = wrap(fd, dir);
    held->path = dir;
    return 0;
}
