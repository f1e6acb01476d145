#include "app/run.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/failure.h"
#include "app/hints.h"
#include "bbsdata/dos_name.h"
#include "platform/platform.h"
#include "report/console.h"
#include "report/display.h"
#include "report/report_file.h"

namespace {

constexpr char msg_keep_failed[] = "\r\nError renaming %s";
constexpr char msg_kept_as[] = "\r\nThe old user file is kept as %s";
// The old file was opened for writing by its old name while the new one
// took its place, and the new one was opened too: neither can go back.
constexpr char msg_opened_aside[] =
    "\r\n%s was opened for writing by another program during the swap; what it wrote to the "
    "old file is there";
constexpr char msg_opened_lost[] =
    "\r\n%s was opened for writing by another program during the swap; what it wrote to the "
    "old file is lost";

constexpr char msg_foreign_layout[] =
    "\r\n%s is not a whole number of 2089-byte records (%lld bytes left over); it may be from "
    "another BBS version, or damaged";

[[noreturn]] void fail_write(const run_files& files, int err) {
    // The users whose copies reached the disk stay listed, and no one after.
    const user_swap& s = files.swap;
    report_release(s.failed_record >= 0 ? s.failed_record : INT64_MAX);
    report_drop_held();
    fail(exit_new_user_file, err, msg_write_error, files.names.new_file.c_str());
}

// Another program has USER.LST open for writing: told by name, and by
// process number where the system gives one.
[[noreturn]] void refuse_writer(const run_files& files, int status, const writer_info& w) {
    const char* name = files.names.user_file.c_str();
    std::string who = plat_holder_text(w.pid, w.command);
    if (w.writing) failx(status, "\r\n%s is open for writing by %s", name, who.c_str());
    failx(status, "\r\n%s is open by %s", name, who.c_str());
}

// The system says someone holds USER.LST open for writing, and the scan
// finds nobody: a descriptor in flight in a socket, io_uring's files.
[[noreturn]] void refuse_unnamed_writer(const run_files& files, int status) {
    failx(status, "\r\n%s is open for writing by a program the scan cannot name",
          files.names.user_file.c_str());
}

[[noreturn]] void refuse_unchecked(const run_files& files, int status, int err) {
    fail(status, err, "\r\nCannot check which programs have %s open",
         files.names.user_file.c_str());
}

// Refuses while another program holds USER.LST open for writing; a scan
// that cannot be made refuses too. What cannot be seen at all is said here,
// at the first look; the swap's own look before it renames says nothing of it.
void refuse_other_writer(const run_files& files) {
    const char* name = files.names.user_file.c_str();
    writer_info w;
    switch (plat_find_writer(files.reader.file, &w)) {
        case writer_none:
            return;
        case writer_found:
            refuse_writer(files, exit_user_file, w);
        case writer_check_failed:
            refuse_unchecked(files, exit_user_file, w.err);
        case writer_unnamed:
            refuse_unnamed_writer(files, exit_user_file);
        case writer_no_proc:
            warn("\r\nCannot see which programs have %s open%s; make sure the BBS is down", name,
                 w.why.c_str());
            return;
        case writer_owner_unseen:
            warn("\r\nCannot see the programs of uid %d, who owns %s; make sure the BBS is down",
                 w.owner, name);
            return;
        case writer_process_unseen:
            warn("\r\nCannot see which files %s has open; make sure it does not hold %s",
                 plat_holder_text(w.pid, w.command).c_str(), name);
            return;
    }
}

// Another program holds USER.LST open, however it shares it.
[[noreturn]] void refuse_holder(const run_files& files, int status, const std::string& holder) {
    failx(status, "\r\n%s is open by %s", files.names.user_file.c_str(), holder.c_str());
}

// A new file that cannot be given the old one's owner and group would lock
// the board out, or hand its file to whoever ran us: refused before the pass.
void refuse_lost_owner(const run_files& files) {
    std::string owner;
    if (plat_can_keep_owner(files.reader.file, &owner)) return;
    const char* name = files.names.user_file.c_str();
    std::string me;
    int uid = 0;
    // FAT, exFAT and NTFS give every file the owner the mount names: no
    // account but root can give one away there.
    if (plat_owners_by_mount(files.reader.file) && plat_running_account(&me, &uid))
        failx(exit_user_file,
              "\r\n%s belongs to %s; mount it with uid= and gid= of %s, or run as root", name,
              owner.c_str(), me.c_str());
    if (owner == "root")
        failx(exit_user_file, "\r\n%s belongs to root; run as root so that it keeps its owner",
              name);
    failx(exit_user_file, "\r\n%s belongs to %s; run as %s or as root so that it keeps its owner",
          name, owner.c_str(), owner.c_str());
}

// A file that is not whole records is another layout, or a damaged one:
// reading it is harmless, but flags set by this layout's places would land
// inside another's fields, and the piece left over would be lost.
void refuse_foreign_layout(const run_files& files, bool process) {
    long long left_over = files.reader.size % static_cast<int64_t>(user_record_size);
    if (left_over == 0) return;
    const char* name = files.names.user_file.c_str();
    if (process) failx(exit_user_file, msg_foreign_layout, name, left_over);
    warn(msg_foreign_layout, name, left_over);
}

// The backup a RESTORE reads is of this board, and holds one of its users.
void refuse_other_board(const run_files& files) {
    if (!shares_a_user(files.match)) {
        report_drop_held();
        failx(exit_user_file, "\r\n%s holds no user of this board", files.backup_name.c_str());
    }
    if (same_board(files.match)) return;
    report_drop_held();
    failx(exit_user_file,
          "\r\n%s is not a backup of %s: %lld of its %lld users have the same name there; not "
          "restored",
          files.backup_name.c_str(), files.names.user_file.c_str(), files.match.same_names,
          files.match.common);
}

// The backup a RESTORE reads: a regular file of whole records.
void open_backup(const run_options& options, run_files* files) {
    int g = options.generation;
    const user_file_names& n = files->names;
    files->backup_name = g == 0 ? n.backup_file : n.older[g - 1];
    std::string in_dir = g == 0 ? files->host.in_dir.backup_file : files->host.in_dir.older[g - 1];
    // The preview reads what RESTORE will read, after the shift a stopped
    // run left is carried on.
    bool shifted = false;
    if (options.mode == mode_restore_preview && files->held.file) {
        if (int err = name_after_recovery(files->held, files->host.in_dir, g, &in_dir, &shifted))
            fail(exit_user_file, err, msg_error_opening, n.temp_backup.c_str());
    }
    if (shifted)
        warn(
            "\r\nA stopped run's backups will be moved up first; RESTORE does that before it "
            "puts anyone back.");
    std::string host = files->host.dir + "/" + in_dir;
    if (int err = open_user_file(host, false, &files->backup))
        fail(exit_user_file, err, msg_error_opening, files->backup_name.c_str());
    long long left_over = files->backup.size % static_cast<int64_t>(user_record_size);
    if (left_over) failx(exit_user_file, msg_foreign_layout, files->backup_name.c_str(), left_over);
}

// For a DOS name that led nowhere: which folder of this machine stood for
// its drive, or where the search for one went.
std::string looked_for(const std::string& dos_name, const std::string& host, int err) {
    if (err != ENOENT && err != ENOTDIR) return std::string();
    dos_lookup l = describe_dos_lookup(dos_name, host);
    if (!l.dos) return std::string();
    if (l.no_folder)
        return "Looked for nothing: " + con_shown(dos_name) +
               " names no folder to search for; set ROSTRIM_DRIVE_" + l.drive +
               " to the folder that stands for " + l.drive + ":";
    std::string where = con_shown_host(plat_path_shown(l.where));
    if (!l.searched) return "Looked for " + where;
    return "Looked for " + con_shown(l.dos_rest) + " under " + where +
           " and each folder above it; set ROSTRIM_DRIVE_" + l.drive +
           " to the folder that stands for " + l.drive + ":";
}

// A report or STATUS.DAT reached by another name of the file: a hard link
// made by whoever may write the folder, to a file it may not.
void refuse_second_name(int status, int err, const char* name) {
    if (err == err_other_names) failx(status, "\r\n%s has other names (hard links)", name);
}

// A root run in a main directory of another account works as that account.
void act_as_main_owner() {
    std::string account;
    int err = 0;
    switch (plat_act_as_main_owner(&account, &err)) {
        case act_self:
        case act_as_owner:
            return;
        case act_failed:
            fail(exit_status_file, err, "\r\nCannot work as %s, who owns the main directory",
                 account.c_str());
        case act_admin_elsewhere:
            warn(
                "\r\nThe main directory belongs to %s; this administrator's run may reach what "
                "that account cannot",
                account.c_str());
            return;
    }
}

// The file a failed move of the backups met: the generation being moved
// up, where the shift had got to it, which is the one another program
// holds; else the old file's own second name.
const char* moved_name(const user_file_names& n, int moved, const std::string& own) {
    if (moved < 0) return own.c_str();
    return moved == 0 ? n.backup_file.c_str() : n.older[moved - 1].c_str();
}

// What a stopped run left, sorted out or refused.
void recover_stage(run_files* files, bool backup) {
    const user_file_names& n = files->names;
    swap_outcome out = swap_recover(files->held, files->host, backup);
    const char* refused =
        out.generation == 0 ? n.backup_file.c_str() : n.older[out.generation - 1].c_str();
    switch (out.step) {
        case swap_planted_restored:
            failx(exit_user_file,
                  "\r\n%s was not left by a ROSTRIM run; move it away and run again",
                  n.temp_restored.c_str());
        case swap_backup_not_regular:
            failx(exit_user_file, "\r\n%s is not a regular file; move it away", refused);
        case swap_backup_untrusted:
            failx(exit_user_file,
                  "\r\n%s was not left by a ROSTRIM run; move it away and run again", refused);
        case swap_restored_not_removed:
            fail(exit_new_user_file, out.err, "\r\nError deleting %s", n.temp_restored.c_str());
        case swap_restored_not_kept:
            fail(exit_new_user_file, out.err, "\r\nError renaming %s", n.temp_restored.c_str());
        case swap_leftover_unreadable:
            fail(exit_user_file, out.err, msg_error_opening, n.temp_backup.c_str());
        case swap_planted_backup:
            failx(exit_user_file,
                  "\r\n%s was not left by a ROSTRIM run; move it away and run again",
                  n.temp_backup.c_str());
        case swap_copy_not_removed:
            fail(exit_new_user_file, out.err, "\r\nError deleting %s", n.copy_backup.c_str());
        case swap_new_not_removed:
            fail(exit_new_user_file, out.err, "\r\nError deleting %s", n.new_file.c_str());
        case swap_nobackup_not_removed:
            fail(exit_new_user_file, out.err, "\r\nError deleting %s", n.temp_nobackup.c_str());
        case swap_left_not_removed:
            fail(exit_new_user_file, out.err, "\r\nError deleting %s", n.temp_backup.c_str());
        case swap_left_not_kept:
            fail(exit_new_user_file, out.err, "\r\nError renaming %s",
                 moved_name(n, out.moved, n.temp_backup));
        default:
            break;
    }
    if (out.left_kept)
        warn("\r\n%s was left by a stopped run; it is now %s", n.temp_backup.c_str(),
             n.backup_file.c_str());
    if (out.restored_kept)
        warn("\r\n%s was left by a stopped run; it is now %s", n.temp_restored.c_str(),
             n.restored.c_str());
}

// The lock is held by a program that is not a ROSTRIM run: any account that
// may read the data directory can take it, and is named.
void refuse_other_locker(const run_files& files, const lock_holder& holder) {
    if (holder.pid <= 0 || holder.ours) return;
    failx(exit_user_file, "\r\n%s is locked by %s (pid %d, uid %d)", files.names.user_file.c_str(),
          holder.command.c_str(), holder.pid, holder.uid);
}

void stop_if_asked() {
    if (plat_stop stop = plat_stop_asked()) stop_run(stop);
}

const char* data_dir_name(const user_file_names& names) {
    return names.data_path.empty() ? "." : names.data_path.c_str();
}

}  // namespace

