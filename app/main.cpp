// rostrim: finds the users of a BBS user file who stayed away too long, and
// lists them (ESTIMATE) or marks them deleted (PROCESS).
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/failure.h"
#include "app/help.h"
#include "app/hints.h"
#include "app/run.h"
#include "platform/platform.h"
#include "report/console.h"
#include "report/display.h"
#include "report/report_file.h"
#include "rules/inactivity.h"

int main(int argc, char** argv) {
    plat_start();
    argv = plat_command_line(&argc, argv);
    answer_help_request(argc - 1, argv + 1);
    con_open();
    show_banner();
    run_options options = parse_command_line(argc - 1, argv + 1);
    check_zone_stage();
    if (estimates(options.mode)) note_unset_zone();
    run_clock clock = read_run_clock();
    std::string date_text = format_run_date(clock.local);

    run_files files;
    read_status_stage(options, &files);
    note_run_for_failures(options, files.names.user_file);
    lock_stage(options, &files);
    open_report_stage(options, date_text, files);
    open_user_stage(options, &files);
    show_run_summary(options.mode, files.names.user_file.c_str(), files.reader.size,
                     files.reader.record_count);
    show_rules(options.rules);
    progress_start();

    run_tallies tallies = run_pass(options, clock, &files);
    refuse_wrong_clock(options, tallies, date_text);
    bool replace = replaces_user_file(options.mode) && tallies.eligible_count > 0;
    room_stage(options, tallies, replace, files);
    if (replace) {
        create_new_file_stage(&files);
        write_pass(options, &files);
    }

    finish_stage(options, replace, &files);
    progress_finish();
    show_totals(tallies, options.mode);
    std::vector<std::string> closing = closing_lines(options, replace, tallies.eligible_count);
    show_closing_lines(closing);
    warn_of_wrong_clock(options, tallies, date_text);
    int report_err =
        close_report_file(tallies, options.mode, aftermath_report_lines(files, closing));
    int status = end_stage(files, report_err);
    plat_unlock_run(&files.held);
    return status;
}
