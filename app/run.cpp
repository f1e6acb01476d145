#include "app/run.h"

#include <cerrno>
#include <cstdlib>

#include "app/failure.h"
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
    const user_writer& w = files.writer;
    report_release(w.failed_record >= 0 ? w.failed_record : INT64_MAX);
    report_drop_held();
    file_error_exit(msg_write_error, files.names.new_file.c_str(), exit_new_user_file, err);
}

// Refuses while another program holds USER.LST open for writing; a scan
// that cannot be made refuses too. What cannot be seen at all is said at
// the first look only.
void refuse_other_writer(const run_files& files, int status) {
    const char* name = files.names.user_file.c_str();
    bool first = status == exit_user_file;
    writer_info w;
    switch (plat_find_writer(files.reader.fd, &w)) {
        case writer_none: return;
        case writer_found:
            if (w.pid)
                run_error_exit(status, "\r\n%s is open for writing by %s (pid %d)", name,
                               w.command.c_str(), w.pid);
            run_error_exit(status, "\r\n%s is open by %s", name, w.command.c_str());
        case writer_check_failed:
            file_error_exit("\r\nCannot check which programs have %s open", name, status, w.err);
        case writer_no_proc:
            if (first)
                show_warning("\r\nCannot see which programs have %s open (no /proc); make sure "
                             "the BBS is down", name);
            return;
        case writer_owner_unseen:
            if (first)
                show_warning("\r\nCannot see the programs of uid %d, who owns %s; make sure the "
                             "BBS is down", w.owner, name);
            return;
    }
}

// Another program holds USER.LST open, however it shares it: a replace
// that went ahead under it would lose what it writes.
void refuse_holder(const run_files& files, int status) {
    std::string command;
    if (plat_find_holder(files.host.user_file, &command))
        run_error_exit(status, "\r\n%s is open by %s", files.names.user_file.c_str(), command.c_str());
}

// USER.LST, still open, is the file the pass read, as it was, and its name
// still leads to it, in a data directory whose name still leads to the
// directory held.
void refuse_changed_user_file(const run_files& files) {
    file_identity now;
    bool same = plat_identity(files.reader.fd, &now) == 0 && unchanged(now, files.reader.opened) &&
                user_file_still_named(files.held, files.host, files.reader.opened);
    if (!same)
        run_error_exit(exit_new_user_file, "\r\n%s changed during the run; not replaced",
                       files.names.user_file.c_str());
}

// A file that is not whole records is another layout, or a damaged one:
// reading it is harmless, but flags set by this layout's places would land
// inside another's fields, and the piece left over would be lost.
void refuse_foreign_layout(const run_files& files, bool process) {
    long long left_over = files.reader.size % static_cast<int64_t>(user_record_size);
    if (left_over == 0) return;
    const char* name = files.names.user_file.c_str();
    if (process)
        run_error_exit(exit_user_file, msg_foreign_layout, name, left_over);
    show_warning(msg_foreign_layout, name, left_over);
}

// For a DOS name that led nowhere: which folder of this machine stood for
// its drive, or where the search for one went.
std::string looked_for(const std::string& dos_name, const std::string& host, int err) {
    if (err != ENOENT && err != ENOTDIR) return std::string();
    dos_lookup l = describe_dos_lookup(dos_name, host);
    if (!l.dos) return std::string();
    if (!l.searched) return "Looked for " + con_shown_host(l.where);
    return "Looked for " + con_shown(l.dos_rest) + " under " + con_shown_host(l.where) +
           " and each folder above it; set ROSTRIM_DRIVE_" + l.drive +
           " to the folder that stands for " + l.drive + ":";
}

[[noreturn]] void refuse_planted_backup(const user_file_names& n) {
    run_error_exit(exit_user_file, "\r\n%s was not left by a ROSTRIM run; move it away and run again",
                   n.temp_backup.c_str());
}

void stop_if_asked() {
    if (int sig = plat_stop_signal()) stop_run(sig);
}

const char* data_dir_name(const user_file_names& names) {
    return names.data_path.empty() ? "." : names.data_path.c_str();
}

}  // namespace

void check_zone_stage() {
    const char* tz = std::getenv("TZ");
    if (tz && !tz_has_run_form(tz))
        show_warning("\r\nTZ=%s is not of the form EST5EDT; the run uses EST5EDT", tz);
}

