#include "report/report_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "bbsdata/dos_name.h"

char audfile[13] = "ROSTRIM.LOG";
const char log_file_name[] = "ROSTRIM.LOG";
const char estimate_file_name[] = "ROSTRIM.EST";

namespace {

FILE* report = nullptr;

const char* const weekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string vformat(const char* fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    std::string s(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, again);
    va_end(again);
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
}

// Text mode of the DOS file: every line feed goes to disk as CR LF, one
// inside a name included.
__attribute__((format(printf, 1, 2))) void report_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    std::fwrite(out.data(), 1, out.size(), report);
}

std::string sformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string sformat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

}  // namespace

std::string format_run_date(const struct tm& t) {
    return sformat("%s %s %d, %d at %02d:%02d %s", weekdays[((t.tm_wday % 7) + 7) % 7],
                   months[((t.tm_mon % 12) + 12) % 12], t.tm_mday, t.tm_year + 1900, t.tm_hour,
                   t.tm_min, t.tm_hour < 12 ? "AM" : "PM");
}

int open_report_file(const run_options& options, const std::string& date_text) {
    if (options.mode == mode_estimate) {
        std::snprintf(audfile, sizeof audfile, "%s", estimate_file_name);
        std::remove(dos_host_path(audfile).c_str());
    }
    if (!writes_report(options)) return 0;
    report = std::fopen(dos_host_path(audfile).c_str(), "ab");
    if (!report) return errno;
    report_printf("\nROSTRIM v1.50 %s Mode Run on: %s\n\n", options.mode_text, date_text.c_str());
    report_printf("R# User#  UserName             RealName              LastOn  #Times #Days\n");
    report_printf("-- -----  --------             --------              -------- ----- -----\n");
    return 0;
}

void report_user(const user_verdict& v) {
    if (!report) return;
    report_printf("%d)  %4lld  %-20.20s %-20.20s %9s %4d  %5ld\n", v.deletion_reason,
                  static_cast<long long>(v.index), v.user_name, v.real_name, v.date_text, v.calls,
                  static_cast<long>(v.inactive_days));
}

std::vector<std::string> totals_lines(const run_tallies& t, run_mode mode,
                                      const char* processed_word) {
    const char* eligible_label =
        mode == mode_estimate ? "Users Eligible for Delete" : "Users Deleted in this run";
    return {
        "Processing Totals:",
        sformat("   Protection from Deletion  = %4lld", static_cast<long long>(t.protected_count)),
        sformat("   Locked Out Users          = %4lld", static_cast<long long>(t.locked_count)),
        sformat("   Already Deleted Users     = %4lld", static_cast<long long>(t.deleted_count)),
        sformat("   %s = %4lld (%2.1f%%)", eligible_label, static_cast<long long>(t.eligible_count),
                eligible_percentage(t)),
        sformat("   Total Users %s     = %4lld", processed_word,
                static_cast<long long>(processed_count(t))),
    };
}

int close_report_file(const run_tallies& t, run_mode mode) {
    if (!report) return 0;
    report_printf("\n");
    for (const std::string& line : totals_lines(t, mode, "processed"))
        report_printf("%s\n", line.c_str());
    report_printf("\n");
    // Any write of the section that failed left the error flag set.
    int failed = std::ferror(report) || std::fflush(report) != 0;
    if (std::fclose(report) != 0) failed = 1;
    report = nullptr;
    return failed;
}
