// Linux: the look through /proc for another process that holds the user
// file open for writing, through any mount, namespace or overlay.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <linux/kcmp.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux_detail.h"
#include "platform/platform.h"

using namespace linux_detail;

namespace {

constexpr long proc_super_magic = 0x9fa0;         // statfs's f_type of a /proc mount
constexpr long overlay_super_magic = 0x794c7630;  // and of an overlay

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// A process that ended while it was looked at, and one the system does not
// show us: neither leaves the scan incomplete.
bool gone(int err) {
    return err == ENOENT || err == ESRCH;
}
bool hidden(int err) {
    return err == EACCES || err == EPERM;
}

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
// An overlay whose upper directory cannot be found either way may be
// writing USER.LST all the same: *unknown says so, and the scan fails.
bool overlay_holds(int pid_dir, const std::string& link, const char* pid, long mnt_id, dev_t dev,
                   bool* unknown) {
    struct statfs fs;
    if (statfs(link.c_str(), &fs) != 0 || fs.f_type != overlay_super_magic) return false;
    std::string upper = overlay_upper_dir(pid_dir, mnt_id);
    bool found_one = false;
    if (!upper.empty() && upper[0] == '/') {
        for (const std::string& where : {upper, std::string("/proc/") + pid + "/root" + upper}) {
            struct stat st;
            if (stat(where.c_str(), &st) != 0) continue;
            if (st.st_dev == dev) return true;
            found_one = true;
        }
    }
    if (!found_one) *unknown = true;
    return false;
}

// A writable shared mapping of the file outlives the descriptor it was made
// by: "7f..-7f.. rw-s 00000000 08:01 1234567 /path" in /proc/PID/maps.
bool maps_for_writing(int pid_dir, dev_t dev, ino_t ino, int* err) {
    int fd = openat(pid_dir, "maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    char want[48];
    std::snprintf(want, sizeof want, " %02x:%02x %llu", major(dev), minor(dev),
                  static_cast<unsigned long long>(ino));
    size_t want_len = std::strlen(want);
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fd);
    for (size_t at = text.find(" rw-s "); at != std::string::npos;
         at = text.find(" rw-s ", at + 1)) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // " rw-s OFFSET DEV INODE": the device and inode follow the offset.
        size_t dev_at = line.find(' ', 6);
        if (dev_at != std::string::npos && line.compare(dev_at, want_len, want) == 0 &&
            (line.size() == dev_at + want_len || line[dev_at + want_len] == ' '))
            return true;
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

// The permitted capabilities of this process, or of the process whose
// /proc directory is pid_dir.
unsigned long long own_permitted() {
    __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &head, data) != 0) return 0;
    return data[0].permitted | static_cast<unsigned long long>(data[1].permitted) << 32;
}