void check_zone_stage() {
    const char* tz = std::getenv("TZ");
    if (tz && !tz_has_run_form(tz))
        warn("\r\nTZ=%s is not of the form EST5EDT; the run uses EST5EDT", tz);
}

void read_status_stage(const run_options& options, run_files* files) {
    user_file_names& names = files->names;
    int err = 0;
    act_as_main_owner();
    files->status_file = dos_host_path(status_file_name);
    std::string owner;
    switch (read_status_file(files->status_file, &names, &err, &owner)) {
        case status_open_failed:
            fail_hint_main_directory();
            fail(exit_status_file, err, msg_error_opening, status_file_name);
        case status_short:
            fail(exit_status_file, err, msg_error_reading, status_file_name);
        case status_untrusted:
            refuse_second_name(exit_status_file, err, status_file_name);
            if (owner.empty()) fail(exit_status_file, err, msg_error_opening, status_file_name);
            failx(exit_status_file,
                  "\r\n%s belongs to %s; a root run reads only root's or the main "
                  "directory owner's",
                  status_file_name, owner.c_str());
        case status_read:
            break;
    }
    // The swap's names, and the backup a RESTORE or its preview reads.
    files->host = find_run_paths(names, replaces_user_file(options.mode) || restores(options.mode));
    std::string alias = dos_short_name_taken();
    if (!alias.empty())
        warn(
            "\r\n%s was found by the system's short name %s; the emulator's short names may differ",
            names.user_file.c_str(), alias.c_str());
}

