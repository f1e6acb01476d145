// What the Linux files of the platform unit share among themselves, and
// nothing above platform.h sees.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

#include "platform/plat_common.h"
#include "platform/platform.h"

struct plat_file {
    int fd = -1;
    std::string path;  // the name it was opened by: what access is asked of
};

namespace linux_detail {

inline int fail_errno() {
    return errno ? errno : EIO;
}

// A descriptor just opened, as the plat_file the seam hands out.
inline plat_file* wrap(int fd, const std::string& path = std::string()) {
    plat_file* f = new plat_file;
    f->fd = fd;
    f->path = path;
    return f;
}

// A descriptor opened without blocking, kept where it is a regular file
// (the flag taken off again), else closed: the error (linux_files.cpp).
int keep_if_regular(int fd);
void identity_of(const struct stat& st, file_identity* id);

// The link walk's own word for a refusal by its rule (linux_paths.cpp), told
// apart from the system's EACCES only where the lock must; everyone else
// sees EACCES.
constexpr int err_link_refused = -100;

inline int rule_error(int err) {
    return err == err_link_refused ? EACCES : err;
}

// What open_walked asks of the last part, besides the link rule.
enum walk_rule {
    walk_no_links = 1,  // a link is refused (err_symlink), not followed
    walk_one_name = 2,  // a file with other names is refused (err_other_names)
    walk_fresh = 4,     // a name that is there at all gives EEXIST, untouched
    // The path is the data path, or a name in its directory: held to the
    // folders of STATUS.DAT's owner where plat_judge_status_file says so.
    walk_data_dir = 8,
    walk_data_file = 16,
};

// Opens path, relative to the directory at (AT_FDCWD: the current one), as
// open(2) would with flags, but by the link rule of linux_paths.cpp and the
// walk_rule bits of rules. The type of what is reached is judged from its
// O_PATH descriptor before it is opened for real: opening a device can act.
int open_walked(int at, const std::string& path, int flags, mode_t mode, int rules, int* out);

// --- The identity the run works in (linux_identity.cpp)

// The account whose file-system identity the run has: the main directory's
// owner in a root run that acts as it, else the effective user.
uid_t acting_uid();
// The file-system uid the process has this moment.
uid_t fs_uid();
// STATUS.DAT's owner, where its data path is held to that owner's folders.
bool data_path_judged(uid_t* owner);
// Root's file-system identity back, and dropped again: 0 where the run does
// not act as another account, else 0 or the error of a value not taken.
int root_back();
int root_drop();

// A read lease on the open descriptor, as plat_take_lease takes it
// (linux_lease.cpp).
lease_outcome take_read_lease(int fd, int* err);

// Sets the stop handlers (linux_stops.cpp).
void catch_stops();

}  // namespace linux_detail
