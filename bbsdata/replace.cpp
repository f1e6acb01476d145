#include "bbsdata/replace.h"

#include <cstring>
#include <memory>

#include "bbsdata/user_record.h"
#include "platform/platform.h"

struct made_file {
    held_dir dir;      // where it was made
    std::string name;  // its name there
    plat_file* file = nullptr;  // still open for writing, or null
    made_file* next = nullptr;
};

namespace {

// Large enough that a copy costs few system calls, small enough that memory
// stays flat however many users there are.
constexpr size_t copy_buffer_size = 256 * 1024;

// What the run has made and not yet handed over, in the order it was made:
// the failure path and a stop remove these, and nothing else.
made_file* made_list = nullptr;

made_file* note_made(const held_dir& dir, const std::string& name, plat_file* file) {
    made_file** end = &made_list;
    while (*end) end = &(*end)->next;
    *end = new made_file;
    (*end)->dir = dir;
    (*end)->name = name;
    (*end)->file = file;
    return *end;
}

// The file is closed by its owner, or has become one of the BBS's own names.
void note_closed(made_file* m) {
    if (m) m->file = nullptr;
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

// A host path's name within its directory.
std::string name_of(const std::string& host_path) {
    size_t slash = host_path.find_last_of("/\\");
    return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

// The backup of a file system without hard links: a whole, synced copy
// under the copy's name, renamed to USER.B$K only once whole.
int copy_to_temp_backup(const held_dir& dir, const user_file_paths& paths, made_file** backup) {
    plat_file* in = nullptr;
    int err = plat_open_read_in(dir, name_of(paths.user_file), &in);
    if (err) return err;
    plat_file* out = nullptr;
    err = plat_create_in(dir, name_of(paths.copy_backup), &out);
    if (err) {
        plat_close(in);
        return err;
    }
    made_file* copy = note_made(dir, name_of(paths.copy_backup), out);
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
    if (!err) err = plat_replace_in(dir, copy->name, name_of(paths.temp_backup));
    if (err) return err;
    copy->name = name_of(paths.temp_backup);  // the same file, under the name it now has
    *backup = copy;
    return 0;
}

// Reads up to n bytes, fewer only at the end of the file; -1 on a failure.
int64_t read_full(plat_file* f, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        int64_t r = plat_read(f, buf + got, n - got);
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(got);
}

// Two files hold the same bytes. A file that cannot be read is not the same.
bool same_bytes(const held_dir& dir, const std::string& a, const std::string& b) {
    plat_file *fa = nullptr, *fb = nullptr;
    if (plat_open_read_in(dir, a, &fa) != 0) return false;
    if (plat_open_read_in(dir, b, &fb) != 0) {
        plat_close(fa);
        return false;
    }
    bool same = plat_file_size(fa) == plat_file_size(fb);
    std::unique_ptr<unsigned char[]> x(new unsigned char[copy_buffer_size]);
    std::unique_ptr<unsigned char[]> y(new unsigned char[copy_buffer_size]);
    while (same) {
        int64_t n = read_full(fa, x.get(), copy_buffer_size);
        int64_t m = read_full(fb, y.get(), copy_buffer_size);
        same = n >= 0 && n == m && std::memcmp(x.get(), y.get(), static_cast<size_t>(n)) == 0;
        if (n <= 0) break;
    }
    plat_close(fa);
    plat_close(fb);
    return same;
}

// One leftover judged; see replace.h.
int judge(const held_dir& dir, const std::string& name, const std::string& user_file, bool may_be_user_file,
          leftover* verdict, file_identity* judged = nullptr) {
    entry_facts f;
    int err = plat_entry_facts(dir, name, user_file, &f);
    if (err) return err;
    if (judged) *judged = f.id;
    if (!f.exists) {
        *verdict = none_left;
        return 0;
    }
    bool one_name = f.id.links == 1;
    if (!one_name && may_be_user_file) {
        file_identity user;
        one_name = plat_name_identity(dir, user_file, &user) == 0 && same_file(user, f.id);
    }
    *verdict = f.regular && one_name && f.trusted_owner ? left_by_a_run : left_by_another;
    return 0;
}

}  // namespace

int create_new_user_file(const held_dir& dir, const std::string& host_path, user_writer* w) {
    int err = plat_create_in(dir, name_of(host_path), &w->file);
    if (err) return err;
    w->made = note_made(dir, name_of(host_path), w->file);
    w->written = 0;
    w->failed_record = -1;
    return 0;
}

int write_user_bytes(user_writer* w, const unsigned char* bytes, size_t n) {
    size_t done = 0;
    int err = plat_write_all(w->file, bytes, n, &done);
    w->written += static_cast<int64_t>(done);
    if (err) w->failed_record = w->written / static_cast<int64_t>(user_record_size);
    return err;
}

int complete_new_user_file(user_writer* w) {
    int err = plat_sync(w->file);
    int close_err = plat_close(w->file);
    note_closed(w->made);
    w->file = nullptr;
    return err ? err : close_err;
}

void undo_made_files() {
    while (made_file* m = made_list) {
        // Closed first: on a full disk that frees the blocks at once.
        plat_close(m->file);
        plat_remove_in(m->dir, m->name);
        made_list = m->next;
        delete m;
    }
}

int make_temp_backup(const held_dir& dir, const user_file_paths& paths, bool* copied, made_file** backup) {
    *copied = false;
    *backup = nullptr;
    int err = plat_link_in(dir, name_of(paths.user_file), name_of(paths.temp_backup));
    if (!err) {
        *backup = note_made(dir, name_of(paths.temp_backup), nullptr);
        return 0;
    }
    if (!plat_no_hard_links(err)) return err;
    *copied = true;
    return copy_to_temp_backup(dir, paths, backup);
}

int put_new_in_place(const held_dir& dir, const user_file_paths& paths, user_writer* w, made_file* backup,
                     plat_file** old, std::string* holder) {
    int err = plat_replace_open(dir, name_of(paths.new_file), name_of(paths.user_file), old, holder);
    if (err) return err;
    // USER.L$T is USER.LST now, and USER.B$K, if any, the only whole copy
    // of the old file: neither may be removed any more.
    hand_over(w->made);
    w->made = nullptr;
    hand_over(backup);
    return 0;
}

int keep_temp_backup(const held_dir& dir, const user_file_paths& paths) {
    return plat_replace_in(dir, name_of(paths.temp_backup), name_of(paths.backup_file));
}

int sync_user_dir(const held_dir& dir) { return plat_sync_dir(dir); }

int judge_leftovers(const held_dir& dir, const user_file_paths& paths, leftovers* left) {
    std::string user = name_of(paths.user_file);
    int err = judge(dir, name_of(paths.new_file), user, false, &left->new_file);
    if (!err) err = judge(dir, name_of(paths.copy_backup), user, false, &left->copy_backup);
    if (!err) err = judge(dir, name_of(paths.temp_backup), user, true, &left->temp_backup, &left->temp_backup_id);
    return err;
}

bool user_file_still_named(const held_dir& dir, const user_file_paths& paths, const file_identity& opened) {
    file_identity named;
    return plat_dir_still_named(dir) && plat_name_identity(dir, name_of(paths.user_file), &named) == 0 &&
           same_file(named, opened);
}

int remove_copy_backup(const held_dir& dir, const user_file_paths& paths) {
    return plat_remove_in(dir, name_of(paths.copy_backup));
}

recovery recover_temp_backup(const held_dir& dir, const user_file_paths& paths, const leftovers& judged,
                             int* err) {
    *err = 0;
    std::string left_name = name_of(paths.temp_backup), user_name = name_of(paths.user_file);
    file_identity left, user;
    if (plat_name_identity(dir, left_name, &left) != 0) return nothing_left;
    // A run's USER.B$K cannot be replaced by another account where the
    // directory is sticky, so the file judged is the one renamed below. The
    // change time tells a new file that got a freed inode's number.
    if (judged.temp_backup != left_by_a_run || !same_file(left, judged.temp_backup_id) ||
        left.ctime_ns != judged.temp_backup_id.ctime_ns)
        return left_unjudged;
    // The same file as USER.LST, or a whole copy made before the stopped
    // run's first rename: the old file is USER.LST itself. Otherwise that
    // run had put its new file in place, and USER.B$K is the only copy of
    // the file before it: the backup that run meant to keep.
    bool same = plat_name_identity(dir, user_name, &user) == 0 &&
                (same_file(left, user) || same_bytes(dir, left_name, user_name));
    if (same) {
        *err = plat_remove_in(dir, left_name);
        return left_removed;
    }
    *err = plat_replace_in(dir, left_name, name_of(paths.backup_file));
    return left_kept_as_backup;
}
