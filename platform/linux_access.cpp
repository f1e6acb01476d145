// Linux: the new file given the old one's owner, mode, ACL and user
// attributes, and the check that its owner keeps its access.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/linux_detail.h"
#include "platform/platform.h"

using namespace linux_detail;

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
bool no_xattrs(int err) {
    return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

int copy_acl(int from_fd, int to_fd) {
    const char* acl = "system.posix_acl_access";
    std::vector<char> buf;
    ssize_t n = get_xattr(from_fd, acl, &buf);
    if (n > 0)
        return fsetxattr(to_fd, acl, buf.data(), static_cast<size_t>(n), 0) != 0 ? fail_errno() : 0;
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

int plat_copy_access(plat_file* from, plat_file* to) {
    int from_fd = from->fd, to_fd = to->fd;
    struct stat st, now;
    if (fstat(from_fd, &st) != 0 || fstat(to_fd, &now) != 0) return fail_errno();
    // Owner first: giving a file away clears the set-id bits that fchmod
    // then restores. Only root may give a file away: a run that works as
    // the board's account takes root's identity back for this alone, on the
    // new file's descriptor. Each is set only where it differs, so that a
    // file system without owners (a FAT or FUSE mount) is never asked.
    if (now.st_uid != st.st_uid || now.st_gid != st.st_gid) {
        if (int err = root_back()) return err;
        if (fchown(to_fd, st.st_uid, st.st_gid) != 0 &&
            fchown(to_fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // Neither: the owner's access is checked on what the file got.
        }
        if (int err = root_drop()) return err;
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

// The access bits that apply to uid on a file, as the kernel picks them.
// Which groups the owner's programs have is not known: a service may run
// without the supplementary groups the account database gives it, so only
// the owner's and everyone's bits count.
unsigned access_of(uid_t uid, const struct stat& st) {
    if (st.st_uid == uid) return (st.st_mode >> 6) & 7;
    return st.st_mode & 7;
}

}  // namespace

// The owner was given or the run refused before the pass (plat_can_keep_owner).
bool plat_owner_changed(plat_file*, plat_file*, std::string*, std::string*) {
    return false;
}

bool plat_owner_keeps_access(plat_file* old_file, plat_file* new_file, int* owner) {
    struct stat old_st, new_st;
    if (fstat(old_file->fd, &old_st) != 0 || fstat(new_file->fd, &new_st) != 0) return false;
    *owner = static_cast<int>(old_st.st_uid);
    if (old_st.st_uid == 0) return true;
    unsigned had = (old_st.st_mode >> 6) & 7;
    return (access_of(old_st.st_uid, new_st) & had) == had;
}

// The DOS read-only attribute, as POSIX has it.
bool plat_read_only(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

const char* plat_read_only_clearing() {
    return "chmod u+w, or ATTRIB -R in DOS";
}
