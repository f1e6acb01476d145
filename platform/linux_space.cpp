// Room on a file system, as the account that runs sees it.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include "platform/linux_detail.h"

using linux_detail::fail_errno;

namespace {

// statfs's f_type of the file systems where a link cannot be counted on:
// DOS's FAT and exFAT in the kernel, anything through FUSE (a USB disk's
// exFAT or FAT through its helper), and the Windows shares. There the
// backup may have to be a whole copy of USER.LST, and room is kept for it.
constexpr long msdos_magic = 0x4d44;
constexpr long exfat_magic = 0x2011bab0;
constexpr long fuse_magic = 0x65735546;
constexpr long smb_magic = 0x517b;
constexpr long cifs_magic = static_cast<long>(0xff534d42);
constexpr long smb2_magic = static_cast<long>(0xfe534d42);

bool may_lack_links(long type) {
    return type == msdos_magic || type == exfat_magic || type == fuse_magic || type == smb_magic ||
           type == cifs_magic || type == smb2_magic;
}

}  // namespace

int plat_disk_room(plat_file* f, disk_room* room) {
    struct statvfs vfs;
    struct statfs fs;
    struct stat st;
    if (fstatvfs(f->fd, &vfs) != 0 || fstatfs(f->fd, &fs) != 0 || fstat(f->fd, &st) != 0)
        return fail_errno();
    int64_t unit = static_cast<int64_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    room->free_bytes = static_cast<int64_t>(vfs.f_bavail) * unit;
    room->block = unit > 0 ? unit : 1;
    room->id = static_cast<uint64_t>(st.st_dev);
    room->links = !may_lack_links(static_cast<long>(fs.f_type));
    return 0;
}
