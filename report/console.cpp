#include "report/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/platform.h"

namespace {

struct console_state {
    plat_file* file = plat_std_out();
    console_form form = console_plain;
    bool utf8 = false;
    std::string out;           // bytes not yet written to file
    std::string line;          // plain form: the cells of the current line, code page 437
    size_t col = 0;            // the cursor's column, from 0 (on a terminal: 0 or not)
    bool coloured = false;     // colours set since the terminal's own were last restored
    bool stdout_here = false;  // standard output and error write to the same terminal
    bool stderr_here = false;
};

console_state con;

// Code page 437 glyphs for the bytes that are not printable ASCII.
const char16_t cp437_low[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
const char16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void append_utf8(std::string& s, char16_t cp) {
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One screen cell's byte as the output's character set can show it.
void append_glyph(std::string& s, unsigned char b) {
    if (b >= 0x20 && b < 0x7F) {
        s += static_cast<char>(b);
        return;
    }
    if (con.utf8) {
        char16_t cp = b < 0x20 ? cp437_low[b] : b == 0x7F ? char16_t(0x2302) : cp437_high[b - 0x80];
        append_utf8(s, cp);
        return;
    }
    // Without UTF-8 the shades and blocks keep the progress bar readable.
    if (b == 0xB0)
        s += '.';
    else if (b == 0xB1)
        s += ':';
    else if (b == 0xB2 || (b >= 0xDB && b <= 0xDF))
        s += '#';
    else if (b == 0)
        s += ' ';
    else
        s += '?';
}

void write_all(plat_file* f, const char* p, size_t n) {
    size_t done;
    // Nowhere left to tell the operator of a failure here; the run goes on.
    plat_write_all(f, p, n, &done);
}

void flush_out() {
    write_all(con.file, con.out.data(), con.out.size());
    con.out.clear();
}

void emit_plain_line(bool with_end) {
    size_t end = con.line.find_last_not_of(' ');
    size_t len = end == std::string::npos ? 0 : end + 1;
    for (size_t i = 0; i < len; i++) append_glyph(con.out, static_cast<unsigned char>(con.line[i]));
    if (with_end) con.out += '\n';
    con.line.clear();
}

void put_cell(unsigned char b) {
    if (con.form == console_ansi) {
        append_glyph(con.out, b);
        con.col++;
        return;
    }
    if (con.line.size() < con.col) con.line.resize(con.col, ' ');
    if (con.col < con.line.size())
        con.line[con.col] = static_cast<char>(b);
    else
        con.line += static_cast<char>(b);
    con.col++;
}

// A byte of the program's own format: its "\r" and "\n" move the cursor.
void put_literal(unsigned char b) {
    if (b == '\r') {
        if (con.form == console_ansi) con.out += '\r';
        con.col = 0;
    } else if (b == '\n') {
        if (con.form == console_ansi)
            con.out += plat_line_down();
        else
            emit_plain_line(true);
    } else {
        put_cell(b);
    }
}

void put_cells(const std::string& s) {
    for (unsigned char b : s) put_cell(b);
}

// A number as "%d" or "%u" lays it out, with the flags, width and precision
// of its conversion: written here, so that both builds give the same text
// whatever their C library does with 64-bit values.
struct conversion_spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;
};

std::string format_integer(const conversion_spec& c, bool negative, unsigned long long magnitude,
                           char conv) {
    std::string digits;
    unsigned base = conv == 'x' || conv == 'X' ? 16 : 10;
    const char* set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    while (magnitude) {
        digits.insert(digits.begin(), set[magnitude % base]);
        magnitude /= base;
    }
    if (c.precision < 0 && digits.empty()) digits = "0";
    if (c.precision >= 0 && digits.size() < static_cast<size_t>(c.precision))
        digits.insert(0, static_cast<size_t>(c.precision) - digits.size(), '0');
    std::string prefix;
    if (negative)
        prefix = "-";
    else if (conv == 'd' && c.plus)
        prefix = "+";
    else if (conv == 'd' && c.space)
        prefix = " ";
    if (c.alt && base == 16 && !digits.empty() &&
        digits.find_first_not_of('0') != std::string::npos)
        prefix += conv == 'X' ? "0X" : "0x";
    size_t len = prefix.size() + digits.size();
    size_t width = static_cast<size_t>(c.width);
    if (len >= width) return prefix + digits;
    if (c.left) return prefix + digits + std::string(width - len, ' ');
    if (c.zero && c.precision < 0) return prefix + std::string(width - len, '0') + digits;
    return std::string(width - len, ' ') + prefix + digits;
}

std::string format_text(const conversion_spec& c, const char* s, size_t n) {
    if (c.precision >= 0 && n > static_cast<size_t>(c.precision))
        n = static_cast<size_t>(c.precision);
    std::string text(s, n);
    size_t width = static_cast<size_t>(c.width);
    if (n >= width) return text;
    return c.left ? text + std::string(width - n, ' ') : std::string(width - n, ' ') + text;
}

std::string format_double(const std::string& conversion, double value) {
    int n = std::snprintf(nullptr, 0, conversion.c_str(), value);
    if (n <= 0) return std::string();
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), conversion.c_str(), value);
    s.resize(static_cast<size_t>(n));
    return s;
}