void read_status_stage(const run_options& options, run_files* files) {
    user_file_names& names = files->names;
    int err = 0;
    files->status_file = dos_host_path(status_file_name);
    switch (read_status_file(files->status_file, &names, &err)) {
        case status_open_failed:
            file_error_exit(msg_error_opening, status_file_name, exit_status_file, err);
        case status_short:
            file_error_exit(msg_error_reading, status_file_name, exit_status_file, err);
        case status_read: break;
    }
    files->host.user_file = dos_host_path(names.user_file);
    // Each lookup walks the directories afresh; ESTIMATE needs only the one.
    if (options.mode != mode_process) return;
    files->host.new_file = dos_host_path(names.new_file);
    files->host.backup_file = dos_host_path(names.backup_file);
    files->host.temp_backup = dos_host_path(names.temp_backup);
    files->host.copy_backup = dos_host_path(names.copy_backup);
}

void lock_stage(run_files* files_out) {
    const run_files& files = *files_out;
    int err = 0;
    switch (plat_lock_run(host_dir_of(files.host.user_file), files.status_file, &files_out->held, &err)) {
        case lock_taken:
        case lock_no_dir: break;  // nothing to lock: the user file's open will fail
        case lock_busy:
            run_error_exit(exit_user_file, "\r\n%s is in use by another ROSTRIM run",
                           files.names.user_file.c_str());
        case lock_unsupported:
            show_warning("\r\nCannot lock %s - Reason: %s; make sure no other ROSTRIM run is active",
                         data_dir_name(files.names), error_text(err));
            break;
    }
}

void open_report_stage(const run_options& options, const std::string& date_text) {
    int err = open_report_file(options, date_text);
    if (err) file_error_exit(msg_error_opening, audfile, exit_report_file, err);
}

void open_user_stage(const run_options& options, run_files* files) {
    const user_file_names& n = files->names;
    bool process = options.mode == mode_process;
    int err = 0;
    // Which of two spellings is the board's file is a guess, and a wrong
    // one trims or lists a file that someone else put there, and lends its
    // owner to the judging of the leftovers.
    if (has_case_twin(files->host.user_file))
        run_error_exit(exit_user_file,
                       "\r\n%s is spelled two ways in its folder (letter case); keep one and run again",
                       n.user_file.c_str());
    // What a stopped run left is sorted out before USER.LST is looked at:
    // removing a link to it changes the file's change time. Where there is
    // no data directory to hold, USER.LST's open says so.
    if (process && files->held.fd >= 0) {
        leftovers left;
        if ((err = judge_leftovers(files->held, files->host, &left)))
            file_error_exit(msg_error_opening, n.temp_backup.c_str(), exit_user_file, err);
        if (left.temp_backup == left_by_another) refuse_planted_backup(n);
        if ((err = remove_copy_backup(files->held, files->host)))
            file_error_exit("\r\nError deleting %s", n.copy_backup.c_str(), exit_new_user_file, err);
        switch (recover_temp_backup(files->held, files->host, left, &err)) {
            case nothing_left: break;
            case left_unjudged: refuse_planted_backup(n); break;
            case left_removed:
                if (err)
                    file_error_exit("\r\nError deleting %s", n.temp_backup.c_str(),
                                    exit_new_user_file, err);
                break;
            case left_kept_as_backup:
                if (err)
                    file_error_exit("\r\nError renaming %s", n.temp_backup.c_str(),
                                    exit_new_user_file, err);
                show_warning("\r\n%s was left by a stopped run; it is now %s", n.temp_backup.c_str(),
                             n.backup_file.c_str());
                break;
        }
    }
    err = open_user_file(files->host.user_file, process, &files->reader);
    if (err == err_held) refuse_holder(*files, exit_user_file);
    if (err)
        file_error_exit(msg_error_opening, n.user_file.c_str(), exit_user_file, err,
                        looked_for(n.user_file, files->host.user_file, err));
    // The swap gives USER.LST a new file: any other name would stay on the
    // old one, and the BBS's nodes that use it would part ways.
    if (process && files->reader.opened.links > 1)
        run_error_exit(exit_user_file, "\r\n%s has other names (hard links); not replaced",
                       n.user_file.c_str());
    refuse_foreign_layout(*files, process);
    if (process) refuse_other_writer(*files, exit_user_file);
}