void lock_stage(const run_options& options, run_files* files_out) {
    const run_files& files = *files_out;
    int err = 0;
    if (files.host.user_file.empty()) return;  // found nowhere: the user file's open says so
    lock_holder holder;
    bool changes = replaces_user_file(options.mode);
    switch (plat_lock_run(files.host.dir, files.status_file, &files_out->held, &err, &holder,
                          changes)) {
        case lock_taken:
        case lock_no_dir:
            break;  // nothing to lock: the user file's open will fail
        case lock_busy:
            refuse_other_locker(files, holder);
            failx(exit_user_file, "\r\n%s is in use by another ROSTRIM run",
                  files.names.user_file.c_str());
        case lock_refused:
            // Two runs that change the file must never interleave, and
            // nothing else keeps them apart.
            if (changes)
                fail(exit_user_file, err, "\r\nCannot lock %s on its file system (%s); not run",
                     data_dir_name(files.names), holder.command.c_str());
            [[fallthrough]];
        case lock_unsupported:
            warn("\r\nCannot lock %s - Reason: %s; make sure no other ROSTRIM run is active",
                 data_dir_name(files.names), error_text(err));
            break;
    }
}

void open_report_stage(const run_options& options, const std::string& date_text,
                       const run_files& files) {
    choose_report_file(options);
    int err = open_report_file(options, date_text, files.host.user_file);
    refuse_second_name(exit_report_file, err, audfile);
    if (err) {
        fail_hint(other_owner_hint(audfile, dos_host_path(audfile), err));
        fail(exit_report_file, err, msg_error_opening, audfile);
    }
}