void set_sgr(const std::string& codes) {
    if (con.form != console_ansi) return;
    con.out += "\033[" + codes + "m";
    con.coloured = true;
}

// DOS colour numbers run blue-green-cyan-red; ANSI's run red-green-yellow-blue.
const int ansi_order[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void write_external(plat_file* f, const char* text) {
    if (con.form == console_plain && !con.line.empty()) {
        emit_plain_line(false);
        con.col = 0;
    }
    flush_out();
    size_t n = std::strlen(text);
    write_all(f, text, n);
    // Text on the same terminal moves the console's cursor too.
    bool here = f == plat_std_out() ? con.stdout_here : con.stderr_here;
    if (con.form == console_plain || here) {
        if (n > 0 && text[n - 1] == '\n')
            con.col = 0;
        else if (n > 0 && con.form == console_ansi)
            con.col = 1;
    }
}

}  // namespace

void con_open_file(plat_file* f, console_form form, bool utf8) {
    con = console_state();
    con.file = f;
    con.form = form;
    con.utf8 = utf8;
}

void con_open() {
    plat_file* tty = plat_open_terminal();
    const char* no_color = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    bool plain = !tty || (no_color && *no_color) || (term && std::strcmp(term, "dumb") == 0);
    con_open_file(tty ? tty : plat_std_out(), plain ? console_plain : console_ansi,
                  plat_locale_utf8());
    if (tty) {
        con.stdout_here = plat_same_terminal(plat_std_out(), tty);
        con.stderr_here = plat_same_terminal(plat_std_err(), tty);
    }
    // A run ended at once by a second signal still gives the terminal back.
    if (con.form == console_ansi) plat_set_last_words(tty, "\033[0m\r\n");
    std::atexit(con_finish);
}

void con_fg(int colour) {
    colour &= 15;
    // Dark colours also clear the bold that some terminals use for bright ones.
    if (colour < 8)
        set_sgr("22;" + std::to_string(30 + ansi_order[colour]));
    else
        set_sgr(std::to_string(90 + ansi_order[colour - 8]));
}

void con_bg(int colour) {
    set_sgr(std::to_string(40 + ansi_order[colour & 7]));
}

void con_clear() {
    if (con.form == console_ansi) {
        con.out += "\033[2J\033[H";
    } else {
        if (!con.line.empty()) emit_plain_line(true);
        con.col = 0;
    }
    flush_out();
}

void con_printf_checked(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    con_vprintf(fmt, ap);
    va_end(ap);
}

void con_vprintf(const char* fmt, va_list ap) {
    for (const char* p = fmt; *p;) {
        if (*p != '%') {
            put_literal(static_cast<unsigned char>(*p++));
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            put_literal('%');
            p++;
            continue;
        }
        conversion_spec c;
        for (;; p++) {
            if (*p == '-')
                c.left = true;
            else if (*p == '+')
                c.plus = true;
            else if (*p == ' ')
                c.space = true;
            else if (*p == '#')
                c.alt = true;
            else if (*p == '0')
                c.zero = true;
            else
                break;
        }
        while (*p >= '0' && *p <= '9') c.width = c.width * 10 + (*p++ - '0');
        if (*p == '.') {
            p++;
            c.precision = 0;
            while (*p >= '0' && *p <= '9') c.precision = c.precision * 10 + (*p++ - '0');
        }
        enum { none, hh, h, l, ll, z } len = none;
        if (p[0] == 'h' && p[1] == 'h')
            len = hh, p += 2;
        else if (p[0] == 'h')
            len = h, p += 1;
        else if (p[0] == 'l' && p[1] == 'l')
            len = ll, p += 2;
        else if (p[0] == 'l')
            len = l, p += 1;
        else if (p[0] == 'z')
            len = z, p += 1;
        char conv = *p ? *p++ : '\0';
        switch (conv) {
            case 'd':
            case 'i': {
                long long v = len == l    ? va_arg(ap, long)
                              : len == ll ? va_arg(ap, long long)
                              : len == z  ? va_arg(ap, std::make_signed_t<size_t>)
                                          : va_arg(ap, int);
                if (len == hh) v = static_cast<signed char>(v);
                if (len == h) v = static_cast<short>(v);
                unsigned long long m = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                             : static_cast<unsigned long long>(v);
                put_cells(format_integer(c, v < 0, m, 'd'));
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                unsigned long long v = len == l    ? va_arg(ap, unsigned long)
                                       : len == ll ? va_arg(ap, unsigned long long)
                                       : len == z  ? va_arg(ap, size_t)
                                                   : va_arg(ap, unsigned);
                if (len == hh) v = static_cast<unsigned char>(v);
                if (len == h) v = static_cast<unsigned short>(v);
                put_cells(format_integer(c, false, v, conv));
                break;
            }
            case 'c': {
                char one = static_cast<char>(va_arg(ap, int));
                put_cells(format_text(c, &one, 1));
                break;
            }
            case 's': {
                const char* text = va_arg(ap, const char*);
                if (!text) text = "(null)";
                put_cells(format_text(c, text, std::strlen(text)));
                break;
            }
            case 'f':
            case 'e':
            case 'g':
                put_cells(format_double(std::string(start, p), va_arg(ap, double)));
                break;
            default:
                put_cells(std::string(start, p));
                break;  // refused at compile time
        }
    }
    flush_out();
}

