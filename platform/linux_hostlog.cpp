// Linux: the host side's own log, and the system log.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux_detail.h"
#include "platform/platform.h"

using namespace linux_detail;

int plat_open_log(const std::string& path, plat_file** f) {
    *f = nullptr;
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT) fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0640);
    if (fd < 0) return fail_errno();
    struct stat st;
    int err = fstat(fd, &st) != 0    ? fail_errno()
              : !S_ISREG(st.st_mode) ? err_not_regular
              : st.st_nlink > 1      ? err_other_names
                                     : 0;
    if (err) {
        close(fd);
        return err;
    }
    fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    *f = wrap(fd, path);
    return 0;
}

// Straight to the socket rather than through syslog(3), which says nothing
// when it cannot reach the daemon.
int plat_syslog(const std::string& line) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail_errno();
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    // user.err: facility 1, severity 3.
    std::string message = "<11>rostrim: " + line;
    int err = 0;
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
        send(fd, message.data(), message.size(), 0) < 0)
        err = fail_errno();
    close(fd);
    return err;
}
