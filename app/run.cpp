#include "app/run.h"

#include <cerrno>
#include <cstdlib>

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

[[noreturn]] void refuse_unchecked(const run_files& files, int status, int err) {
    fail(status, err, "\r\nCannot check which programs have %s open", files.names.user_file.c_str());
}

// Refuses while another program holds USER.LST open for writing; a scan
// that cannot be made refuses too. What cannot be seen at all is said here,
// at the first look; the swap's own look before it renames says nothing of it.
void refuse_other_writer(const run_files& files) {
    const char* name = files.names.user_file.c_str();
    writer_info w;
    switch (plat_find_writer(files.reader.file, &w)) {
        case writer_none: return;
        case writer_found: refuse_writer(files, exit_user_file, w);
        case writer_check_failed: refuse_unchecked(files, exit_user_file, w.err);
        case writer_no_proc:
            warn("\r\nCannot see which programs have %s open%s; make sure the BBS is down", name,
                 w.why.c_str());
            return;
        case writer_owner_unseen:
            warn("\r\nCannot see the programs of uid %d, who owns %s; make sure the BBS is down",
                 w.owner, name);
            return;
    }
}

// Another program holds USER.LST open, however it shares it.
[[noreturn]] void refuse_holder(const run_files& files, int status, const std::string& holder) {
    failx(status, "\r\n%s is open by %s", files.names.user_file.c_str(), holder.c_str());
}

// A file that is not whole records is another layout, or a damaged one:
// reading it is harmless, but flags set by this layout's places would land
// inside another's fields, and the piece left over would be lost.
void refuse_foreign_layout(const run_files& files, bool process) {
    long long left_over = files.reader.size % static_cast<int64_t>(user_record_size);
    if (left_over == 0) return;
    const char* name = files.names.user_file.c_str();
    if (process)
        failx(exit_user_file, msg_foreign_layout, name, left_over);
    warn(msg_foreign_layout, name, left_over);
}

// For a DOS name that led nowhere: which folder of this machine stood for
// its drive, or where the search for one went.
std::string looked_for(const std::string& dos_name, const std::string& host, int err) {
    if (err != ENOENT && err != ENOTDIR) return std::string();
    dos_lookup l = describe_dos_lookup(dos_name, host);
    if (!l.dos) return std::string();
    if (l.no_folder)
        return "Looked for nothing: " + con_shown(dos_name) + " names no folder to search for; set ROSTRIM_DRIVE_" +
               l.drive + " to the folder that stands for " + l.drive + ":";
    if (!l.searched) return "Looked for " + con_shown_host(l.where);
    return "Looked for " + con_shown(l.dos_rest) + " under " + con_shown_host(l.where) +
           " and each folder above it; set ROSTRIM_DRIVE_" + l.drive +
           " to the folder that stands for " + l.drive + ":";
}

// What a stopped run left, sorted out or refused.
void recover_stage(run_files* files) {
    const user_file_names& n = files->names;
    swap_outcome out = swap_recover(files->held, files->host);
    switch (out.step) {
        case swap_leftover_unreadable:
            fail(exit_user_file, out.err, msg_error_opening, n.temp_backup.c_str());
        case swap_planted_backup:
            failx(exit_user_file, "\r\n%s was not left by a ROSTRIM run; move it away and run again",
                  n.temp_backup.c_str());
        case swap_copy_not_removed:
            fail(exit_new_user_file, out.err, "\r\nError deleting %s", n.copy_backup.c_str());
        case swap_left_not_removed:
            fail(exit_new_user_file, out.err, "\r\nError deleting %s", n.temp_backup.c_str());
        case swap_left_not_kept:
            fail(exit_new_user_file, out.err, "\r\nError renaming %s", n.temp_backup.c_str());
        default: break;
    }
    if (out.left_kept)
        warn("\r\n%s was left by a stopped run; it is now %s", n.temp_backup.c_str(),
             n.backup_file.c_str());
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
    files->status_file = dos_host_path(status_file_name);
    switch (read_status_file(files->status_file, &names, &err)) {
        case status_open_failed:
            fail_hint_main_directory();
            fail(exit_status_file, err, msg_error_opening, status_file_name);
        case status_short: fail(exit_status_file, err, msg_error_reading, status_file_name);
        case status_read: break;
    }
    files->host = find_run_paths(names, options.mode == mode_process);
    std::string alias = dos_short_name_taken();
    if (!alias.empty())
        warn("\r\n%s was found by the system's short name %s; the emulator's short names may differ",
             names.user_file.c_str(), alias.c_str());
}

void lock_stage(run_files* files_out) {
    const run_files& files = *files_out;
    int err = 0;
    if (files.host.user_file.empty()) return;  // found nowhere: the user file's open says so
    switch (plat_lock_run(files.host.dir, files.status_file, &files_out->held, &err)) {
        case lock_taken:
        case lock_no_dir: break;  // nothing to lock: the user file's open will fail
        case lock_busy:
            failx(exit_user_file, "\r\n%s is in use by another ROSTRIM run",
                  files.names.user_file.c_str());
        case lock_unsupported:
            warn("\r\nCannot lock %s - Reason: %s; make sure no other ROSTRIM run is active",
                 data_dir_name(files.names), error_text(err));
            break;
    }
}