void con_fail_line(const char* fmt, va_list ap, const char* reason) {
    if (con.form == console_ansi) {
        con_fg(red);
        con_vprintf(fmt, ap);
        if (reason) con_stderr((std::string(" - Reason: ") + reason + "\n").c_str());
        return;
    }
    // Plain: the whole line on standard error, so that cron's mail of the
    // errors names the file as well as the reason.
    if (!con.line.empty()) emit_plain_line(true);
    flush_out();
    plat_file* screen = con.file;
    con.file = plat_std_err();
    con.col = 0;
    if (std::strncmp(fmt, "\r\n", 2) == 0) fmt += 2;
    con_vprintf(fmt, ap);
    if (reason) {
        put_cells(" - Reason: ");
        put_cells(reason);
    }
    if (!con.line.empty() || reason) emit_plain_line(true);
    flush_out();
    con.file = screen;
    con.col = 0;
}

void con_warning_line(const char* fmt, va_list ap) {
    if (con.form == console_ansi) {
        con_fg(yellow);
        con_vprintf(fmt, ap);
        return;
    }
    // The console's unfinished line stays where it is, to be ended by the
    // text that follows, as it would be without the warning.
    flush_out();
    std::string unfinished;
    unfinished.swap(con.line);
    size_t col = con.col;
    plat_file* screen = con.file;
    con.file = plat_std_err();
    con.col = 0;
    if (std::strncmp(fmt, "\r\n", 2) == 0) fmt += 2;
    con_vprintf(fmt, ap);
    if (!con.line.empty()) emit_plain_line(true);
    flush_out();
    con.file = screen;
    con.line.swap(unfinished);
    con.col = col;
}

std::string con_dos_bytes(const std::string& text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned b = p[i];
        size_t len = b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
        bool whole = len && i + len <= n;
        for (size_t k = 1; whole && k < len; k++) whole = (p[i + k] & 0xC0) == 0x80;
        if (!whole) {
            out += static_cast<char>(b);
            i++;
            continue;
        }
        char32_t cp = len == 2 ? ((b & 0x1F) << 6) | (p[i + 1] & 0x3F)
                               : ((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
        char byte = '?';
        for (size_t k = 0; k < 128; k++)
            if (cp437_high[k] == cp) byte = static_cast<char>(0x80 + k);
        out += byte;
        i += len;
    }
    return out;
}

std::string con_shown(const std::string& cp437) {
    std::string s;
    for (unsigned char b : cp437) append_glyph(s, b);
    return s;
}

namespace {

// The length of the well-formed UTF-8 sequence at p (of n bytes) that
// stands for a printable character, or 0: C1 controls (U+0080 to U+009F)
// would drive a terminal that reads them as escapes, and overlong forms,
// surrogates and stray bytes would be taken apart differently by each one.
size_t printable_utf8_at(const unsigned char* p, size_t n) {
    size_t len = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 0;
    if (len == 0 || p[0] > 0xF4 || len > n) return 0;
    unsigned long cp = p[0] & (0x7F >> len);
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    static const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0xA0) return 0;
    return len;
}

}  // namespace

std::string con_shown_host(const std::string& host) {
    std::string s;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(host.data());
    for (size_t i = 0; i < host.size();) {
        unsigned char b = p[i];
        if (b >= 0x20 && b < 0x7F) {
            s += static_cast<char>(b);
            i++;
        } else if (size_t len = b >= 0x80 ? printable_utf8_at(p + i, host.size() - i) : 0) {
            s.append(host, i, len);
            i += len;
        } else {
            // A byte the host's text cannot show as it stands is drawn as
            // its code page 437 glyph, as the BBS's own names are.
            append_glyph(s, b);
            i++;
        }
    }
    return s;
}

void con_note_line(int colour, const std::string& shown) {
    if (con.form == console_ansi) {
        con_fg(colour);
        put_literal('\r');
        put_literal('\n');
        con.out += shown;
        if (!shown.empty()) con.col = 1;
        flush_out();
        return;
    }
    if (!con.line.empty()) emit_plain_line(true);
    flush_out();
    write_all(plat_std_err(), (shown + "\n").data(), shown.size() + 1);
    con.col = 0;
}

void con_stdout(const char* text) {
    write_external(plat_std_out(), text);
}

void con_stderr(const char* text) {
    write_external(plat_std_err(), text);
}

void con_finish() {
    if (con.form == console_plain && !con.line.empty()) emit_plain_line(true);
    // The sysop's prompt comes back in the terminal's own colours, at the
    // start of a line.
    if (con.form == console_ansi && con.coloured) {
        con.out += "\033[0m";
        con.coloured = false;
    }
    if (con.form == console_ansi && con.col != 0) {
        con.out += "\r\n";
        con.col = 0;
    }
    flush_out();
}
