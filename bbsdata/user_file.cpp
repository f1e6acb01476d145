#include "bbsdata/user_file.h"

#include <algorithm>
#include <cstring>

#include "bbsdata/dos_name.h"

namespace {

// Large enough that a pass costs few system calls, small enough that memory
// stays flat however many users there are.
constexpr size_t copy_buffer_size = 256 * 1024;  // the backup copy, where there are no hard links

// What the run has made in the data directory and not yet handed over: the
// failure path and a stop remove these, and nothing else.
struct made_file {
    std::string path;
    int fd = -1;  // still open for writing, or -1
};
made_file made[3];

void note_made(const std::string& path, int fd) {
    for (made_file& m : made)
        if (m.path.empty()) {
            m.path = path;
            m.fd = fd;
            return;
        }
}

made_file* find_made(const std::string& path) {
    for (made_file& m : made)
        if (m.path == path) return &m;
    return nullptr;
}

// The file is closed by its owner, or has become one of the BBS's own names.
void note_closed(const std::string& path) {
    if (made_file* m = find_made(path)) m->fd = -1;
}

void forget_made(const std::string& path) {
    if (made_file* m = find_made(path)) *m = made_file();
}

// The backup of a file system without hard links: a whole, synced copy
// under the copy's name, renamed to USER.B$K only once whole.
int copy_to_temp_backup(const user_file_paths& paths) {
    int in = -1;
    int err = plat_open_read(paths.user_file, true, &in);
    if (err) return err;
    int out = -1;
    err = plat_create_new(paths.copy_backup, &out);
    if (err) {
        plat_close(in);
        return err;
    }
    note_made(paths.copy_backup, out);
    err = plat_copy_access(in, out);
    std::unique_ptr<unsigned char[]> buf(new unsigned char[copy_buffer_size]);
    while (!err) {
        int64_t r = plat_read(in, buf.get(), copy_buffer_size);
        if (r < 0) err = static_cast<int>(-r);
        if (r <= 0) break;
        size_t done;
        err = plat_write_all(out, buf.get(), static_cast<size_t>(r), &done);
    }
    plat_close(in);
    if (!err) err = plat_sync(out);
    int close_err = plat_close(out);
    note_closed(paths.copy_backup);
    if (!err) err = close_err;
    if (!err) err = plat_replace(paths.copy_backup, paths.temp_backup);
    if (err) return err;
    forget_made(paths.copy_backup);
    note_made(paths.temp_backup, -1);
    return 0;
}

}  // namespace

int open_user_file(const std::string& host_path, bool for_process, user_reader* r) {
    int err = plat_open_read(host_path, for_process, &r->fd);
    if (!err && for_process) err = plat_check_writable(r->fd, host_path);
    if (!err) err = plat_identity(r->fd, &r->opened);
    if (err) {
        close_user_file(r);
        return err;
    }
    r->size = r->opened.size;
    r->record_count = r->size / static_cast<int64_t>(user_record_size);
    // The new file is written fastest in halves of 256 KiB; a pass that
    // writes nothing reads fastest through a ring that stays in the cache.
    r->half = for_process ? 256 * 1024 : 128 * 1024;
    r->ring.reset(new unsigned char[2 * r->half]);
    r->base = r->read_end = r->next = 0;
    r->at_end = false;
    r->wrapped_at = -1;
    return 0;
}

read_outcome read_user_records(user_reader* r, user_record** recs, size_t* count,
                               const unsigned char** bytes, size_t* n, int* err) {
    const int64_t record = static_cast<int64_t>(user_record_size);
    const int64_t half = static_cast<int64_t>(r->half);
    const size_t ring_size = 2 * r->half;  // a power of two
    for (;;) {
        int64_t at = r->next * record;
        if (at + record <= r->read_end) {
            size_t pos = static_cast<size_t>(at) & (ring_size - 1);
            size_t here = static_cast<size_t>((r->read_end - at) / record);
            size_t before_wrap = (ring_size - pos) / user_record_size;
            if (before_wrap > 0) {
                *recs = reinterpret_cast<user_record*>(r->ring.get() + pos);
                *count = std::min(here, before_wrap);
            } else {
                size_t first = ring_size - pos;
                std::memcpy(r->wrapped.bytes, r->ring.get() + pos, first);
                std::memcpy(r->wrapped.bytes + first, r->ring.get(), user_record_size - first);
                r->wrapped_at = at;
                *recs = &r->wrapped;
                *count = 1;
            }
            r->next += static_cast<int64_t>(*count);
            return read_whole_record;
        }
        if (!r->at_end && r->read_end - r->base < static_cast<int64_t>(ring_size)) {
            // The next half, or the rest of one a short read left open.
            size_t pos = static_cast<size_t>(r->read_end) & (ring_size - 1);
            size_t room = r->half - static_cast<size_t>(r->read_end % half);
            int64_t got = plat_read(r->fd, r->ring.get() + pos, room);
            if (got < 0) {
                *err = static_cast<int>(-got);
                return read_failed;
            }
            if (got == 0) r->at_end = true;
            r->read_end += got;
            continue;
        }
        // The oldest half has had all its records handed out (the record
        // that does not fit starts past it), or the file has ended: the
        // half goes, up to the end of the last whole record at most.
        int64_t done = std::min(r->base + half, r->next * record);
        if (done <= r->base) return read_at_end;
        *bytes = r->ring.get() + (static_cast<size_t>(r->base) & (ring_size - 1));
        *n = static_cast<size_t>(done - r->base);
        r->base = done;
        return read_half_done;
    }
}

