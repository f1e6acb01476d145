#include "app/run.h"

#include "app/failure.h"
#include "bbsdata/dos_name.h"
#include "report/display.h"
#include "report/report_file.h"

user_file_names read_status_stage() {
    user_file_names names;
    int err = 0;
    switch (read_status_file(dos_host_path(status_file_name), &names, &err)) {
        case status_open_failed:
            file_error_exit(msg_error_opening, status_file_name, exit_status_file, err);
        case status_short:
            file_error_exit(msg_error_reading, status_file_name, exit_status_file, err);
        case status_read: break;
    }
    return names;
}

void open_report_stage(const run_options& options, const std::string& date_text) {
    int err = open_report_file(options, date_text);
    if (err) file_error_exit(msg_error_opening, audfile, exit_report_file, err);
}

void open_user_stage(const user_file_names& names, run_files* files) {
    files->names = names;
    files->host.user_file = dos_host_path(names.user_file);
    files->host.new_file = dos_host_path(names.new_file);
    files->host.backup_file = dos_host_path(names.backup_file);
    int err = open_user_file(files->host.user_file, &files->reader);
    if (err) file_error_exit(msg_error_opening, names.user_file.c_str(), exit_user_file, err);
}

void create_new_file_stage(run_files* files) {
    int err = create_new_user_file(files->host.new_file, files->reader, &files->writer);
    if (err)
        file_error_exit(msg_error_opening, files->names.new_file.c_str(), exit_new_user_file, err);
}

run_tallies run_pass(const run_options& options, const run_clock& clock, run_files* files) {
    run_tallies tallies;
    for (;;) {
        const user_record* rec = nullptr;
        int err = 0;
        read_outcome got = read_user_record(&files->reader, &rec, &err);
        if (got == read_at_end) break;
        if (got == read_failed)
            file_error_exit(msg_read_error, files->names.user_file.c_str(), exit_user_file, err);

        int64_t index = tallies.records_read;
        progress_advance(index);
        user_verdict verdict = classify_user(*rec, index, clock);
        if (verdict.eligible) report_user(verdict);
        tally_record(&tallies, *rec, index, verdict);
        if (options.mode == mode_process) {
            err = write_user_record(&files->writer, *rec, verdict.eligible);
            if (err)
                file_error_exit(msg_write_error, files->names.new_file.c_str(), exit_new_user_file,
                                err);
        }
        tallies.records_read++;
    }
    return tallies;
}

void finish_stage(const run_options& options, run_files* files) {
    close_user_file(&files->reader);
    if (options.mode != mode_process) return;
    const user_file_names& n = files->names;
    int err = complete_new_user_file(&files->writer);
    if (err) file_error_exit(msg_write_error, n.new_file.c_str(), exit_new_user_file, err);
    switch (replace_user_file(files->host, options.backup == choice_backup, &err)) {
        case swap_remove_backup:
            file_error_exit("\r\nError deleting %s", n.backup_file.c_str(), exit_new_user_file, err);
        case swap_make_backup:
            file_error_exit("\r\nError creating %s", n.backup_file.c_str(), exit_new_user_file, err);
        case swap_rename_new:
            file_error_exit("\r\nError renaming %s", n.new_file.c_str(), exit_new_user_file, err);
        case swap_done: break;
    }
}
