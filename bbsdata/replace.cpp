#include "bbsdata/replace.h"

#include <cstring>
#include <memory>

#include "bbsdata/dos_name.h"
#include "bbsdata/user_record.h"
#include "platform/platform.h"

namespace {

// Large enough that a copy costs few system calls, small enough that memory
// stays flat however many users there are.
constexpr size_t copy_buffer_size = 256 * 1024;

// What the unit has made and not yet given over: the new file, the old
// file's second name (its link, or its copy where there are no hard links),
// each at most once a run.
struct made_name {
    const held_dir* dir = nullptr;      // where it was made; nullptr: a free slot
    const std::string* name = nullptr;  // its name there
    plat_file* file = nullptr;          // still open for writing, or null
};
made_name made[3];

// The leases of the swap's last steps (Linux): one on USER.LST's read
// descriptor, one on the new file opened again for reading.
struct swap_leases {
    plat_file* old_file = nullptr;  // the reader's, not ours to close
    plat_file* new_file = nullptr;
};

void let_go(swap_leases* l) {
    plat_drop_lease(l->old_file);
    plat_drop_lease(l->new_file);
    plat_close(l->new_file);
    *l = swap_leases();
}

made_name* note_made(const held_dir& dir, const std::string& name, plat_file* file) {
    for (made_name& m : made)
        if (!m.dir) {
            m = made_name{&dir, &name, file};
            return &m;
        }
    return nullptr;  // not reached: each slot's name is made once a run
}

// The file is closed by its maker, or has become one of the BBS's own names.
void note_closed(made_name* m) {
    if (m) m->file = nullptr;
}

// The name is the BBS's now: never to be removed by the run.
void give_over(made_name* m) {
    if (m) *m = made_name();
}

// A host path's name within its directory.
std::string name_of(const std::string& host_path) {
    size_t slash = host_path.find_last_of("/\\");
    return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

// The backup of a file system without hard links: a whole, synced copy
// under the copy's name, renamed to USER.B$K only once whole.
int copy_to_temp_backup(const held_dir& dir, const swap_names& n, const std::string& temp,
                        made_name** backup) {
    plat_file* in = nullptr;
    int err = plat_open_read_in(dir, n.user_file, &in);
    if (err) return err;
    plat_file* out = nullptr;
    err = plat_create_in(dir, n.copy_backup, &out, in);
    if (err) {
        plat_close(in);
        return err;
    }
    made_name* copy = note_made(dir, n.copy_backup, out);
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
    if (!err) err = plat_replace_in(dir, n.copy_backup, temp);
    if (err) return err;
    copy->name = &temp;  // the same file, under the name it now has
    *backup = copy;
    return 0;
}

// Step 4: USER.B$K (or USER.R$K), a second name of USER.LST or a whole copy
// of it; USER.N$K only ever a second name, which NOBACKUP needs only to put
// the old file back.
int make_temp_backup(const held_dir& dir, const swap_names& n, const std::string& temp,
                     bool link_only, bool* copied, made_name** backup) {
    *copied = false;
    *backup = nullptr;
    int err = plat_link_in(dir, n.user_file, temp);
    if (!err) {
        *backup = note_made(dir, temp, nullptr);
        return 0;
    }
    if (!plat_no_hard_links(err)) return err;
    if (link_only) return 0;
    *copied = true;
    return copy_to_temp_backup(dir, n, temp, backup);
}

// The backups from the newest: USER.BAK, then USER.BK1 to USER.BK6.
const std::string& generation(const swap_names& n, int g) {
    return g == 0 ? n.backup_file : n.older[g - 1];
}

// The lowest generation whose name is free; older_backups + 1 where none is.
int first_free_generation(const held_dir& dir, const swap_names& n, int* at) {
    for (*at = 0; *at <= older_backups; ++*at) {
        entry_facts f;
        if (int err = plat_entry_facts(dir, generation(n, *at), n.user_file, &f)) return err;
        if (!f.exists) return 0;
    }
    return 0;
}

// Each backup moves up a generation, into the lowest free name; see replace.h.
// *moved is the generation a failed step was moving: the file that is held.
int shift_backups(const held_dir& dir, const swap_names& n, int* moved) {
    int at = 0;
    if (int err = first_free_generation(dir, n, &at)) return err;
    bool full = at > older_backups;
    int free_at = full ? older_backups : at;
    *moved = older_backups;
    if (full)
        if (int err = plat_remove_in(dir, generation(n, older_backups))) return err;
    for (int g = free_at; g > 0; g--) {
        *moved = g - 1;
        if (int err = plat_replace_in(dir, generation(n, g - 1), generation(n, g))) return err;
    }
    *moved = -1;
    return 0;
}

// Step 7: the old file under the name it keeps. *moved as shift_backups
// gives it; -1 where the old file's own rename failed.
int keep_old_file(const held_dir& dir, const swap_names& n, swap_keep keep, int* moved) {
    *moved = -1;
    if (keep == keep_restored) return plat_replace_in(dir, n.temp_restored, n.restored);
    if (int err = shift_backups(dir, n, moved)) return err;
    return plat_replace_in(dir, n.temp_backup, n.backup_file);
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
        int64_t got_a = read_full(fa, x.get(), copy_buffer_size);
        int64_t got_b = read_full(fb, y.get(), copy_buffer_size);
        same = got_a >= 0 && got_a == got_b &&
               std::memcmp(x.get(), y.get(), static_cast<size_t>(got_a)) == 0;
        if (got_a <= 0) break;
    }
    plat_close(fa);
    plat_close(fb);
    return same;
}

// A stopped run's leftover temp (of identity id) is USER.LST itself, by its
// inode or as a whole copy made before that run's first rename.
bool is_user_file_itself(const held_dir& dir, const swap_names& n, const std::string& temp,
                         const file_identity& id) {
    file_identity user;
    return plat_name_identity(dir, n.user_file, &user) == 0 &&
           (same_file(id, user) || same_bytes(dir, temp, n.user_file));
}

// One leftover judged; see replace.h.
int judge(const held_dir& dir, const std::string& name, const std::string& user_file,
          bool may_be_user_file, leftover* verdict, file_identity* judged = nullptr) {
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

// Step 5: USER.LST, still open, is the file the pass read, as it was, and
// its name still leads to it, in a data directory whose name still leads to
// the directory held.
// Once the old file has its second name, its change time is the link's:
// the rest must still be as the pass read it.
bool user_file_unchanged(const held_dir& dir, const swap_names& n, const user_reader& old,
                         bool linked = false) {
    file_identity now, named;
    if (plat_identity(old.file, &now) != 0) return false;
    if (linked) {
        now.ctime_s = old.opened.ctime_s;
        now.ctime_ns = old.opened.ctime_ns;
    }
    return unchanged(now, old.opened) && plat_dir_still_named(dir) &&
           plat_name_identity(dir, n.user_file, &named) == 0 && same_file(named, old.opened);
}

swap_outcome failed_at(swap_step step, int err) {
    swap_outcome out;
    out.step = step;
    out.err = err;
    return out;
}

// A leftover USER.B$K or USER.R$K judged a run's, removed or kept.
swap_outcome recover_left(const held_dir& dir, const swap_names& n, swap_keep keep,
                          leftover verdict, const file_identity& judged_id) {
    const std::string& temp = keep == keep_restored ? n.temp_restored : n.temp_backup;
    bool backup = keep == keep_backup;
    swap_outcome out;
    file_identity left;
    if (plat_name_identity(dir, temp, &left) != 0) return out;
    // A run's USER.B$K cannot be replaced by another account where the
    // directory is sticky, so the file judged is the one renamed below. The
    // change time tells a new file that got a freed inode's number.
    if (verdict != left_by_a_run || !same_file(left, judged_id) ||
        left.ctime_s != judged_id.ctime_s || left.ctime_ns != judged_id.ctime_ns) {
        out.step = backup ? swap_planted_backup : swap_planted_restored;
        return out;
    }
    // The same file as USER.LST, or a whole copy made before the stopped
    // run's first rename: the old file is USER.LST itself. Otherwise that
    // run had put its new file in place, and the leftover is the only copy
    // of the file before it: the backup that run meant to keep.
    if (is_user_file_itself(dir, n, temp, left)) {
        if ((out.err = plat_remove_in(dir, temp)))
            out.step = backup ? swap_left_not_removed : swap_restored_not_removed;
        return out;
    }
    if ((out.err = keep_old_file(dir, n, keep, &out.moved)))
        out.step = backup ? swap_left_not_kept : swap_restored_not_kept;
    else if (backup)
        out.left_kept = true;
    else
        out.restored_kept = true;
    return out;
}

// The backups can be moved: each there is a regular file or a symbolic link
// (whose own name moves, never what it leads to), of an account the
// leftover rule trusts.
swap_outcome check_backups(const held_dir& dir, const swap_names& n) {
    swap_outcome out;
    for (int g = 0; g <= older_backups; g++) {
        entry_facts f;
        if ((out.err = plat_entry_facts(dir, generation(n, g), n.user_file, &f))) {
            out.step = swap_leftover_unreadable;
        } else if (f.exists && !f.regular && !f.link) {
            out.step = swap_backup_not_regular;
        } else if (f.exists && !f.trusted_owner) {
            out.step = swap_backup_untrusted;
        }
        if (out.step != swap_done) {
            out.generation = g;
            return out;
        }
    }
    return out;
}

}  // namespace

int name_after_recovery(const held_dir& dir, const swap_names& n, int g, std::string* name,
                        bool* shifted) {
    *name = generation(n, g);
    *shifted = false;
    leftovers left;
    if (int err = judge_leftovers(dir, n, &left)) return err;
    if (left.temp_backup != left_by_a_run) return 0;
    if (is_user_file_itself(dir, n, n.temp_backup, left.temp_backup_id)) return 0;
    *shifted = true;
    // As shift_backups moves them: those up to the lowest free name by one,
    // the rest where they are; none free, and all of them move.
    int at = 0;
    if (int err = first_free_generation(dir, n, &at)) return err;
    int free_at = at > older_backups ? older_backups : at;
    if (g == 0)
        *name = n.temp_backup;
    else if (g <= free_at)
        *name = generation(n, g - 1);
    return 0;
}

swap_outcome recover_temp_backup(const held_dir& dir, const swap_names& n,
                                 const leftovers& judged) {
    return recover_left(dir, n, keep_backup, judged.temp_backup, judged.temp_backup_id);
}

run_paths find_run_paths(const user_file_names& dos, bool all) {
    run_paths p;
    p.user_file = dos_host_path(dos.user_file);
    p.dir = host_dir_of(p.user_file);
    // Each lookup walks the directories afresh; ESTIMATE needs only the one.
    if (!all) return p;
    p.in_dir.user_file = name_of(p.user_file);
    p.in_dir.new_file = name_of(dos_host_path(dos.new_file));
    p.in_dir.backup_file = name_of(dos_host_path(dos.backup_file));
    p.in_dir.temp_backup = name_of(dos_host_path(dos.temp_backup));
    p.in_dir.copy_backup = name_of(dos_host_path(dos.copy_backup));
    p.in_dir.temp_nobackup = name_of(dos_host_path(dos.temp_nobackup));
    for (int i = 0; i < older_backups; i++)
        p.in_dir.older[i] = name_of(dos_host_path(dos.older[i]));
    p.in_dir.restored = name_of(dos_host_path(dos.restored));
    p.in_dir.temp_restored = name_of(dos_host_path(dos.temp_restored));
    return p;
}

swap_outcome swap_recover(const held_dir& dir, const run_paths& paths, bool backup) {
    const swap_names& n = paths.in_dir;
    leftovers left;
    if (int err = judge_leftovers(dir, n, &left)) return failed_at(swap_leftover_unreadable, err);
    if (left.temp_backup == left_by_another) return failed_at(swap_planted_backup, 0);
    if (left.temp_restored == left_by_another) return failed_at(swap_planted_restored, 0);
    // A USER.B$K to recover moves the backups, whatever this run keeps.
    if (backup || left.temp_backup == left_by_a_run) {
        swap_outcome fit = check_backups(dir, n);
        if (fit.step != swap_done) return fit;
    }
    if (int err = plat_remove_in(dir, n.copy_backup)) return failed_at(swap_copy_not_removed, err);
    // A stopped run's new file, up to the whole file's size, goes whatever
    // this run then decides; so does NOBACKUP's second name of the old file.
    // What no run makes (a directory, say) is left to the new file's create.
    entry_facts left_new;
    if (int err = plat_entry_facts(dir, n.new_file, n.user_file, &left_new))
        return failed_at(swap_leftover_unreadable, err);
    if (left_new.regular || left_new.link)
        if (int err = plat_remove_in(dir, n.new_file)) return failed_at(swap_new_not_removed, err);
    if (int err = plat_remove_in(dir, n.temp_nobackup))
        return failed_at(swap_nobackup_not_removed, err);
    swap_outcome out = recover_left(dir, n, keep_backup, left.temp_backup, left.temp_backup_id);
    if (out.step != swap_done) return out;
    swap_outcome restored =
        recover_left(dir, n, keep_restored, left.temp_restored, left.temp_restored_id);
    restored.left_kept = out.left_kept;
    return restored;
}

swap_outcome swap_begin(user_swap* s, const held_dir& dir, const run_paths& paths, plat_file* old) {
    s->dir = &dir;
    s->paths = &paths;
    s->written = 0;
    s->failed_record = -1;
    if (int err = plat_create_in(dir, paths.in_dir.new_file, &s->file, old))
        return failed_at(swap_not_created, err);
    note_made(dir, paths.in_dir.new_file, s->file);
    if (int err = plat_identity(s->file, &s->made)) return failed_at(swap_not_created, err);
    if (int err = plat_copy_access(old, s->file)) return failed_at(swap_access_not_copied, err);
    swap_outcome out;
    if (!plat_owner_keeps_access(old, s->file, &out.owner))
        out.step = swap_owner_locked_out;
    else
        plat_owner_changed(old, s->file, &out.old_owner, &out.new_owner);
    return out;
}

int swap_write(user_swap* s, const unsigned char* bytes, size_t n) {
    size_t done = 0;
    int err = plat_write_all(s->file, bytes, n, &done);
    s->written += static_cast<int64_t>(done);
    if (err) s->failed_record = s->written / static_cast<int64_t>(user_record_size);
    return err;
}

namespace {

// Step 3's leases, where the system has them: on USER.LST as the reader
// holds it, and on the new file, opened again for reading, where that is
// still the file swap_begin made.
swap_outcome take_leases(const held_dir& dir, const swap_names& n, const user_swap& s,
                         plat_file* old, swap_leases* leases) {
    swap_outcome out;
    int err = 0;
    switch (plat_take_lease(old, &err)) {
        case lease_no_leases:
            return out;
        case lease_none:
            out.no_lease = true;
            out.lease_err = err;
            out.lease_fs = plat_file_system_name(old);
            return out;
        case lease_written:
            out.step = swap_writer_unnamed;  // unless the scan names them
            return out;
        case lease_taken:
            break;
    }
    leases->old_file = old;
    if ((err = plat_open_read_in(dir, n.new_file, &leases->new_file))) {
        let_go(leases);
        return failed_at(swap_not_reopened, err);
    }
    file_identity now;
    if ((err = plat_identity(leases->new_file, &now)) || !same_file(now, s.made)) {
        let_go(leases);
        return failed_at(err ? swap_not_reopened : swap_new_file_replaced, err);
    }
    switch (plat_take_lease(leases->new_file, &err)) {
        case lease_taken:
            // Written by someone else between the run's sync and the lease:
            // whoever it was has closed it again, which no lease sees.
            if ((err = plat_identity(leases->new_file, &now)) || !unchanged(now, s.left)) {
                let_go(leases);
                if (err) return failed_at(swap_not_reopened, err);
                out.step = swap_opened;
                out.new_file_opened = true;
            }
            break;
        case lease_written:  // someone holds the new file for writing already
            let_go(leases);
            out.step = swap_opened;
            out.new_file_opened = true;
            break;
        case lease_none:
        case lease_no_leases:
            // Half a guard is none: the checks stand alone, as said.
            let_go(leases);
            out.no_lease = true;
            out.lease_err = err;
            out.lease_fs = plat_file_system_name(old);
            break;
    }
    return out;
}

// The look for writers where no lease keeps them out, with what the lease
// attempt found; refused: the system said someone writes the file.
swap_outcome scan_for_writers(plat_file* old, const swap_outcome& lease, bool refused) {
    swap_outcome out = lease;
    out.step = swap_done;
    switch (plat_find_writer(old, &out.writer)) {
        case writer_found:
            out.step = swap_writer_found;
            return out;
        case writer_check_failed:
            out.step = swap_writer_unchecked;
            return out;
        case writer_unnamed:
            out.step = swap_writer_unnamed;
            return out;
        // What cannot be seen at all was said when USER.LST was opened.
        case writer_none:
        case writer_no_proc:
        case writer_owner_unseen:
        case writer_process_unseen:
            break;
    }
    if (refused) out.step = swap_writer_unnamed;
    return out;
}

}  // namespace

swap_outcome swap_commit(user_swap* s, user_reader* old, swap_keep keep) {
    const held_dir& dir = *s->dir;
    const run_paths& paths = *s->paths;
    const swap_names& n = paths.in_dir;
    made_name* new_file = nullptr;
    for (made_name& m : made)
        if (m.name == &n.new_file) new_file = &m;

    // 3.
    // Its size and times as the run's last write left them: a write by
    // another program before the lease below (during the sync, say) would
    // leave the same file under the same name, and only these tell it once
    // the lease is held. A sync changes none of them.
    int err = plat_identity(s->file, &s->left);
    if (!err) err = plat_sync(s->file);
    int close_err = plat_close(s->file);
    note_closed(new_file);
    s->file = nullptr;
    if (err || close_err) return failed_at(swap_not_completed, err ? err : close_err);
    swap_leases leases;
    swap_outcome out = take_leases(dir, n, *s, old->file, &leases);
    bool lease_refused = out.step == swap_writer_unnamed;
    // A name that leads to another file now is not the run's to remove.
    if (out.step == swap_new_file_replaced) give_over(new_file);
    if (out.step != swap_done && !lease_refused) return out;
    bool leased = leases.old_file != nullptr;

    if (!user_file_unchanged(dir, n, *old)) {
        let_go(&leases);
        return failed_at(swap_user_file_changed, 0);
    }
    // Without a lease the scan comes here too: a holder found now leaves no
    // second name behind, which Windows would not let the run remove under it.
    if (!leased) {
        swap_outcome scan = scan_for_writers(old->file, out, lease_refused);
        if (scan.step != swap_done) return scan;
    }

    // 4.
    made_name* temp_backup = nullptr;
    bool copied = false;
    const std::string& temp = keep == keep_restored ? n.temp_restored
                              : keep == keep_backup ? n.temp_backup
                                                    : n.temp_nobackup;
    if (keep != keep_nothing || leased) {
        if ((err = make_temp_backup(dir, n, temp, keep == keep_nothing, &copied, &temp_backup))) {
            let_go(&leases);
            return failed_at(swap_backup_not_made, err);
        }
    }

    // 5. A lock file removed or replaced during the run has let the next
    // run in, or will.
    if (!plat_lock_still_named(dir)) {
        let_go(&leases);
        return failed_at(swap_lock_lost, 0);
    }
    if (!user_file_unchanged(dir, n, *old, temp_backup && !copied)) {
        let_go(&leases);
        return failed_at(swap_user_file_changed, 0);
    }
    if (!leased) {
        swap_outcome scan = scan_for_writers(old->file, out, false);
        if (scan.step != swap_done) return scan;
    } else {
        bool old_opened = plat_lease_broken(leases.old_file);
        if (old_opened || plat_lease_broken(leases.new_file)) {
            let_go(&leases);
            out.step = swap_opened;
            out.new_file_opened = !old_opened;
            return out;
        }
    }
    file_identity named;
    if (plat_name_identity(dir, n.new_file, &named) != 0 || !same_file(named, s->made)) {
        let_go(&leases);
        give_over(new_file);
        return failed_at(swap_new_file_replaced, 0);
    }
    // Asked of the open file, as the sync's look was: the same file as the
    // name leads to, just seen.
    file_identity leased_now;
    if (leased &&
        (plat_identity(leases.new_file, &leased_now) != 0 || !unchanged(leased_now, s->left))) {
        let_go(&leases);
        out.step = swap_opened;
        out.new_file_opened = true;
        return out;
    }
    if ((out.stop = plat_stop_asked())) {
        let_go(&leases);
        out.step = swap_stop_asked;
        return out;
    }

    // 6. Where an open file cannot be replaced, the platform lets go of
    // USER.LST first, and a refusal names whoever else holds it.
    if ((err = plat_replace_open(dir, n.new_file, n.user_file, &old->file, &out.holder))) {
        let_go(&leases);
        if (err == err_held)
            out.step = swap_held;
        else
            out = failed_at(swap_not_renamed, err);
        return out;
    }
    // USER.L$T is USER.LST now, and USER.B$K, if any, the only whole copy of
    // the old file: neither may be removed any more.
    give_over(new_file);
    give_over(temp_backup);
    if (leased) {
        bool old_opened = plat_lease_broken(leases.old_file);
        bool new_opened = plat_lease_broken(leases.new_file);
        if (old_opened && !new_opened && temp_backup && !copied &&
            plat_replace_in(dir, temp, n.user_file) == 0) {
            let_go(&leases);
            close_user_file(old);
            plat_sync_dir(dir);
            out.step = swap_opened;
            return out;
        }
        let_go(&leases);
        if (old_opened) {
            // Nothing more moves: the old file, as its opener writes it,
            // stays under its second name.
            out.opened_kept_aside = temp_backup && !copied;
            out.opened_lost = !out.opened_kept_aside;
            out.sync_err = plat_sync_dir(dir);
            close_user_file(old);
            return out;
        }
    }

    // 7.
    if (keep != keep_nothing) out.keep_err = keep_old_file(dir, n, keep, &out.moved);
    if (keep == keep_nothing && temp_backup) plat_remove_in(dir, n.temp_nobackup);
    out.sync_err = plat_sync_dir(dir);
    close_user_file(old);
    return out;
}

void swap_rollback() {
    for (made_name& m : made) {
        if (!m.dir) continue;
        // Closed first: on a full disk that frees the blocks at once.
        plat_close(m.file);
        plat_remove_in(*m.dir, *m.name);
        m = made_name();
    }
}

int judge_leftovers(const held_dir& dir, const swap_names& n, leftovers* left) {
    int err = judge(dir, n.new_file, n.user_file, false, &left->new_file);
    if (!err) err = judge(dir, n.copy_backup, n.user_file, false, &left->copy_backup);
    if (!err)
        err =
            judge(dir, n.temp_backup, n.user_file, true, &left->temp_backup, &left->temp_backup_id);
    if (!err)
        err = judge(dir, n.temp_restored, n.user_file, true, &left->temp_restored,
                    &left->temp_restored_id);
    return err;
}
