#include "bbsdata/replace.h"

#include <memory>

#include "bbsdata/dos_name.h"
#include "bbsdata/user_record.h"
#include "platform/platform.h"

struct made_file {
    std::string path;
    int fd = -1;  // still open for writing, or -1
    made_file* next = nullptr;
};

namespace {

// Large enough that a copy costs few system calls, small enough that memory
// stays flat however many users there are.
constexpr size_t copy_buffer_size = 256 * 1024;  // the backup copy, where there are no hard links

// What the run has made in the data directory and not yet handed over, in
// the order it was made: the failure path and a stop remove these, and
// nothing else.
made_file* made_list = nullptr;

made_file* note_made(const std::string& path, int fd) {
    made_file** end = &made_list;
    while (*end) end = &(*end)->next;
    *end = new made_file;
    (*end)->path = path;
    (*end)->fd = fd;
    return *end;
}

// The file is closed by its owner, or has become one of the BBS's own names.
void note_closed(made_file* m) {
    if (m) m->fd = -1;
}

// The name is the BBS's now: off the list, never to be removed by the run.
void hand_over(made_file* m) {
    for (made_file** p = &made_list; *p; p = &(*p)->next)
        if (*p == m) {
            *p = m->next;
            delete m;
            return;
        }
}

// The backup of a file system without hard links: a whole, synced copy
// under the copy's name, renamed to USER.B$K only once whole.
int copy_to_temp_backup(const user_file_paths& paths, made_file** backup) {
    int in = -1;
    int err = plat_open_read(paths.user_file, true, &in);
    if (err) return err;
    int out = -1;
    err = plat_create_new(paths.copy_backup, &out);
    if (err) {
        plat_close(in);
        return err;
    }
    made_file* copy = note_made(paths.copy_backup, out);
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
    note_closed(copy);
    if (!err) err = close_err;
    if (!err) err = plat_replace(paths.copy_backup, paths.temp_backup);
    if (err) return err;
    copy->path = paths.temp_backup;  // the same file, under the name it now has
    *backup = copy;
    return 0;
}

}  // namespace

int create_new_user_file(const std::string& host_path, user_writer* w) {
    int err = plat_create_new(host_path, &w->fd);
    if (err) return err;
    w->made = note_made(host_path, w->fd);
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
    note_closed(w->made);
    w->fd = -1;
    return err ? err : close_err;
}

void undo_made_files() {
    while (made_file* m = made_list) {
        // Closed first: on a full disk that frees the blocks at once.
        if (m->fd >= 0) plat_close(m->fd);
        plat_remove(m->path);
        made_list = m->next;
        delete m;
    }
}

int make_temp_backup(const user_file_paths& paths, bool* copied, made_file** backup) {
    *copied = false;
    *backup = nullptr;
    int err = plat_link(paths.user_file, paths.temp_backup);
    if (!err) {
        *backup = note_made(paths.temp_backup, -1);
        return 0;
    }
    if (!plat_no_hard_links(err)) return err;
    *copied = true;
    return copy_to_temp_backup(paths, backup);
}

int put_new_in_place(const user_file_paths& paths, user_writer* w, made_file* backup) {
    int err = plat_replace(paths.new_file, paths.user_file);
    if (err) return err;
    // USER.L$T is USER.LST now, and USER.B$K, if any, the only whole copy
    // of the old file: neither may be removed any more.
    hand_over(w->made);
    w->made = nullptr;
    hand_over(backup);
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
