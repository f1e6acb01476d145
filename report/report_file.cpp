#include "report/report_file.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "bbsdata/dos_name.h"
#include "platform/platform.h"

char audfile[13] = "ROSTRIM.LOG";
const char log_file_name[] = "ROSTRIM.LOG";
const char estimate_file_name[] = "ROSTRIM.EST";

namespace {

// The report is written in whole lines through a buffer of its own, so that
// a section costs few writes and a failed write can be cut back to the last
// whole line: a section never ends in half a line. 64 KiB is few enough
// pages that their first touch costs little against the writes they save.
constexpr size_t flush_at = 64 * 1024;

// The widest detail line: two numbers of 20 and two of 11 characters, two
// names of 20, a date of 255, the spaces between, a RESTORE's note of 38 and
// CR LF; and twice that where every character of its texts were a line feed.
constexpr size_t widest_line = 2 * (2 * 20 + 2 * 11 + 2 * 20 + 255 + 16 + 38 + 2);

// Bytes with room to grow, filled without being cleared first: a detail line
// is laid out where it is to stay.
struct text_buffer {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    size_t room = 0;
    // The end, with room for more bytes after it.
    char* end_with_room(size_t more) {
        if (size + more > room) {
            size_t grown = room * 2 > size + more ? room * 2 : size + more;
            std::unique_ptr<char[]> b(new char[grown]);
            if (size) std::memcpy(b.get(), bytes.get(), size);
            bytes = std::move(b);
            room = grown;
        }
        return bytes.get() + size;
    }
    void append(const char* text, size_t n) {
        if (n == 0) return;
        std::memcpy(end_with_room(n), text, n);
        size += n;
    }
    void drop_front(size_t n) {
        std::memmove(bytes.get(), bytes.get() + n, size - n);
        size -= n;
    }
};

struct report_state {
    plat_file* file = nullptr;
    text_buffer out;         // whole lines, CR LF already, not yet written
    int64_t on_disk = 0;     // the file's length up to its last whole line
    int err = 0;             // the first failure; the file takes nothing after it
    bool cut = false;        // a failed write left half a line that could not be taken back
    std::string header;      // the section's header, CR LF already
    int64_t section_at = 0;  // where the section begins in the file
    // While the new user file's block is unwritten, its users' lines wait
    // here, each marked with its record index, so that a failed write lists
    // no user past the record whose copy did not reach the disk.
    bool holding = false;
    text_buffer held;
    std::vector<std::pair<int64_t, size_t>> marks;  // record index, end in held
};

report_state rep;

const char* const weekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void flush_report() {
    text_buffer& out = rep.out;
    if (!rep.file || rep.err || out.size == 0) {
        out.size = 0;
        return;
    }
    size_t done = 0;
    int err = plat_write_all(rep.file, out.bytes.get(), out.size, &done);
    if (err) {
        rep.err = err;
        // A line that went out in part is cut off again.
        size_t whole = done;
        while (whole > 0 && out.bytes[whole - 1] != '\n') whole--;
        if (whole < done) {
            if (plat_truncate(rep.file, rep.on_disk + static_cast<int64_t>(whole)) == 0)
                done = whole;
            else
                rep.cut = true;
        }
    }
    rep.on_disk += static_cast<int64_t>(done);
    out.size = 0;
}

// Text mode of the DOS file: every line feed goes to disk as CR LF, one
// inside a name included.
void translate(text_buffer& to, const char* text, size_t n) {
    const char* end = text + n;
    while (const char* nl = static_cast<const char*>(std::memchr(text, '\n', end - text))) {
        to.append(text, static_cast<size_t>(nl - text));
        to.append("\r\n", 2);
        text = nl + 1;
    }
    to.append(text, static_cast<size_t>(end - text));
}

void flush_if_full() {
    if (rep.out.size >= flush_at && rep.out.bytes[rep.out.size - 1] == '\n') flush_report();
}

void write_text(const char* text, size_t n) {
    if (!rep.file) return;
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
// would give.

constexpr char spaces[] = "                                ";  // 32

// A number put_number has no quick way for: negative, or of six digits
// or more. Rare enough for a digit at a time.
char* put_any_number(char* w, long long value, size_t width) {
    char digits[24];
    size_t n = 0;
    unsigned long long u = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                     : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (value < 0) digits[n++] = '-';
    for (; width > n; width--) *w++ = ' ';
    while (n) *w++ = digits[--n];
    return w;
}

// Every number below 10000 as "%4d" gives it, worked out when compiled: a
// count costs one copy of four bytes.
struct four_columns {
    char text[10000][4];
};
constexpr four_columns make_four_columns() {
    four_columns t{};
    for (int v = 0; v < 10000; v++) {
        int n = v;
        for (int i = 3; i >= 0; i--) {
            t.text[v][i] = (i == 3 || n > 0) ? static_cast<char>('0' + n % 10) : ' ';
            n /= 10;
        }
    }
    return t;
}
constexpr four_columns four_columns_of = make_four_columns();

// value right-aligned in width columns, 4 or 5, or as wide as it needs.
inline char* put_number(char* w, long long value, size_t width) {
    if (value >= 0 && value < 10000) {
        if (width == 5) *w++ = ' ';
        std::memcpy(w, four_columns_of.text[value], 4);
        return w + 4;
    }
    if (value >= 10000 && value < 100000) {
        // The first digit, then the other four with zeros for spaces: '0'
        // is a space with one more bit.
        *w = static_cast<char>('0' + value / 10000);
        uint32_t rest;
        std::memcpy(&rest, four_columns_of.text[value % 10000], 4);
        rest |= 0x10101010U;
        std::memcpy(w + 1, &rest, 4);
        return w + 5;
    }
    return put_any_number(w, value, width);
}

// Not 0 when one of the eight bytes at p may be a control character (any
// below 0x20, a line feed among them), on its own or with others: the
// high bits still to be taken.
inline uint64_t maybe_controls(const char* p) {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    uint64_t w;
    std::memcpy(&w, p, 8);
    return (w - ones * 0x20) & ~w;
}

// The first 20 characters of a text of len, space-filled to 20; the text
// lies in a buffer of at least 20 bytes, whatever its length. Notes in lf
// whether a control character may be among them.
char* put_name(char* w, const char* text, size_t len, uint64_t* lf) {
    std::memcpy(w, text, 20);
    if (len < 20) std::memcpy(w + len, spaces, 20);
    *lf |= maybe_controls(w) | maybe_controls(w + 8) | maybe_controls(w + 12);
    return w + 20;
}

// The date text of len right-aligned in 9 columns, never cut; the same note.
char* put_date(char* w, const char* text, size_t len, uint64_t* lf) {
    if (len == 8) {  // as the BBS writes every date
        *w = ' ';
        std::memcpy(w + 1, text, 8);
        *lf |= maybe_controls(w + 1);
        return w + 9;
    }
    for (size_t width = 9; width > len; width--) *w++ = ' ';
    std::memcpy(w, text, len);
    *lf |= 0x80;  // not as the BBS writes a date: the line is searched
    return w + len;
}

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

void choose_report_file(const run_options& options) {
    if (!estimates(options.mode)) return;
    std::snprintf(audfile, sizeof audfile, "%s", estimate_file_name);
    plat_remove(dos_host_path(audfile));
}

int open_report_file(const run_options& options, const std::string& date_text,
                     const std::string& like) {
    rep = report_state();
    if (!writes_report(options)) return 0;
    int err = estimates(options.mode)
                  ? plat_create_report(dos_host_path(audfile), like, &rep.file)
                  : plat_open_append(dos_host_path(audfile), like, &rep.file, &rep.on_disk);
    if (err) return err;
    rep.out.end_with_room(flush_at + widest_line);
    rep.section_at = rep.on_disk;
    report_printf("\nROSTRIM v" ROSTRIM_VERSION " %s Mode Run on: %s\n", mode_text(options.mode),
                  date_text.c_str());
    if (!rules_are_default(options.rules)) report_printf("%s\n", rules_line(options.rules).c_str());
    report_printf("\n");
    report_printf("R# User#  UserName             RealName              LastOn  #Times #Days\n");
    report_printf("-- -----  --------             --------              -------- ----- -----\n");
    rep.header.assign(rep.out.bytes.get(), rep.out.size);
    return 0;
}

void report_user(const user_verdict& v) {
    if (!rep.file) return;
    // "%d)  %4d  %-20.20s %-20.20s %9s %4d  %5ld\n"
    text_buffer& to = rep.holding ? rep.held : rep.out;
    char* line = to.end_with_room(widest_line);
    char* w = line;
    if (v.reason_mark)
        *w++ = v.reason_mark;
    else if (v.deletion_reason >= 0 && v.deletion_reason <= 9)
        *w++ = static_cast<char>('0' + v.deletion_reason);
    else
        w = put_any_number(w, v.deletion_reason, 1);
    std::memcpy(w, ")  ", 3);
    w = put_number(w + 3, v.index, 4);
    std::memcpy(w, "  ", 2);
    uint64_t lf = 0;
    w = put_name(w + 2, v.user_name, v.user_name_len, &lf);
    *w++ = ' ';
    w = put_name(w, v.real_name, v.real_name_len, &lf);
    *w++ = ' ';
    w = put_date(w, v.date_text, v.date_len, &lf);
    *w++ = ' ';
    w = put_number(w, v.calls, 4);
    std::memcpy(w, "  ", 2);
    w = put_number(w + 2, v.inactive_days, 5);
    if (v.changed_since) {
        static constexpr char note[] = "  not put back: changed since the trim";
        std::memcpy(w, note, sizeof note - 1);
        w += sizeof note - 1;
    }
    size_t len = static_cast<size_t>(w - line);
    if ((lf & 0x8080808080808080ULL) && std::memchr(line, '\n', len)) {
        // A line feed inside a name or date: the line goes again, translated.
        char laid_out[widest_line / 2];
        std::memcpy(laid_out, line, len);
        translate(to, laid_out, len);
        to.append("\r\n", 2);
    } else {
        std::memcpy(w, "\r\n", 2);
        to.size += len + 2;
    }
    if (rep.holding)
        rep.marks.emplace_back(v.index, rep.held.size);
    else
        flush_if_full();
}

void report_hold(bool hold) {
    rep.holding = hold;
}

void report_release(int64_t through) {
    size_t upto = 0, lines = 0;
    while (lines < rep.marks.size() && rep.marks[lines].first <= through)
        upto = rep.marks[lines++].second;
    if (lines == 0) return;
    rep.out.append(rep.held.bytes.get(), upto);  // CR LF already
    rep.held.drop_front(upto);
    rep.marks.erase(rep.marks.begin(), rep.marks.begin() + static_cast<std::ptrdiff_t>(lines));
    for (auto& mark : rep.marks) mark.second -= upto;
    flush_if_full();
}

void report_drop_held() {
    rep.held.size = 0;
    rep.marks.clear();
}

void report_drop_waiting() {
    report_drop_held();
    // The header is still among them where nothing has gone out yet.
    rep.out.size = rep.on_disk == rep.section_at ? rep.header.size() : 0;
}

bool report_open() {
    return rep.file != nullptr;
}

int end_report_file() {
    if (!rep.file) return 0;
    flush_report();
    int err = rep.err;
    int close_err = plat_close(rep.file);
    rep.file = nullptr;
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
        if (!rep.file || rep.cut) return;
        rep.out.size = 0;
        rep.err = 0;
        // Not even the header went out: the section still says which run it is.
        if (rep.on_disk == rep.section_at) rep.out.append(rep.header.data(), rep.header.size());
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
    if (rep.err && rep.on_disk > start && plat_truncate(rep.file, start) == 0) rep.on_disk = start;
}

std::vector<std::string> totals_lines(const run_tallies& t, run_mode mode,
                                      const char* processed_word) {
    long long eligible = static_cast<long long>(t.eligible_count);
    std::string eligible_line;
    switch (mode) {
        case mode_restore:
            eligible_line = sformat("   Users Restored this run   = %4lld", eligible);
            break;
        case mode_restore_preview:
            eligible_line = sformat("   Users to be Restored      = %4lld", eligible);
            break;
        case mode_estimate:
        case mode_process:
            eligible_line = sformat(
                "   %s = %4lld (%2.1f%%)",
                mode == mode_estimate ? "Users Eligible for Delete" : "Users Deleted in this run",
                eligible, eligible_percentage(t));
            break;
    }
    return {
        "Processing Totals:",
        sformat("   Protection from Deletion  = %4lld", static_cast<long long>(t.protected_count)),
        sformat("   Locked Out Users          = %4lld", static_cast<long long>(t.locked_count)),
        sformat("   Already Deleted Users     = %4lld", static_cast<long long>(t.deleted_count)),
        eligible_line,
        sformat("   Total Users %s     = %4lld", processed_word,
                static_cast<long long>(processed_count(t))),
    };
}

int report_room_needed(const run_tallies& t, run_mode mode, const std::vector<std::string>& after,
                       disk_room* room, int64_t* needed) {
    *needed = 0;
    if (!rep.file) return 0;
    if (int err = plat_disk_room(rep.file, room)) return err;
    // Each line with CR LF, a line feed inside one as two bytes; the empty
    // lines before and after the totals.
    int64_t bytes = static_cast<int64_t>(rep.out.size + rep.held.size) + 4;
    auto add = [&](const std::string& line) {
        bytes += static_cast<int64_t>(line.size()) + 2;
        for (char c : line) bytes += c == '\n';
    };
    for (const std::string& line : totals_lines(t, mode, "processed")) add(line);
    for (const std::string& line : after) add(line);
    *needed = room_taken(*room, rep.on_disk, bytes);
    return 0;
}

int close_report_file(const run_tallies& t, run_mode mode, const std::vector<std::string>& after) {
    if (!rep.file) return 0;
    report_release(INT64_MAX);
    report_printf("\n");
    for (const std::string& line : totals_lines(t, mode, "processed"))
        report_printf("%s\n", line.c_str());
    for (const std::string& line : after) report_printf("%s\n", line.c_str());
    report_printf("\n");
    return end_report_file();
}