void create_new_file_stage(run_files* files) {
    const user_file_names& n = files->names;
    int err = create_new_user_file(files->held, files->host.new_file, &files->writer);
    if (err) file_error_exit(msg_error_opening, n.new_file.c_str(), exit_new_user_file, err);
    // Decided before the pass, so that a refusal costs nothing.
    err = plat_copy_access(files->reader.fd, files->writer.fd);
    if (err)
        file_error_exit("\r\nError copying the access of USER.LST to %s", n.new_file.c_str(),
                        exit_new_user_file, err);
    int owner = 0;
    if (!plat_owner_keeps_access(files->reader.fd, files->writer.fd, &owner))
        run_error_exit(exit_new_user_file, "\r\n%s would lock its owner (uid %d) out; not replaced",
                       n.new_file.c_str(), owner);
}

run_tallies run_pass(const run_options& options, const run_clock& clock, run_files* files) {
    run_tallies tallies;
    bool process = options.mode == mode_process;
    report_hold(process);
    user_writer& writer = files->writer;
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
            file_error_exit(msg_read_error, files->names.user_file.c_str(), exit_user_file, err);
        if (got == read_half_done) {
            if (!process) continue;
            if ((err = write_user_bytes(&writer, half, half_len))) fail_write(*files, err);
            // Users are listed once their records are wholly on disk.
            report_release(writer.written / static_cast<int64_t>(user_record_size) - 1);
            continue;
        }

        for (size_t i = 0; i < count; i++) {
            stop_if_asked();
            user_record* rec = &recs[i];
            int64_t index = tallies.records_read;
            progress_advance(index);
            user_verdict verdict = classify_user(*rec, index, clock, options.rules);
            if (verdict.eligible) report_user(verdict);
            tally_record(&tallies, *rec, index, verdict);
            // Marked after it is counted: the tally tells users deleted before.
            if (process && verdict.eligible) mark_user_deleted(&files->reader, rec);
            tallies.records_read++;
        }
    }
    return tallies;
}

swap_aftermath finish_stage(const run_options& options, run_files* files) {
    swap_aftermath after;
    if (options.mode != mode_process) {
        stop_if_asked();
        close_user_file(&files->reader);
        return after;
    }
    const user_file_names& n = files->names;
    const user_file_paths& host = files->host;
    int err = complete_new_user_file(&files->writer);
    if (err) fail_write(*files, err);
    report_release(INT64_MAX);
    report_hold(false);

    refuse_changed_user_file(*files);
    refuse_other_writer(*files, exit_new_user_file);
    stop_if_asked();  // the last moment at which a stop changes nothing

    bool backup = options.backup == choice_backup;
    made_file* backup_made = nullptr;
    if (backup) {
        bool copied = false;
        if ((err = make_temp_backup(files->held, host, &copied, &backup_made)))
            file_error_exit("\r\nError creating %s", n.temp_backup.c_str(), exit_new_user_file, err);
        if (copied) refuse_changed_user_file(*files);
    }
    if (plat_open_file_blocks_replace()) close_user_file(&files->reader);
    refuse_holder(*files, exit_new_user_file);
    if ((err = put_new_in_place(files->held, host, &files->writer, backup_made))) {
        if (err == EACCES || err == EBUSY) refuse_holder(*files, exit_new_user_file);
        file_error_exit("\r\nError renaming %s", n.new_file.c_str(), exit_new_user_file, err);
    }
    if (backup) after.keep_err = keep_temp_backup(files->held, host);
    after.sync_err = sync_user_dir(files->held);
    close_user_file(&files->reader);
    return after;
}

std::vector<std::string> aftermath_report_lines(const run_files& files,
                                                const swap_aftermath& after) {
    if (!after.keep_err) return {};
    const char* kept = files.names.temp_backup.c_str();
    return {report_text(msg_keep_failed, kept, after.keep_err), report_text(msg_kept_as, kept, 0)};
}

int end_stage(const run_files& files, const swap_aftermath& after, int report_err) {
    const user_file_names& n = files.names;
    int status = 0;
    if (report_err) {
        // The run's other work stands; only the report is short.
        show_file_error(msg_write_error, audfile, report_err);
        status = exit_report_incomplete;
    }
    if (after.sync_err)
        show_warning("\r\nCannot sync %s - Reason: %s; the new user file is in place",
                     data_dir_name(n), error_text(after.sync_err));
    if (after.keep_err) {
        show_file_error(msg_keep_failed, n.temp_backup.c_str(), after.keep_err);
        show_error(msg_kept_as, n.temp_backup.c_str());
        status = exit_new_user_file;
    }
    // A stop asked for once the swap had begun: the run is complete now.
    if (int sig = plat_stop_signal()) {
        con_finish();
        plat_end_by_signal(sig);
    }
    return status;
}
