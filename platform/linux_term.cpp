// Linux: the controlling terminal and its character set.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <string>

#include "platform/linux_detail.h"
#include "platform/platform.h"

using namespace linux_detail;

// --- The terminal

plat_file* plat_open_terminal() {
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return fd < 0 ? nullptr : wrap(fd);
}

bool plat_same_terminal(plat_file* f, plat_file* tty) {
    struct stat a, b;
    return isatty(f->fd) && fstat(f->fd, &a) == 0 && fstat(tty->fd, &b) == 0 &&
           a.st_rdev == b.st_rdev;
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
const char* plat_line_down() {
    return "\033D";
}