// A process of root's with powers this run lacks (a container's own init,
// say) may keep root's look out: no account the board runs as can start
// one, so it is passed over as one that cannot be seen at all.
bool beyond_this_run(int pid_dir, unsigned long long ours) {
    int fd = openat(pid_dir, "status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    const char* uid = std::strstr(buf, "\nUid:");
    const char* caps = std::strstr(buf, "\nCapPrm:");
    if (!uid || !caps) return false;
    char* end = nullptr;
    for (int i = 0; i < 4; i++) {  // real, effective, saved, file system
        if (std::strtoul(uid + (i ? 0 : 5), &end, 10) != 0) return false;
        uid = end;
    }
    unsigned long long theirs = std::strtoull(caps + 8, nullptr, 16);
    return (theirs & ~ours) != 0;
}

struct writer_scan {
    dev_t dev = 0;
    ino_t ino = 0;
    int err = 0;  // the failure that left the scan incomplete
    // Root's identity with CAP_SYS_PTRACE is shown every process: one kept
    // from it all the same (an LSM, a hidden /proc) is not nobody.
    bool sees_all = false;
    unsigned long long permitted = 0;  // this run's capabilities
    // Someone may hold the file for writing: the dearer looks (the threads'
    // own tables, the mappings) are made only then.
    bool maybe_written = true;
    bool written = false;  // and the system says someone does
    int unseen_pid = 0;    // a process of the run's own account kept from it
    std::string unseen_command;
};

// The system itself knows whether anyone holds the file open for writing,
// however they hold it: a read lease is granted only where nobody does. It
// is given back at once; a node that opens the file meanwhile waits for
// that. Only where the lease is granted is nobody writing; a refusal on a
// file system whose leases see every writer says someone is.
bool maybe_written(int fd, bool* written) {
    int err = 0;
    lease_outcome got = take_read_lease(fd, &err);
    *written = got == lease_written;
    if (got != lease_taken) return true;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
}

uid_t process_uid(int pid_dir) {
    struct stat st;
    return fstatat(pid_dir, "", &st, AT_EMPTY_PATH) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Whether one descriptor table (/proc/PID/fdinfo, or a thread's own under
// /proc/PID/task/TID) holds the file open for writing. Only a descriptor
// open for writing whose inode number is the file's is followed to its file,
// so no other file is touched and a dead network mount cannot hang the scan.
// The file's device and inode then tell it, whatever mount, namespace or
// subvolume the holder reached it through; an overlay's file, by the device
// of the overlay's upper layer.
bool table_holds(int pid_dir, const std::string& table, const char* pid, writer_scan* s, int* err) {
    bool found = false;
    int fds = openat(pid_dir, (table + "fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fds >= 0 ? fdopendir(fds) : nullptr;
    if (!d) {
        *err = errno;
        if (fds >= 0) close(fds);
    }
    while (d && !found && !*err) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e) {
            *err = errno;
            break;
        }
        if (!all_digits(e->d_name)) continue;
        fd_info info;
        if (int got = read_fdinfo(dirfd(d), e->d_name, &info)) {
            if (!gone(got)) *err = got;
            continue;
        }
        if ((info.flags & O_ACCMODE) == O_RDONLY) continue;
        if (info.has_ino && info.ino != s->ino) continue;
        struct statx sx;
        std::string link = table + "fd/" + e->d_name;
        if (statx(pid_dir, link.c_str(), AT_STATX_DONT_SYNC, STATX_INO, &sx) != 0) {
            if (!gone(errno)) *err = errno;
            continue;
        }
        if (sx.stx_ino != s->ino) continue;
        bool unknown = false;
        found = makedev(sx.stx_dev_major, sx.stx_dev_minor) == s->dev ||
                overlay_holds(pid_dir, std::string("/proc/") + pid + "/" + link, pid, info.mnt_id,
                              s->dev, &unknown);
        if (unknown) s->err = ENOENT;  // not the process gone: its layer not found
    }
    if (d) closedir(d);
    return found;
}

// The threads of the group whose descriptor tables are not the leader's: a
// thread that called unshare(CLONE_FILES), or every thread once the leader
// has exited. kcmp tells two tables apart where it may be asked; where it
// may not, each thread's table is read.
bool threads_hold(int pid_dir, const char* pid, writer_scan* s, int* err) {
    int tasks = openat(pid_dir, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = tasks >= 0 ? fdopendir(tasks) : nullptr;
    if (!d) {
        if (tasks >= 0) close(tasks);
        return false;  // the process ended, or shows no threads: its own table was read
    }
    std::vector<std::string> others;
    while (struct dirent* e = readdir(d))
        if (all_digits(e->d_name) && std::strcmp(e->d_name, pid) != 0) others.push_back(e->d_name);
    closedir(d);
    long leader = std::atol(pid);
    bool found = false;
    for (size_t i = 0; i < others.size() && !found && !*err; i++) {
        long tid = std::atol(others[i].c_str());
        if (syscall(SYS_kcmp, leader, tid, KCMP_FILES, 0, 0) == 0) continue;
        int got = 0;
        found = table_holds(pid_dir, "task/" + others[i] + "/", pid, s, &got);
        if (got && !gone(got)) *err = got;
    }
    return found;
}

// Whether the process holds the file open for writing: in a descriptor
// table of its threads, or as a writable shared mapping.
bool holds_for_writing(int proc_dir, const char* pid, writer_scan* s, writer_info* w) {
    int pid_dir = openat(proc_dir, pid, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (pid_dir < 0) {
        if (!gone(errno)) s->err = errno;
        return false;
    }
    int err = 0;
    bool found = table_holds(pid_dir, "", pid, s, &err);
    if (!found && s->maybe_written && (!err || gone(err))) {
        err = 0;
        found = threads_hold(pid_dir, pid, s, &err);
        if (!found && !err) found = maps_for_writing(pid_dir, s->dev, s->ino, &err);
    }
    if (err && !gone(err) && hidden(err) && !s->sees_all && s->unseen_pid == 0 &&
        process_uid(pid_dir) == acting_uid()) {
        // One of the run's own account's processes that it may not look
        // into (not dumpable, say): said, never counted as nobody.
        s->unseen_pid = std::atoi(pid);
        s->unseen_command = command_of(pid_dir);
    }
    if (err && !gone(err) &&
        (!hidden(err) || (s->sees_all && !beyond_this_run(pid_dir, s->permitted))))
        s->err = err;
    if (found) {
        w->pid = std::atoi(pid);
        w->command = command_of(pid_dir);
        w->writing = true;
    }
    close(pid_dir);
    return found;
}

}  // namespace

namespace {

writer_outcome find_writer(plat_file* f, writer_info* w) {
    struct stat st;
    if (fstat(f->fd, &st) != 0) {
        w->err = fail_errno();
        return writer_check_failed;
    }
    struct statfs fs;
    if (statfs("/proc", &fs) != 0) {
        if (errno == ENOENT) {
            w->why = " (no /proc)";
            return writer_no_proc;
        }
        w->err = fail_errno();
        return writer_check_failed;
    }
    if (fs.f_type != proc_super_magic) {
        w->why = " (no /proc)";
        return writer_no_proc;
    }

    writer_scan s;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.sees_all = fs_uid() == 0 && may_look_into_all();
    s.permitted = own_permitted();
    s.maybe_written = maybe_written(f->fd, &s.written);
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
    // Whoever it is hides from every look: a descriptor in flight in a
    // socket, io_uring's registered files.
    if (s.written) return writer_unnamed;
    // A process of another account shows its descriptors only to a run
    // that may trace it; the owner's, which may be the BBS, matter most.
    w->owner = static_cast<int>(st.st_uid);
    if (st.st_uid != geteuid() && !may_look_into_all()) return writer_owner_unseen;
    if (s.unseen_pid) {
        w->pid = s.unseen_pid;
        w->command = s.unseen_command;
        return writer_process_unseen;
    }
    return writer_none;
}

}  // namespace

// The look is made with root's identity where the run works as the board's
// account: that account's identity sees only its own programs.
writer_outcome plat_find_writer(plat_file* f, writer_info* w) {
    if ((w->err = root_back())) return writer_check_failed;
    writer_outcome out = find_writer(f, w);
    if (int err = root_drop()) {
        w->err = err;
        return writer_check_failed;
    }
    return out;
}
