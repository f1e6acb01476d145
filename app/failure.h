// The one way a run fails, in the manner of err(3): whatever the run made is
// removed, a red message names the file, the system's reason follows it, the
// report's section is closed with the same words, and the exit status names
// the stage. A stop by signal ends the same way, by the signal.
//
//   fail    a failure with an error number: the message, then the reason
//   failx   a failure with no system error behind it: the message alone
//   warn    a yellow line; the run goes on
//
// Every format is checked when the program is compiled, as the console's are
// (console_format.h).
#pragma once

#include <string>

#include "platform/platform.h"
#include "report/console_format.h"
#include "rules/run_options.h"

enum exit_status {
    exit_command_line = 4,
    exit_status_file = 8,
    exit_report_file = 12,
    exit_user_file = 16,
    exit_new_user_file = 20,
    exit_report_incomplete = 255,
};

// Word for word as the BBS's own tools put them, which sysops' scripts and
// the board's documentation quote: not to be reworded.
inline constexpr char msg_error_opening[] = "\r\nError opening %s";
inline constexpr char msg_error_reading[] = "\r\nError reading %s";
inline constexpr char msg_read_error[] = "\r\nRead error on %s";
inline constexpr char msg_write_error[] = "\r\nWrite error on %s";

// What a failure's closing lines must say: the run's mode, and USER.LST's
// DOS name. Set once the names are known.
void note_run_for_failures(const run_options& options, const std::string& user_file_name);

// The next failure's hint, chosen by the caller that knows it: text as the
// console shows it, on a yellow line of its own after the reason. The report
// does not take it.
void fail_hint(const std::string& shown);
// The status file's hint: a red line of the format's own, with no reason,
// for a run started outside the board's main directory.
void fail_hint_main_directory();

template <typename... Args>
[[noreturn]] void fail(int status, int err, con_format_for<Args...> fmt, Args... args);
template <typename... Args>
[[noreturn]] void failx(int status, con_format_for<Args...> fmt, Args... args);
template <typename... Args>
void warn(con_format_for<Args...> fmt, Args... args);

// A failure's line on the console (red, the reason on standard error)
// without ending the run: for what goes wrong once the new file is in place.
// err 0 gives the message alone.
template <typename... Args>
void show_fail(int err, con_format_for<Args...> fmt, Args... args);
// The same failure as a line of the report: no line ends, the reason (none
// for err 0) after the message.
std::string report_text(con_format<const char*> fmt, const char* name, int err);

// The orderly end of a run asked to stop by sig, at a safe point.
[[noreturn]] void stop_run(plat_stop sig);

// The bodies of the checked entries above; fmt has passed con_format, and
// reason is the system's text, or nullptr for none.
[[noreturn]] void failure_end_checked(int status, const char* reason, const char* fmt, ...)
    PLAT_PRINTF(3, 4);
void failure_line_checked(bool warning, const char* reason, const char* fmt, ...) PLAT_PRINTF(3, 4);

template <typename... Args>
void fail(int status, int err, con_format_for<Args...> fmt, Args... args) {
    failure_end_checked(status, error_text(err), fmt.text, args...);
}
template <typename... Args>
void failx(int status, con_format_for<Args...> fmt, Args... args) {
    failure_end_checked(status, nullptr, fmt.text, args...);
}
template <typename... Args>
void warn(con_format_for<Args...> fmt, Args... args) {
    failure_line_checked(true, nullptr, fmt.text, args...);
}
template <typename... Args>
void show_fail(int err, con_format_for<Args...> fmt, Args... args) {
    failure_line_checked(false, err ? error_text(err) : nullptr, fmt.text, args...);
}
