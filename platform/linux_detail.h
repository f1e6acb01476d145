// What the Linux files of the platform unit share among themselves, and
// nothing above platform.h sees.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"

struct plat_file {
    int fd = -1;
    std::string path;  // the name it was opened by: what access is asked of
};

namespace linux_detail {

inline int fail_errno() { return errno ? errno : EIO; }

// A descriptor just opened, as the plat_file the seam hands out.
inline plat_file* wrap(int fd, const std::string& path = std::string()) {
    plat_file* f = new plat_file;
    f->fd = fd;
    f->path = path;
    return f;
}

// The link walk's own word for a refusal by its rule (linux_paths.cpp), told
// apart from the system's EACCES only where the lock must; everyone else
// sees EACCES.
constexpr int err_link_refused = -100;

inline int rule_error(int err) { return err == err_link_refused ? EACCES : err; }

// Opens path, relative to the directory at (AT_FDCWD: the current one), as
// open(2) would with flags, but by the link rule of linux_paths.cpp. With
// no_links a last part that is itself a link is refused (err_symlink) and
// not followed.
int open_walked(int at, const std::string& path, int flags, mode_t mode, bool no_links, int* out);

// Sets the stop handlers (linux_signals.cpp).
void catch_stops();

}  // namespace linux_detail
