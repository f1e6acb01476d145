// The one way a run fails: whatever the run made is removed, a red message
// names the file, the system's reason follows it, the report's section is
// closed with the same words, and the exit status names the stage. A stop
// by signal ends the same way, by the signal.
#pragma once

#include <string>

#include "rules/run_options.h"

enum exit_status {
    exit_command_line = 4,
    exit_status_file = 8,
    exit_report_file = 12,
    exit_user_file = 16,
    exit_new_user_file = 20,
    exit_report_incomplete = 255,
};

extern const char msg_error_opening[];  // "\r\nError opening %s"
extern const char msg_error_reading[];  // "\r\nError reading %s"
extern const char msg_read_error[];     // "\r\nRead error on %s"
extern const char msg_write_error[];    // "\r\nWrite error on %s"

// What a failure's closing lines must say: the run's mode, and USER.LST's
// DOS name. Set once the names are known.
void note_run_for_failures(const run_options& options, const std::string& user_file_name);

// A failure's line on the console (red, the reason on standard error),
// without ending the run: for what goes wrong after the swap.
void show_file_error(const char* fmt, const char* name, int err);
void show_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void show_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// err is the error number of the failure (platform.h). Never returns.
[[noreturn]] void file_error_exit(const char* fmt, const char* name, int status, int err);
// A failure with no system error behind it: the message alone.
[[noreturn]] void run_error_exit(int status, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The orderly end of a run asked to stop by sig, at a safe point.
[[noreturn]] void stop_run(int sig);
