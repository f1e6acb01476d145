#include "app/failure.h"

#include <cstdarg>
#include <cstdlib>

#include "bbsdata/replace.h"
#include "platform/platform.h"
#include "report/console.h"
#include "report/report_file.h"

namespace {

bool process_run = false;
std::string user_file_dos;
std::string hint;
bool hint_main_directory = false;

// The message as one line of the report: no line ends of its own.
std::string report_line(const char* fmt, va_list ap, const char* reason) {
    std::string s = vformat(fmt, ap);
    // Only a leading line end goes. With a reason, "\r\nError opening %s" for USER.LST becomes
    // "Error opening USER.LST - Reason: " and the reason.
    if (s.compare(0, 2, "\r\n") == 0) s.erase(0, 2);
    if (reason) s += std::string(" - Reason: ") + reason;
    return s;
}

// A section that has begun says how the run ended, in place of the totals.
void close_section(const std::string& first) {
    if (!report_open()) return;
    // Stays empty for ESTIMATE and RESTORE, and until note_run_for_failures has run.
    std::string second = process_run ? user_file_dos + " not replaced; no user was deleted" : "";
    report_closing_lines(first, second);
    end_report_file();
}

std::string report_line_of(const char* reason, const char* fmt, ...) PLAT_PRINTF(2, 3);
std::string report_line_of(const char* reason, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = report_line(fmt, ap, reason);
    va_end(ap);
    return s;
}

void red_line(const char* fmt, ...) PLAT_PRINTF(1, 2);
void red_line(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    con_fail_line(fmt, ap, nullptr);
    va_end(ap);
}

}  // namespace

void note_run_for_failures(const run_options& options, const std::string& user_file_name) {
    process_run = options.mode == mode_process;
    user_file_dos = user_file_name;
}

void fail_hint(const std::string& shown) {
    hint = shown;
}

void fail_hint_main_directory() {
    hint_main_directory = true;
}

std::string report_text(con_format<const char*> fmt, const char* name, int err) {
    return report_line_of(err ? error_text(err) : nullptr, fmt.text, name);
}

void failure_line_checked(bool warning, const char* reason, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (warning) {
        con_warning_line(fmt, ap);
    } else {
        con_fail_line(fmt, ap, reason);
    }
    va_end(ap);
}

void failure_end_checked(int status, const char* reason, const char* fmt, ...) {
    // First of all: on a full disk this frees the room the closing lines need.
    swap_rollback();
    va_list ap, again;
    va_start(ap, fmt);
    // con_fail_line uses up ap, and the report line reads the same arguments again, so the copy
    // must be taken before the first use.
    va_copy(again, ap);
    con_fail_line(fmt, ap, reason);
    // The main directory hint wins over a text hint; at most one is shown.
    if (hint_main_directory)
        red_line("\r\nThis utility must be run from the main Telegard directory!\r\n");
    else if (!hint.empty())
        con_note_line(yellow, hint);
    close_section(report_line(fmt, again, reason));
    va_end(again);
    va_end(ap);
    std::exit(status);
}

void stop_run(plat_stop stop) {
    swap_rollback();
    const char* fmt = "\r\nStopped by %s; %s not changed";
    red_line(fmt, plat_stop_name(stop), user_file_dos.c_str());
    close_section(report_line_of(nullptr, fmt, plat_stop_name(stop), user_file_dos.c_str()));
    con_finish();
    plat_end_by_stop(stop);
}
