#include "bbsdata/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bbsdata/dos_name.h"

namespace {

// Large enough that a pass costs few system calls, small enough that memory
// stays flat however many users there are.
constexpr size_t read_buffer_size = 256 * 1024;
constexpr size_t write_buffer_size = 125 * user_record_size;  // whole records, about 256 KiB

int write_all(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        if (w == 0) return EIO;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// Owner first: a change of owner clears the set-id bits that fchmod restores.
void copy_owner_and_mode(int from_fd, int to_fd) {
    struct stat st;
    if (fstat(from_fd, &st) != 0) return;
    if (fchown(to_fd, st.st_uid, st.st_gid) != 0) {
        // Only root may give a file away; the file stays the sysop's own.
    }
    fchmod(to_fd, st.st_mode & 07777);
}

int create_exclusive(const std::string& path, int like_fd) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        // Not removable (a directory, say): the exclusive create reports it.
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -errno;
    copy_owner_and_mode(like_fd, fd);
    return fd;
}

int sync_and_close(int fd) {
    int err = fsync(fd) != 0 ? errno : 0;
    if (close(fd) != 0 && err == 0) err = errno;
    return err;
}

// The backup of a file system without hard links: a whole, synced copy, or none.
int copy_to_backup(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    int out = create_exclusive(to, in);
    if (out < 0) {
        close(in);
        return -out;
    }
    std::unique_ptr<unsigned char[]> buf(new unsigned char[read_buffer_size]);
    int err = 0;
    for (;;) {
        ssize_t r = read(in, buf.get(), read_buffer_size);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) err = errno;
        if (r <= 0) break;
        err = write_all(out, buf.get(), static_cast<size_t>(r));
        if (err) break;
    }
    close(in);
    int close_err = sync_and_close(out);
    if (!err) err = close_err;
    if (err) unlink(to.c_str());
    return err;
}

bool no_hard_links(int err) {
    return err == EPERM || err == EXDEV || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

void sync_directory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The rename has happened; a file system that cannot sync a directory
    // changes nothing about which file is USER.LST.
    fsync(fd);
    close(fd);
}

}  // namespace

int open_user_file(const std::string& host_path, user_reader* r) {
    r->fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (r->fd < 0) return errno;
    struct stat st;
    if (fstat(r->fd, &st) != 0) return errno;
    r->size = st.st_size;
    r->record_count = st.st_size / static_cast<int64_t>(user_record_size);
    r->buf.reset(new unsigned char[read_buffer_size]);
    r->start = r->end = 0;
    r->at_end = false;
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(r->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return 0;
}

read_outcome read_user_record(user_reader* r, const user_record** rec, int* err) {
    while (r->end - r->start < user_record_size && !r->at_end) {
        if (r->start > 0) {
            std::memmove(r->buf.get(), r->buf.get() + r->start, r->end - r->start);
            r->end -= r->start;
            r->start = 0;
        }
        ssize_t n = read(r->fd, r->buf.get() + r->end, read_buffer_size - r->end);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = errno;
            return read_failed;
        }
        if (n == 0) r->at_end = true;
        r->end += static_cast<size_t>(n);
    }
    if (r->end - r->start < user_record_size) return read_at_end;
    *rec = reinterpret_cast<const user_record*>(r->buf.get() + r->start);
    r->start += user_record_size;
    return read_whole_record;
}

void close_user_file(user_reader* r) {
    if (r->fd >= 0) close(r->fd);
    r->fd = -1;
    r->buf.reset();
}

int create_new_user_file(const std::string& host_path, const user_reader& like, user_writer* w) {
    int fd = create_exclusive(host_path, like.fd);
    if (fd < 0) return -fd;
    w->fd = fd;
    w->buf.reset(new unsigned char[write_buffer_size]);
    w->used = 0;
    return 0;
}

// Writes the records gathered so far.
static int write_block(user_writer* w) {
    int err = write_all(w->fd, w->buf.get(), w->used);
    w->used = 0;
    return err;
}

int write_user_record(user_writer* w, const user_record& rec, bool set_deleted) {
    if (w->used + user_record_size > write_buffer_size) {
        int err = write_block(w);
        if (err) return err;
    }
    unsigned char* copy = w->buf.get() + w->used;
    std::memcpy(copy, rec.bytes, user_record_size);
    if (set_deleted) copy[flags_at] |= flag_deleted;
    w->used += user_record_size;
    return 0;
}

int complete_new_user_file(user_writer* w) {
    int err = write_block(w);
    w->buf.reset();
    int close_err = sync_and_close(w->fd);
    w->fd = -1;
    return err ? err : close_err;
}

swap_step replace_user_file(const user_file_paths& paths, bool keep_backup, int* err) {
    if (keep_backup) {
        if (unlink(paths.backup_file.c_str()) != 0 && errno != ENOENT) {
            *err = errno;
            return swap_remove_backup;
        }
        if (link(paths.user_file.c_str(), paths.backup_file.c_str()) != 0) {
            *err = errno;
            if (!no_hard_links(*err)) return swap_make_backup;
            *err = copy_to_backup(paths.user_file, paths.backup_file);
            if (*err) return swap_make_backup;
        }
    }
    if (rename(paths.new_file.c_str(), paths.user_file.c_str()) != 0) {
        *err = errno;
        return swap_rename_new;
    }
    sync_directory(host_dir_of(paths.user_file));
    return swap_done;
}
