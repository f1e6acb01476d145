// Linux: the read leases that hold other writers back during the swap, and
// what a file system's type tells of them.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "platform/linux_detail.h"
#include "platform/platform.h"

using namespace linux_detail;

namespace {

struct file_system_kind {
    unsigned long type;  // statfs's f_type
    const char* name;
    bool local;  // every writer goes through this kernel, so a lease sees them all
};

// Where a lease is trusted: a file system served by this kernel alone.
// A network or stacked one (its writers on another machine, or in a lower
// layer or a user daemon) never breaks a lease for them.
const file_system_kind kinds[] = {
    {0xEF53, "ext4", true},       {0x58465342, "xfs", true},    {0x9123683E, "btrfs", true},
    {0xF2F52010, "f2fs", true},   {0x01021994, "tmpfs", true},  {0x6969, "nfs", false},
    {0xFF534D42, "cifs", false},  {0xFE534D42, "smb", false},   {0x517B, "smb", false},
    {0x65735546, "fuse", false},  {0x01021997, "9p", false},    {0x794c7630, "overlay", false},
    {0x00C36400, "ceph", false},  {0x2011BAB0, "exfat", false}, {0x4d44, "vfat", false},
    {0x7366746e, "ntfs3", false},
};

const file_system_kind* kind_of(unsigned long type) {
    for (const file_system_kind& k : kinds)
        if (k.type == type) return &k;
    return nullptr;
}

int set_read_lease(int fd) {
    return fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 0 : fail_errno();
}

}  // namespace

lease_outcome linux_detail::take_read_lease(int fd, int* err) {
    *err = 0;
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) {
        *err = fail_errno();
        return lease_none;
    }
    const file_system_kind* k = kind_of(static_cast<unsigned long>(fs.f_type));
    if (!k || !k->local) return lease_none;
    // A break's notice is a signal to the holder: SIGURG, which is ignored
    // unless caught, in place of SIGIO, which would end the run.
    if (fcntl(fd, F_SETSIG, SIGURG) != 0) {
        *err = fail_errno();
        return lease_none;
    }
    int got = set_read_lease(fd);
    struct stat st;
    if (got == EACCES && fs_uid() == 0 && fstat(fd, &st) == 0 && st.st_uid != 0) {
        // Root without CAP_LEASE may still take it as the file's owner.
        setfsuid(st.st_uid);
        got = set_read_lease(fd);
        setfsuid(0);
    }
    if (got == 0) return lease_taken;
    if (got == EAGAIN) return lease_written;
    *err = got;
    return lease_none;
}

lease_outcome plat_take_lease(plat_file* f, int* err) {
    return take_read_lease(f->fd, err);
}

// A pending break reads as F_UNLCK, and so does a lease the system broke
// once its grace ran out; a file that cannot be asked counts as broken.
bool plat_lease_broken(plat_file* f) {
    return fcntl(f->fd, F_GETLEASE) != F_RDLCK;
}

void plat_drop_lease(plat_file* f) {
    if (f) fcntl(f->fd, F_SETLEASE, F_UNLCK);
}

std::string plat_file_system_name(plat_file* f) {
    struct statfs fs;
    if (fstatfs(f->fd, &fs) != 0) return "unknown";
    unsigned long type = static_cast<unsigned long>(fs.f_type);
    if (const file_system_kind* k = kind_of(type)) return k->name;
    char hex[32];
    std::snprintf(hex, sizeof hex, "type 0x%lx", type);
    return hex;
}
