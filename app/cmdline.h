// The run's settings, taken from one to three keywords on the command line.
#pragma once

enum run_mode { mode_process, mode_estimate };
enum backup_choice { choice_nobackup, choice_backup };
enum log_choice { choice_log, choice_nolog };

struct run_options {
    run_mode mode = mode_estimate;
    char mode_text[9] = "";  // "PROCESS" or "ESTIMATE"
    backup_choice backup = choice_nobackup;
    log_choice log = choice_log;
};

// ESTIMATE always writes its estimate file; PROCESS writes the log unless NOLOG.
inline bool writes_report(const run_options& o) {
    return o.mode == mode_estimate || o.log == choice_log;
}

// Returns the accepted options, or shows the usage screen (after a red error
// line where one is due) and ends the process with status 4. Upper-cases each
// parameter it examines, in place.
run_options parse_command_line(int count, char** params);

// The usage screen.
void usage();
