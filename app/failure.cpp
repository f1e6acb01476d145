#include "app/failure.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "bbsdata/replace.h"
#include "platform/platform.h"
#include "report/console.h"
#include "report/report_file.h"

namespace {

bool process_run = false;
std::string user_file_dos;

void fail_line(const char* reason, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    con_fail_line(fmt, ap, reason);
    va_end(ap);
}

// The message as one line of the report: no line ends of its own.
std::string report_line(const char* fmt, va_list ap, const char* reason) {
    std::string s = vformat(fmt, ap);
    if (s.compare(0, 2, "\r\n") == 0) s.erase(0, 2);
    if (reason) s += std::string(" - Reason: ") + reason;
    return s;
}

std::string report_line_with(const char* reason, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = report_line(fmt, ap, reason);
    va_end(ap);
    return s;
}

// A section that has begun says how the run ended, in place of the totals.
void close_section(const char* fmt, va_list ap, const char* reason) {
    if (!report_open()) return;
    std::string second = process_run ? user_file_dos + " not replaced; no user was deleted" : "";
    report_closing_lines(report_line(fmt, ap, reason), second);
    end_report_file();
}

void close_section_with(const char* reason, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    close_section(fmt, ap, reason);
    va_end(ap);
}

[[noreturn]] void end_failed(int status, const char* reason, const std::string& note,
                             const char* fmt, va_list ap) {
    // First of all: on a full disk this frees the room the closing lines need.
    undo_made_files();
    va_list again;
    va_copy(again, ap);
    con_fail_line(fmt, ap, reason);
    if (!note.empty()) con_note_line(yellow, note);
    close_section(fmt, again, reason);
    va_end(again);
    std::exit(status);
}

[[noreturn]] void end_failed_with(int status, const char* reason, const std::string& note,
                                  const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    end_failed(status, reason, note, fmt, ap);
}

}  // namespace

void note_run_for_failures(const run_options& options, const std::string& user_file_name) {
    process_run = options.mode == mode_process;
    user_file_dos = user_file_name;
}

void show_file_error(con_format<const char*> fmt, const char* name, int err) {
    fail_line(error_text(err), fmt.text, name);
}

std::string report_text(con_format<const char*> fmt, const char* name, int err) {
    return report_line_with(err ? error_text(err) : nullptr, fmt.text, name);
}

void show_error_checked(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    con_fail_line(fmt, ap, nullptr);
    va_end(ap);
}

void show_warning_checked(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    con_warning_line(fmt, ap);
    va_end(ap);
}

void file_error_exit(con_format<const char*> fmt, const char* name, int status, int err,
                     const std::string& note) {
    if (status == exit_status_file && fmt.text == msg_error_opening) {
        undo_made_files();
        show_file_error(fmt, name, err);
        fail_line(nullptr, "\r\nThis utility must be run from the main Telegard directory!\r\n");
        std::exit(status);
    }
    end_failed_with(status, error_text(err), note, fmt.text, name);
}

void run_error_exit_checked(int status, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    end_failed(status, nullptr, std::string(), fmt, ap);
}

void stop_run(int sig) {
    undo_made_files();
    const char* fmt = "\r\nStopped by %s; %s not changed";
    fail_line(nullptr, fmt, plat_signal_name(sig), user_file_dos.c_str());
    close_section_with(nullptr, fmt, plat_signal_name(sig), user_file_dos.c_str());
    con_finish();
    plat_end_by_signal(sig);
}
