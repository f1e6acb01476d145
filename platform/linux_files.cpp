// Linux: the files the BBS shares with us, opened, read and looked at.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux_detail.h"
#include "platform/plat_test.h"
#include "platform/platform.h"

using namespace linux_detail;

// The system's own text, where an error number is its own.
const char* plat_system_error_text(int err) {
    return std::strerror(err);
}

// --- Files

// A non-blocking open makes a FIFO or device harmless; the check makes it
// refused. Reads and writes of a regular file never block on the flag.
int linux_detail::keep_if_regular(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = fail_errno();
        close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return err_not_regular;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return 0;
}

void linux_detail::identity_of(const struct stat& st, file_identity* id) {
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    id->size = st.st_size;
    id->mtime_s = st.st_mtim.tv_sec;
    id->mtime_ns = st.st_mtim.tv_nsec;
    id->ctime_s = st.st_ctim.tv_sec;
    id->ctime_ns = st.st_ctim.tv_nsec;
    id->links = st.st_nlink;
}

int plat_open_read(const std::string& path, bool no_links, plat_file** f, std::string*) {
    *f = nullptr;
    int fd = -1;
    int rules = walk_data_file | (no_links ? walk_no_links : 0);
    int err = rule_error(open_walked(AT_FDCWD, path, O_RDONLY | O_NONBLOCK, 0, rules, &fd));
    if (!err) err = keep_if_regular(fd);
    if (!err) *f = wrap(fd, path);
    return err;
}

namespace {

// A report made by the run is no easier to read than the user file: it gets
// no permission bit that file lacks. Its owner may always write it: a
// read-only USER.LST, once made writable again, must not leave behind a
// log that the next run cannot open.
mode_t report_mode(const std::string& like) {
    struct stat st;
    return stat(like.c_str(), &st) == 0 ? ((0666 & st.st_mode) | S_IWUSR) : 0666;
}

// An open report, as the seam hands it out. A FIFO with no reader, a device
// with nothing behind it, a directory: not a regular file.
int report_opened(int err, int fd, const std::string& path, plat_file** f, int64_t* size) {
    if (err == ENXIO || err == EISDIR) return err_not_regular;
    if (err) return err;
    if ((err = keep_if_regular(fd))) return err;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        err = fail_errno();
        close(fd);
        return err;
    }
    *f = wrap(fd, path);
    if (size) *size = st.st_size;
    return 0;
}

}  // namespace

int plat_open_append(const std::string& path, const std::string& like, plat_file** f,
                     int64_t* size) {
    *f = nullptr;
    int got = -1;
    int err = rule_error(open_walked(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK,
                                     report_mode(like), walk_one_name, &got));
    return report_opened(err, got, path, f, size);
}

int plat_create_report(const std::string& path, const std::string& like, plat_file** f) {
    *f = nullptr;
    constexpr int tries = 5;
    mode_t mode = report_mode(like);
    for (int i = 0; i < tries; i++) {
        // A name that cannot be removed (a directory, say) says why at the create.
        int removed = unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
        int got = -1;
        int err = rule_error(open_walked(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK,
                                         mode, walk_fresh, &got));
        if (err != EEXIST) return report_opened(err, got, path, f, nullptr);
        if (removed) return removed == EISDIR ? err_not_regular : removed;
    }
    return err_name_reused;
}

int plat_create_new(const std::string& path, plat_file** f) {
    // A stale name that cannot be removed (a directory, say) is reported by
    // the exclusive create below.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    *f = fd < 0 ? nullptr : wrap(fd, path);
    return fd < 0 ? errno : 0;
}

int64_t plat_read(plat_file* f, void* buf, size_t n) {
    for (;;) {
        ssize_t r = read(f->fd, buf, n);
        if (r >= 0) return r;
        if (errno != EINTR) return -static_cast<int64_t>(fail_errno());
    }
}

int plat_sync(plat_file* f) {
    return fsync(f->fd) != 0 ? fail_errno() : 0;
}

int plat_close(plat_file* f) {
    if (!f) return 0;
    int err = close(f->fd) != 0 ? fail_errno() : 0;
    delete f;
    return err;
}

int plat_truncate(plat_file* f, int64_t size) {
    return ftruncate(f->fd, size) != 0 ? fail_errno() : 0;
}

int plat_rewind(plat_file* f) {
    return lseek(f->fd, 0, SEEK_SET) != 0 ? fail_errno() : 0;
}

int64_t plat_file_size(plat_file* f) {
    struct stat st;
    return fstat(f->fd, &st) == 0 ? st.st_size : -1;
}

int plat_identity(plat_file* f, file_identity* id) {
    struct stat st;
    if (fstat(f->fd, &st) != 0) return fail_errno();
    identity_of(st, id);
    return 0;
}

bool plat_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int plat_check_writable(plat_file* f) {
    struct stat st;
    if (fstat(f->fd, &st) != 0) return fail_errno();
    // Root may write anything; a file without any write bit is still the
    // DOS read-only attribute, and the sysop meant it.
    if ((st.st_mode & 0222) == 0) return EACCES;
    if (faccessat(AT_FDCWD, f->path.c_str(), W_OK, AT_EACCESS) != 0) return fail_errno();
    return 0;
}