void open_user_stage(const run_options& options, run_files* files) {
    const user_file_names& n = files->names;
    bool process = replaces_user_file(options.mode);
    // Which of two spellings is the board's file is a guess, and a wrong
    // one trims or lists a file that someone else put there, and lends its
    // owner to the judging of the leftovers.
    if (has_case_twin(files->host.user_file))
        failx(exit_user_file,
              "\r\n%s is spelled two ways in its folder (letter case); keep one and run again",
              n.user_file.c_str());
    // What a stopped run left is sorted out before USER.LST is looked at:
    // removing a link to it changes the file's change time. Where there is
    // no data directory to hold, USER.LST's open says so.
    if (process && files->held.file) recover_stage(files, options.backup == choice_backup);
    int err = files->host.user_file.empty()
                  ? ENOENT
                  : open_user_file(files->host.user_file, process, &files->reader);
    if (err == err_held && !files->reader.holder.empty())
        refuse_holder(*files, exit_user_file, files->reader.holder);
    if (err) {
        fail_hint(
            first_hint(first_hint(first_hint(device_hint(n.user_file, files->host.user_file, err),
                                             foreign_status_hint(n)),
                                  read_only_hint(n, files->host, err, process)),
                       looked_for(n.user_file, files->host.user_file, err)));
        fail(exit_user_file, err, msg_error_opening, n.user_file.c_str());
    }
    // The swap gives USER.LST a new file: any other name would stay on the
    // old one, and the BBS's nodes that use it would part ways.
    if (process && files->reader.opened.links > 1)
        failx(exit_user_file, "\r\n%s has other names (hard links); not replaced",
              n.user_file.c_str());
    if (process) refuse_lost_owner(*files);
    refuse_foreign_layout(*files, process);
    if (process) refuse_other_writer(*files);
    if (restores(options.mode)) open_backup(options, files);
}

