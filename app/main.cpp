// rostrim: finds the users of a BBS user file who stayed away too long, and
// lists them (ESTIMATE) or marks them deleted (PROCESS).
#include <string>

#include "app/cmdline.h"
#include "app/failure.h"
#include "app/run.h"
#include "platform/platform.h"
#include "report/console.h"
#include "report/display.h"
#include "report/report_file.h"
#include "rules/inactivity.h"

int main(int argc, char** argv) {
    plat_fix_std_streams();
    plat_catch_stops();
    con_open();
    show_banner();
    run_options options = parse_command_line(argc - 1, argv + 1);
    check_zone_stage();
    run_clock clock = read_run_clock();
    std::string date_text = format_run_date(clock.local);

    run_files files;
    read_status_stage(options, &files);
    note_run_for_failures(options, files.names.user_file);
    lock_stage(&files);
    open_report_stage(options, date_text);
    open_user_stage(options, &files);
    show_run_summary(options.mode_text, files.names.user_file.c_str(), files.reader.size,
                     files.reader.record_count);
    show_rules(options.rules);
    if (options.mode == mode_process) create_new_file_stage(&files);
    progress_start();

    run_tallies tallies = run_pass(options, clock, &files);

    swap_aftermath after = finish_stage(options, &files);
    progress_finish();
    show_totals(tallies, options.mode);
    // ESTIMATE tells what PROCESS would refuse, and goes on.
    if (options.mode == mode_estimate && !options.all && guard_trips(tallies))
        show_warning(msg_clock_guard, date_text.c_str());
    int report_err = close_report_file(tallies, options.mode, aftermath_report_lines(files, after));
    return end_stage(files, after, report_err);
}
