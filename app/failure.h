// The one way a run fails: whatever the run made is removed, a red message
// names the file, the system's reason follows it, the report's section is
// closed with the same words, and the exit status names the stage. A stop
// by signal ends the same way, by the signal.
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

inline constexpr char msg_error_opening[] = "\r\nError opening %s";
inline constexpr char msg_error_reading[] = "\r\nError reading %s";
inline constexpr char msg_read_error[] = "\r\nRead error on %s";
inline constexpr char msg_write_error[] = "\r\nWrite error on %s";

// What a failure's closing lines must say: the run's mode, and USER.LST's
// DOS name. Set once the names are known.
void note_run_for_failures(const run_options& options, const std::string& user_file_name);

// Every format here is checked when the program is compiled, as the
// console's are (console_format.h).

// A failure's line on the console (red, the reason on standard error),
// without ending the run: for what goes wrong after the swap.
void show_file_error(con_format<const char*> fmt, const char* name, int err);
// The same failure as a line of the report: no line ends, the reason (none
// for err 0) after the message.
std::string report_text(con_format<const char*> fmt, const char* name, int err);
template <typename... Args>
void show_error(con_format_for<Args...> fmt, Args... args);
template <typename... Args>
void show_warning(con_format_for<Args...> fmt, Args... args);

// err is the error number of the failure (platform.h). A note, text as the
// console shows it, follows the reason on a line of its own, in yellow; the
// report does not take it. Never returns.
[[noreturn]] void file_error_exit(con_format<const char*> fmt, const char* name, int status,
                                  int err, const std::string& note = std::string());
// A failure with no system error behind it: the message alone.
template <typename... Args>
[[noreturn]] void run_error_exit(int status, con_format_for<Args...> fmt, Args... args);
// The orderly end of a run asked to stop by sig, at a safe point.
[[noreturn]] void stop_run(plat_stop sig);

// The checked entries' bodies; fmt has passed con_format.
void show_error_checked(const char* fmt, ...) PLAT_PRINTF(1, 2);
void show_warning_checked(const char* fmt, ...) PLAT_PRINTF(1, 2);
[[noreturn]] void run_error_exit_checked(int status, const char* fmt, ...) PLAT_PRINTF(2, 3);

template <typename... Args>
void show_error(con_format_for<Args...> fmt, Args... args) {
    show_error_checked(fmt.text, args...);
}
template <typename... Args>
void show_warning(con_format_for<Args...> fmt, Args... args) {
    show_warning_checked(fmt.text, args...);
}
template <typename... Args>
void run_error_exit(int status, con_format_for<Args...> fmt, Args... args) {
    run_error_exit_checked(status, fmt.text, args...);
}