void create_new_file_stage(run_files* files) {
    const user_file_names& n = files->names;
    swap_outcome out = swap_begin(&files->swap, files->held, files->host, files->reader.file);
    // Nobody was changed: the users the first pass listed are not.
    if (out.step != swap_done) report_drop_held();
    switch (out.step) {
        case swap_not_created:
            fail_hint(unwritable_dir_hint(n, files->host, out.err));
            fail(exit_new_user_file, out.err, msg_error_opening, n.new_file.c_str());
        case swap_access_not_copied:
            fail(exit_new_user_file, out.err, "\r\nError copying the access of USER.LST to %s",
                 n.new_file.c_str());
        case swap_owner_locked_out:
            failx(exit_new_user_file, "\r\n%s would lock its owner (uid %d) out; not replaced",
                  n.new_file.c_str(), out.owner);
        default:
            break;
    }
    if (!out.new_owner.empty())
        warn("\r\nThe new %s belongs to %s, the old one to %s; run the task as %s",
             n.user_file.c_str(), out.new_owner.c_str(), out.old_owner.c_str(),
             out.old_owner.c_str());
}

namespace {

void note_change(run_files* files, int64_t index) {
    std::vector<uint64_t>& bits = files->changes;
    size_t word = static_cast<size_t>(index / 64);
    if (bits.size() <= word) bits.resize(word + 1);
    bits[word] |= uint64_t(1) << (index % 64);
}

bool changes(const run_files& files, int64_t index) {
    size_t word = static_cast<size_t>(index / 64);
    return word < files.changes.size() && (files.changes[word] >> (index % 64) & 1);
}

// The records of one reader in file order, a batch at a time; a reader
// that only reads has no use for the halves it gives back.
bool next_batch(user_reader* r, const std::string& dos_name, user_record** recs, size_t* count) {
    for (;;) {
        const unsigned char* half = nullptr;
        size_t half_len = 0;
        int err = 0;
        switch (read_user_records(r, recs, count, &half, &half_len, &err)) {
            case read_at_end:
                return false;
            case read_failed:
                fail(exit_user_file, err, msg_read_error, dos_name.c_str());
            case read_half_done:
                continue;
            case read_whole_record:
                return true;
        }
    }
}

// The backup's record at the index the pass has reached, or nullptr past
// its end: the two files are read side by side.
const user_record* backup_record(run_files* files) {
    if (files->backup_left == 0) {
        if (!next_batch(&files->backup, files->backup_name, &files->backup_recs,
                        &files->backup_left))
            return nullptr;
    }
    files->backup_left--;
    return files->backup_recs++;
}

// One record of a RESTORE's first pass, beside the backup's: the users
// put back, and those changed since, are listed.
void judge_restore(const run_clock& clock, run_files* files, const user_record& rec, int64_t index,
                   run_tallies* tallies) {
    const user_record* before = backup_record(files);
    restore_verdict got = restore_record(rec, before, index, tallies, &files->match);
    if (got == restore_untouched) return;
    user_verdict v = describe_user(rec, index, clock);
    v.reason_mark = '+';
    if (got == restore_put_back)
        note_change(files, index);
    else
        v.changed_since = true;
    report_user(v);
}

}  // namespace

