#include "report/report_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bbsdata/dos_name.h"
#include "platform/platform.h"

char audfile[13] = "ROSTRIM.LOG";
const char log_file_name[] = "ROSTRIM.LOG";
const char estimate_file_name[] = "ROSTRIM.EST";

namespace {

// The report is written in whole lines through a buffer of its own, so that
// a section costs few writes and a failed write can be cut back to the last
// whole line: a section never ends in half a line.
constexpr size_t flush_at = 256 * 1024;

struct report_state {
    int fd = -1;
    std::string out;     // whole lines, CR LF already, not yet written
    int64_t on_disk = 0; // the file's length up to its last whole line
    int err = 0;         // the first failure; the file takes nothing after it
    bool cut = false;    // a failed write left half a line that could not be taken back
    std::string header;     // the section's header, CR LF already
    int64_t section_at = 0; // where the section begins in the file
    // While the new user file's block is unwritten, its users' lines wait
    // here, each marked with its record index, so that a failed write lists
    // no user past the record whose copy did not reach the disk.
    bool holding = false;
    std::string held;
    std::vector<std::pair<int64_t, size_t>> marks;  // record index, end in held
};

report_state rep;

const char* const weekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void flush_report() {
    if (rep.fd < 0 || rep.err || rep.out.empty()) {
        rep.out.clear();
        return;
    }
    size_t done = 0;
    int err = plat_write_all(rep.fd, rep.out.data(), rep.out.size(), &done);
    if (err) {
        rep.err = err;
        // A line that went out in part is cut off again.
        size_t whole = 0;
        if (done > 0) {
            size_t nl = rep.out.rfind('\n', done - 1);
            whole = nl == std::string::npos ? 0 : nl + 1;
        }
        if (whole < done) {
            if (plat_truncate(rep.fd, rep.on_disk + static_cast<int64_t>(whole)) == 0) done = whole;
            else rep.cut = true;
        }
    }
    rep.on_disk += static_cast<int64_t>(done);
    rep.out.clear();
}

// Text mode of the DOS file: every line feed goes to disk as CR LF, one
// inside a name included.
void translate(std::string& to, const char* text, size_t n) {
    const char* end = text + n;
    while (const char* nl = static_cast<const char*>(std::memchr(text, '\n', end - text))) {
        to.append(text, nl);
        to.append("\r\n", 2);
        text = nl + 1;
    }
    to.append(text, end);
}

void flush_if_full() {
    if (rep.out.size() >= flush_at && rep.out.back() == '\n') flush_report();
}

void write_text(const char* text, size_t n) {
    if (rep.fd < 0) return;
    translate(rep.out, text, n);
    flush_if_full();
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
// by hand in its fixed columns: the same as "%4d", "%-20.20s" and "%9s"
// would give, CR LF already at its end.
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
        std::memcpy(bytes + len, text, n);
        std::memset(bytes + len + n, ' ', width - n);
        len += width;
    }
    void right(const char* text, size_t width) {
        size_t n = std::strlen(text);
        if (n < width) pad(width - n);
        put(text, n);
    }
};
}  // namespace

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

std::string format_run_date(const struct tm& t) {
    return sformat("%s %s %d, %d at %02d:%02d %s", weekdays[((t.tm_wday % 7) + 7) % 7],
                   months[((t.tm_mon % 12) + 12) % 12], t.tm_mday, t.tm_year + 1900, t.tm_hour,
                   t.tm_min, t.tm_hour < 12 ? "AM" : "PM");
}

int open_report_file(const run_options& options, const std::string& date_text) {
    rep = report_state();
    if (options.mode == mode_estimate) {
        std::snprintf(audfile, sizeof audfile, "%s", estimate_file_name);
        plat_remove(dos_host_path(audfile));
    }
    if (!writes_report(options)) return 0;
    int err = plat_open_append(dos_host_path(audfile), &rep.fd, &rep.on_disk);
    if (err) return err;
    rep.out.reserve(flush_at + 4096);
    rep.section_at = rep.on_disk;
    report_printf("\nROSTRIM v" ROSTRIM_VERSION " %s Mode Run on: %s\n\n", options.mode_text,
                  date_text.c_str());
    report_printf("R# User#  UserName             RealName              LastOn  #Times #Days\n");
    report_printf("-- -----  --------             --------              -------- ----- -----\n");
    rep.header = rep.out;
    return 0;
}

void report_user(const user_verdict& v) {
    if (rep.fd < 0) return;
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
    std::string& to = rep.holding ? rep.held : rep.out;
    if (std::memchr(line.bytes, '\n', line.len)) {
        translate(to, line.bytes, line.len);  // a line feed inside a name
        to.append("\r\n", 2);
    } else {
        line.put("\r\n", 2);
        to.append(line.bytes, line.len);
    }
    if (rep.holding) rep.marks.emplace_back(v.index, rep.held.size());
    else flush_if_full();
}

void report_hold(bool hold) { rep.holding = hold; }

void report_release(int64_t through) {
    size_t upto = 0, lines = 0;
    while (lines < rep.marks.size() && rep.marks[lines].first <= through)
        upto = rep.marks[lines++].second;
    if (lines == 0) return;
    rep.out.append(rep.held, 0, upto);  // CR LF already
    rep.held.erase(0, upto);
    rep.marks.erase(rep.marks.begin(), rep.marks.begin() + static_cast<std::ptrdiff_t>(lines));
    for (auto& mark : rep.marks) mark.second -= upto;
    flush_if_full();
}

void report_drop_held() {
    rep.held.clear();
    rep.marks.clear();
}

bool report_open() { return rep.fd >= 0; }

int end_report_file() {
    if (rep.fd < 0) return 0;
    flush_report();
    int err = rep.err;
    int close_err = plat_close(rep.fd);
    rep.fd = -1;
    return err ? err : close_err;
}

void report_closing_lines(const std::string& first, const std::string& second) {
    report_release(INT64_MAX);
    bool again = rep.err != 0;
    int64_t start = rep.on_disk;
    if (again) {
        // The report's own write failed before the run did. The run's files
        // are gone by now, and on a full disk shared with the data their room
        // is free again: the closing lines are tried once more, after the
        // last whole line, and say that lines are missing above them.
        if (rep.fd < 0 || rep.cut) return;
        rep.out.clear();
        rep.err = 0;
        // Not even the header went out: the section still says which run it is.
        if (rep.on_disk == rep.section_at) rep.out = rep.header;
        report_printf("\nWrite error on %s; the list above is incomplete\n", audfile);
    } else {
        report_printf("\n");
    }
    report_printf("%s\n", first.c_str());
    if (!second.empty()) report_printf("%s\n", second.c_str());
    report_printf("\n");
    if (!again) return;
    // All of them or none: a second failure leaves the lines the file had.
    flush_report();
    if (rep.err && rep.on_disk > start && plat_truncate(rep.fd, start) == 0) rep.on_disk = start;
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

int close_report_file(const run_tallies& t, run_mode mode, const std::vector<std::string>& after) {
    if (rep.fd < 0) return 0;
    report_release(INT64_MAX);
    report_printf("\n");
    for (const std::string& line : totals_lines(t, mode, "processed"))
        report_printf("%s\n", line.c_str());
    for (const std::string& line : after) report_printf("%s\n", line.c_str());
    report_printf("\n");
    return end_report_file();
}
