#include "report/report_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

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
void write_text(const char* text, size_t n) {
    const char* end = text + n;
    while (const char* nl = static_cast<const char*>(std::memchr(text, '\n', end - text))) {
        std::fwrite(text, 1, nl - text, report);
        std::fwrite("\r\n", 1, 2, report);
        text = nl + 1;
    }
    std::fwrite(text, 1, end - text, report);
}

__attribute__((format(printf, 1, 2))) void report_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    write_text(text.data(), text.size());
}

std::string sformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string sformat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

// The detail line is the one text written once per user, so it is laid out
// by hand: the same columns as "%4d", "%-20.20s" and "%9s" would give.
struct line_buffer {
    // Room for the widest line: two names of 20 bytes, a date of 255 at most,
    // four numbers of 20.
    char bytes[512];
    size_t len = 0;
    void put(const char* text, size_t n) {
        std::memcpy(bytes + len, text, n);
        len += n;
    }
    void pad(size_t n) {
        std::memset(bytes + len, ' ', n);
        len += n;
    }
    void number(long long value, size_t width) {
        char digits[24];
        size_t n = 0;
        unsigned long long u = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                         : static_cast<unsigned long long>(value);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (value < 0) digits[n++] = '-';
        if (n < width) pad(width - n);
        while (n) bytes[len++] = digits[--n];
    }
    void left(const char* text, size_t width) {
        size_t n = strnlen(text, width);
        put(text, n);
        pad(width - n);
    }
    void right(const char* text, size_t width) {
        size_t n = std::strlen(text);
        if (n < width) pad(width - n);
        put(text, n);
    }
};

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
    // "%d)  %4d  %-20.20s %-20.20s %9s %4d  %5ld\n"
    line_buffer line;
    line.number(v.deletion_reason, 1);
    line.put(")  ", 3);
    line.number(v.index, 4);
    line.pad(2);
    line.left(v.user_name, 20);
    line.pad(1);
    line.left(v.real_name, 20);
    line.pad(1);
    line.right(v.date_text, 9);
    line.pad(1);
    line.number(v.calls, 4);
    line.pad(2);
    line.number(v.inactive_days, 5);
    line.put("\n", 1);
    write_text(line.bytes, line.len);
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