run_tallies run_pass(const run_options& options, const run_clock& clock, run_files* files) {
    run_tallies tallies;
    bool replaces = replaces_user_file(options.mode);
    bool restore = restores(options.mode);
    // Held until the new file holds them: a run that swaps nothing lists
    // nobody as changed. An estimate's go out as they are found: holding
    // a whole board's lines costs it more than the list itself, and it
    // changes no file of the board.
    report_hold(replaces);
    user_record* recs = nullptr;
    size_t count = 0;
    while (next_batch(&files->reader, files->names.user_file, &recs, &count)) {
        for (size_t i = 0; i < count; i++) {
            stop_if_asked();
            user_record* rec = &recs[i];
            int64_t index = tallies.records_read;
            progress_advance(index);
            if (restore) {
                judge_restore(clock, files, *rec, index, &tallies);
            } else {
                user_verdict verdict = classify_user(*rec, index, clock, options.rules);
                if (verdict.eligible) report_user(verdict);
                tally_record(&tallies, *rec, index, verdict);
                if (replaces && verdict.eligible) note_change(files, index);
            }
            tallies.records_read++;
        }
    }
    if (restore) refuse_other_board(*files);
    return tallies;
}

void refuse_wrong_clock(const run_options& options, const run_tallies& tallies,
                        const std::string& date_text) {
    if (options.mode != mode_process || options.all || !guard_trips(tallies)) return;
    // Nobody was deleted: the users the pass listed are not.
    report_drop_held();
    failx(exit_user_file, msg_clock_guard, date_text.c_str());
}

void warn_of_wrong_clock(const run_options& options, const run_tallies& tallies,
                         const std::string& date_text) {
    if (options.mode == mode_estimate && !options.all && guard_trips(tallies))
        warn(msg_clock_guard, date_text.c_str());
}

void write_pass(const run_options& options, run_files* files) {
    user_reader& r = files->reader;
    if (int err = rewind_user_file(&r))
        fail(exit_user_file, err, msg_read_error, files->names.user_file.c_str());
    bool put_back = options.mode == mode_restore;
    int64_t index = 0;
    for (;;) {
        user_record* recs = nullptr;
        size_t count = 0;
        const unsigned char* half = nullptr;
        size_t half_len = 0;
        int err = 0;
        read_outcome got = read_user_records(&r, &recs, &count, &half, &half_len, &err);
        if (got == read_at_end) break;
        if (got == read_failed)
            fail(exit_user_file, err, msg_read_error, files->names.user_file.c_str());
        if (got == read_half_done) {
            if ((err = swap_write(&files->swap, half, half_len))) fail_write(*files, err);
            // Users are listed once their records are wholly on disk.
            report_release(files->swap.written / static_cast<int64_t>(user_record_size) - 1);
            continue;
        }
        for (size_t i = 0; i < count; i++, index++) {
            stop_if_asked();
            if (!changes(*files, index)) continue;
            if (put_back)
                unmark_user_deleted(&r, &recs[i]);
            else
                mark_user_deleted(&r, &recs[i]);
        }
    }
}

void finish_stage(const run_options& options, bool replace, run_files* files) {
    if (files->backup.file) close_user_file(&files->backup);
    if (!replace) {
        stop_if_asked();
        close_user_file(&files->reader);
        return;
    }
    const user_file_names& n = files->names;
    swap_keep keep = swap_keep_of(options);
    files->temp_kept = keep == keep_restored ? n.temp_restored
                       : keep == keep_backup ? n.temp_backup
                                             : n.temp_nobackup;
    swap_outcome out = swap_commit(&files->swap, &files->reader, keep);
    if (out.no_lease)
        warn(
            "\r\nThe system cannot hold other programs off %s during the swap (%s); the run's "
            "own checks stand alone",
            n.user_file.c_str(), out.lease_err ? error_text(out.lease_err) : out.lease_fs.c_str());
    switch (out.step) {
        case swap_done:
            break;
        case swap_not_completed:
            fail_write(*files, out.err);
        case swap_user_file_changed:
            failx(exit_new_user_file, "\r\n%s changed during the run; not replaced",
                  n.user_file.c_str());
        case swap_writer_found:
            refuse_writer(*files, exit_new_user_file, out.writer);
        case swap_writer_unchecked:
            refuse_unchecked(*files, exit_new_user_file, out.writer.err);
        case swap_writer_unnamed:
            refuse_unnamed_writer(*files, exit_new_user_file);
        case swap_opened:
            failx(exit_new_user_file,
                  "\r\n%s was opened for writing by another program during the run; not replaced",
                  out.new_file_opened ? n.new_file.c_str() : n.user_file.c_str());
        case swap_new_file_replaced:
            failx(exit_new_user_file, "\r\n%s is no longer the file this run made; not replaced",
                  n.new_file.c_str());
        case swap_lock_lost:
            failx(exit_new_user_file,
                  "\r\n%s%s is no longer the file this run locked; not replaced",
                  n.data_path.c_str(), lock_file_name);
        case swap_not_reopened:
            fail(exit_new_user_file, out.err, msg_error_opening, n.new_file.c_str());
        case swap_stop_asked:
            stop_run(out.stop);
        case swap_backup_not_made:
            fail(exit_new_user_file, out.err, "\r\nError creating %s", files->temp_kept.c_str());
        case swap_held:
            refuse_holder(*files, exit_new_user_file, out.holder);
        case swap_not_renamed:
            fail(exit_new_user_file, out.err, "\r\nError renaming %s", n.new_file.c_str());
        default:
            failx(exit_new_user_file, "\r\n%s not replaced", n.user_file.c_str());
    }
    report_release(INT64_MAX);
    report_hold(false);
    files->swapped = out;
}

