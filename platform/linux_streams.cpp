// Linux: the process's set-up, writing, and the standard streams.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux_detail.h"
#include "platform/platform.h"

using namespace linux_detail;

namespace {

void fix_std_streams() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is fd itself, since those below it are open.
        int got = open("/dev/null", O_RDWR);
        if (got >= 0 && got != fd) close(got);
    }
}

}  // namespace

void plat_start() {
    fix_std_streams();
    catch_stops();
}

char** plat_command_line(int*, char** argv) {
    return argv;
}

int plat_write_all(plat_file* f, const void* buf, size_t n, size_t* done) {
    const char* p = static_cast<const char*>(buf);
    *done = 0;
    while (*done < n) {
        ssize_t w = write(f->fd, p + *done, n - *done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return fail_errno();
        if (w == 0) return ENOSPC;
        *done += static_cast<size_t>(w);
    }
    return 0;
}

plat_file* plat_std_out() {
    static plat_file out{1, std::string()};
    return &out;
}

plat_file* plat_std_err() {
    static plat_file err{2, std::string()};
    return &err;
}