void mark_user_deleted(user_reader* r, user_record* rec) {
    rec->bytes[flags_at] |= flag_deleted;
    if (rec == &r->wrapped)
        r->ring[(static_cast<size_t>(r->wrapped_at) + flags_at) & (2 * r->half - 1)] |= flag_deleted;
}

void close_user_file(user_reader* r) {
    if (r->fd >= 0) plat_close(r->fd);
    r->fd = -1;
    r->ring.reset();
}

int create_new_user_file(const std::string& host_path, user_writer* w) {
    int err = plat_create_new(host_path, &w->fd);
    if (err) return err;
    note_made(host_path, w->fd);
    w->written = 0;
    w->failed_record = -1;
    return 0;
}

int write_user_bytes(user_writer* w, const unsigned char* bytes, size_t n) {
    size_t done = 0;
    int err = plat_write_all(w->fd, bytes, n, &done);
    w->written += static_cast<int64_t>(done);
    if (err) w->failed_record = w->written / static_cast<int64_t>(user_record_size);
    return err;
}

int complete_new_user_file(user_writer* w) {
    int err = plat_sync(w->fd);
    int close_err = plat_close(w->fd);
    for (made_file& m : made)
        if (m.fd == w->fd) m.fd = -1;
    w->fd = -1;
    return err ? err : close_err;
}

void undo_made_files() {
    for (made_file& m : made) {
        if (m.path.empty()) continue;
        // Closed first: on a full disk that frees the blocks at once.
        if (m.fd >= 0) plat_close(m.fd);
        plat_remove(m.path);
        m = made_file();
    }
}

int make_temp_backup(const user_file_paths& paths, bool* copied) {
    *copied = false;
    int err = plat_link(paths.user_file, paths.temp_backup);
    if (!err) {
        note_made(paths.temp_backup, -1);
        return 0;
    }
    if (!plat_no_hard_links(err)) return err;
    *copied = true;
    return copy_to_temp_backup(paths);
}

int put_new_in_place(const user_file_paths& paths) {
    int err = plat_replace(paths.new_file, paths.user_file);
    if (err) return err;
    // USER.L$T is USER.LST now, and USER.B$K, if any, the only whole copy
    // of the old file: neither may be removed any more.
    forget_made(paths.new_file);
    forget_made(paths.temp_backup);
    return 0;
}

int keep_temp_backup(const user_file_paths& paths) {
    return plat_replace(paths.temp_backup, paths.backup_file);
}

int sync_user_dir(const user_file_paths& paths) {
    return plat_sync_dir(host_dir_of(paths.user_file));
}

recovery recover_temp_backup(const user_file_paths& paths, int* err) {
    *err = 0;
    file_identity left, user;
    if (plat_path_identity(paths.temp_backup, &left) != 0) return nothing_left;
    // The same file as USER.LST, or a whole copy made while USER.L$T still
    // waited for its rename: the old file is USER.LST itself. Otherwise the
    // stopped run had put its new file in place, and USER.B$K is the only
    // copy of the file before it: the backup that run meant to keep.
    bool same = plat_path_identity(paths.user_file, &user) == 0 && same_file(left, user);
    if (same || plat_exists(paths.new_file)) {
        *err = plat_remove(paths.temp_backup);
        return left_removed;
    }
    *err = plat_replace(paths.temp_backup, paths.backup_file);
    return left_kept_as_backup;
}
