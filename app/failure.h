// The one way a run fails: a red message naming the file, the system's reason
// on standard error, and an exit status that names the stage.
#pragma once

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

// err is the errno of the failure, or 0 when no system error lies behind it
// (a file that ended too soon). Never returns.
[[noreturn]] void file_error_exit(const char* fmt, const char* name, int status, int err);