std::vector<std::string> closing_lines(const run_options& options, bool replaced, int64_t changed) {
    std::vector<std::string> lines;
    if (options.mode == mode_estimate) return lines;
    bool restore = restores(options.mode);
    if (!replaced && replaces_user_file(options.mode))
        lines.push_back(restore ? "Nobody to put back: USER.LST was left as it was."
                                : "Nobody to delete: USER.LST was left as it was.");
    if (restore && changed > 0 && (replaced || options.mode == mode_restore_preview))
        lines.push_back(
            "These users are inactive still: the next PROCESS deletes them again unless they "
            "call or are protected.");
    return lines;
}

std::vector<std::string> aftermath_report_lines(const run_files& files,
                                                const std::vector<std::string>& closing) {
    std::vector<std::string> lines = closing;
    const char* kept = files.temp_kept.c_str();
    if (files.swapped.opened_lost)
        lines.push_back(report_text(msg_opened_lost, files.names.user_file.c_str(), 0));
    if (files.swapped.opened_kept_aside) {
        lines.push_back(report_text(msg_opened_aside, files.names.user_file.c_str(), 0));
        lines.push_back(report_text(msg_kept_as, kept, 0));
    }
    int keep_err = files.swapped.keep_err;
    if (!keep_err) return lines;
    lines.push_back(report_text(
        msg_keep_failed, moved_name(files.names, files.swapped.moved, files.temp_kept), keep_err));
    lines.push_back(report_text(msg_kept_as, kept, 0));
    return lines;
}

int end_stage(const run_files& files, int report_err) {
    const user_file_names& n = files.names;
    const swap_outcome& after = files.swapped;
    int status = 0;
    if (report_err) {
        // The run's other work stands; only the report is short.
        show_fail(report_err, msg_write_error, audfile);
        status = exit_report_incomplete;
    }
    for (const std::string& name : plat_read_only_cleared())
        warn("\r\n%s%s was read-only; its read-only mark was cleared to replace it",
             n.data_path.c_str(), name.c_str());
    if (after.sync_err)
        warn("\r\nCannot sync %s - Reason: %s; the new user file is in place", data_dir_name(n),
             error_text(after.sync_err));
    if (after.opened_lost) {
        show_fail(0, msg_opened_lost, n.user_file.c_str());
        status = exit_new_user_file;
    }
    if (after.opened_kept_aside) {
        show_fail(0, msg_opened_aside, n.user_file.c_str());
        show_fail(0, msg_kept_as, files.temp_kept.c_str());
        status = exit_new_user_file;
    }
    if (after.keep_err) {
        show_fail(after.keep_err, msg_keep_failed, moved_name(n, after.moved, files.temp_kept));
        show_fail(0, msg_kept_as, files.temp_kept.c_str());
        status = exit_new_user_file;
    }
    // A stop asked for once the swap had begun: the run is complete now.
    if (plat_stop stop = plat_stop_asked()) {
        con_finish();
        plat_end_by_stop(stop);
    }
    return status;
}
