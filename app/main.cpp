// rostrim: finds the users of a BBS user file who stayed away too long, and
// lists them (ESTIMATE) or marks them deleted (PROCESS).
#include <string>

#include "app/cmdline.h"
#include "app/failure.h"
#include "app/run.h"
#include "report/console.h"
#include "report/display.h"
#include "report/report_file.h"
#include "rules/inactivity.h"

int main(int argc, char** argv) {
    con_open();
    show_banner();
    run_options options = parse_command_line(argc - 1, argv + 1);
    run_clock clock = read_run_clock();
    std::string date_text = format_run_date(clock.local);

    run_files files;
    user_file_names names = read_status_stage();
    open_report_stage(options, date_text);
    open_user_stage(names, &files);
    show_run_summary(options.mode_text, names.user_file.c_str(), files.reader.size,
                     files.reader.record_count);
    if (options.mode == mode_process) create_new_file_stage(&files);
    progress_start();

    run_tallies tallies = run_pass(options, clock, &files);

    finish_stage(options, &files);
    progress_finish();
    show_totals(tallies, options.mode);
    return close_report_file(tallies, options.mode) == 0 ? 0 : exit_report_incomplete;
}