void open_report_stage(const run_options& options, const std::string& date_text) {
    choose_report_file(options);
    int err = open_report_file(options, date_text);
    if (err) fail(exit_report_file, err, msg_error_opening, audfile);
}

void open_user_stage(const run_options& options, run_files* files) {
    const user_file_names& n = files->names;
    bool process = options.mode == mode_process;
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
    if (process && files->held.file) recover_stage(files);
    int err = files->host.user_file.empty() ? ENOENT : open_user_file(files->host.user_file, process, &files->reader);
    if (err == err_held && !files->reader.holder.empty())
        refuse_holder(*files, exit_user_file, files->reader.holder);
    if (err) {
        fail_hint(first_hint(first_hint(foreign_status_hint(n), read_only_hint(n, files->host, err, process)),
                             looked_for(n.user_file, files->host.user_file, err)));
        fail(exit_user_file, err, msg_error_opening, n.user_file.c_str());
    }
    // The swap gives USER.LST a new file: any other name would stay on the
    // old one, and the BBS's nodes that use it would part ways.
    if (process && files->reader.opened.links > 1)
        failx(exit_user_file, "\r\n%s has other names (hard links); not replaced", n.user_file.c_str());
    refuse_foreign_layout(*files, process);
    if (process) refuse_other_writer(*files);
}

void create_new_file_stage(run_files* files) {
    const user_file_names& n = files->names;
    swap_outcome out = swap_begin(&files->swap, files->held, files->host, files->reader.file);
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
        default: break;
    }
}

run_tallies run_pass(const run_options& options, const run_clock& clock, run_files* files) {
    run_tallies tallies;
    bool process = options.mode == mode_process;
    report_hold(process);
    for (;;) {
        user_record* recs = nullptr;
        size_t count = 0;
        const unsigned char* half = nullptr;
        size_t half_len = 0;
        int err = 0;
        read_outcome got =
            read_user_records(&files->reader, &recs, &count, &half, &half_len, &err);
        if (got == read_at_end) break;
        if (got == read_failed)
            fail(exit_user_file, err, msg_read_error, files->names.user_file.c_str());
        if (got == read_half_done) {
            if (!process) continue;
            if ((err = swap_write(&files->swap, half, half_len))) fail_write(*files, err);
            // Users are listed once their records are wholly on disk.
            report_release(files->swap.written / static_cast<int64_t>(user_record_size) - 1);
            continue;
        }

        for (size_t i = 0; i < count; i++) {
            stop_if_asked();
            user_record* rec = &recs[i];
            int64_t index = tallies.records_read;
            progress_advance(index);
            user_verdict verdict = classify_user(*rec, index, clock);
            if (verdict.eligible) report_user(verdict);
            tally_record(&tallies, *rec, index, verdict);
            // Marked after it is counted: the tally tells users deleted before.
            if (process && verdict.eligible) mark_user_deleted(&files->reader, rec);
            tallies.records_read++;
        }
    }
    return tallies;
}

void finish_stage(const run_options& options, run_files* files) {
    if (options.mode != mode_process) {
        stop_if_asked();
        close_user_file(&files->reader);
        return;
    }
    const user_file_names& n = files->names;
    swap_outcome out = swap_commit(&files->swap, &files->reader, options.backup == choice_backup);
    switch (out.step) {
        case swap_done: break;
        case swap_not_completed: fail_write(*files, out.err);
        case swap_user_file_changed:
            failx(exit_new_user_file, "\r\n%s changed during the run; not replaced", n.user_file.c_str());
        case swap_writer_found: refuse_writer(*files, exit_new_user_file, out.writer);
        case swap_writer_unchecked: refuse_unchecked(*files, exit_new_user_file, out.writer.err);
        case swap_stop_asked: stop_run(out.stop);
        case swap_backup_not_made:
            fail(exit_new_user_file, out.err, "\r\nError creating %s", n.temp_backup.c_str());
        case swap_held: refuse_holder(*files, exit_new_user_file, out.holder);
        case swap_not_renamed:
            fail(exit_new_user_file, out.err, "\r\nError renaming %s", n.new_file.c_str());
        default: failx(exit_new_user_file, "\r\n%s not replaced", n.user_file.c_str());
    }
    report_release(INT64_MAX);
    report_hold(false);
    files->swapped = out;
}

std::vector<std::string> aftermath_report_lines(const run_files& files) {
    int keep_err = files.swapped.keep_err;
    if (!keep_err) return {};
    const char* kept = files.names.temp_backup.c_str();
    return {report_text(msg_keep_failed, kept, keep_err), report_text(msg_kept_as, kept, 0)};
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
        warn("\r\n%s%s was read-only; its read-only mark was cleared to replace it", n.data_path.c_str(),
             name.c_str());
    if (after.sync_err)
        warn("\r\nCannot sync %s - Reason: %s; the new user file is in place", data_dir_name(n),
             error_text(after.sync_err));
    if (after.keep_err) {
        show_fail(after.keep_err, msg_keep_failed, n.temp_backup.c_str());
        show_fail(0, msg_kept_as, n.temp_backup.c_str());
        status = exit_new_user_file;
    }
    // A stop asked for once the swap had begun: the run is complete now.
    if (plat_stop stop = plat_stop_asked()) {
        con_finish();
        plat_end_by_stop(stop);
    }
    return status;
}
