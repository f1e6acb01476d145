// The colour text console that all operator-facing text goes through.
//
// The screen model is the PC text screen: a cursor, a foreground colour
// (0-15) and a background colour (0-7), "\r" back to column 1, and a bare
// "\n" one line down in the same column. On a terminal this is realised with
// VT/ANSI sequences written to /dev/tty, so redirecting standard output does
// not capture it. Without a terminal (cron, a pipe), or with NO_COLOR or
// TERM=dumb, the same text is laid out as plain lines, the way the screen
// would end up showing them.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/platform.h"
#include "report/console_format.h"

enum console_colour {
    black = 0,
    blue = 1,
    green = 2,
    cyan = 3,
    red = 4,
    magenta = 5,
    brown = 6,
    light_grey = 7,
    dark_grey = 8,
    light_blue = 9,
    light_green = 10,
    light_cyan = 11,
    light_red = 12,
    light_magenta = 13,
    yellow = 14,
    white = 15,
};

enum console_form { console_ansi, console_plain };

// Picks the device and the form from the process's surroundings.
void con_open();
struct plat_file;
// For tests: the console writes to f in the given form.
void con_open_file(plat_file* f, console_form form, bool utf8);

void con_fg(int colour);
void con_bg(int colour);
void con_clear();

// Formatted text at the cursor. Only the format's own "\r" and "\n" move the
// cursor; control bytes that arrive through %s (a name read from a file) are
// drawn as their code page 437 glyphs and never reach the terminal as
// control codes. The format is checked when the program is compiled
// (console_format.h).
template <typename... Args>
void con_printf(con_format_for<Args...> fmt, Args... args);
void con_printf_checked(const char* fmt, ...) PLAT_PRINTF(1, 2);
// fmt must be one that con_format accepts.
void con_vprintf(const char* fmt, va_list ap);

// A failure's line: red on the console, with " - Reason: " and the reason
// (when there is one) on standard error. In the plain form the whole line
// goes to standard error.
void con_fail_line(const char* fmt, va_list ap, const char* reason);
// A warning's line: yellow on the console; in the plain form the whole line
// goes to standard error, where cron keeps it when the output is thrown
// away, and what the console shows is as if it had not been there.
void con_warning_line(const char* fmt, va_list ap);

// Code page 437 text as the console draws it, in the output's character set.
std::string con_shown(const std::string& cp437);
// The console's UTF-8 text back in code page 437, for a screen that shows
// only those bytes (DOS): a character that page has above 0x7F is its byte,
// any other beyond ASCII is "?", and bytes that are not UTF-8 at all stay as
// they are (the plain form of a console without UTF-8, already code page
// 437).
std::string con_dos_bytes(const std::string& text);
// Text of this machine, a host path, as it stands (so that a UTF-8 folder
// name reads right), but for control bytes, which are drawn as glyphs.
std::string con_shown_host(const std::string& host);
// A line of such shown text, after a line end of its own: in colour on the
// console, or whole on standard error in the plain form, like a failure's.
void con_note_line(int colour, const std::string& shown);

// Text for the standard output and standard error streams. It is written at
// once, after whatever the console still holds, so that both land in their
// places on the screen.
void con_stdout(const char* text);
void con_stderr(const char* text);

// Writes out whatever the console holds, including an unfinished plain line,
// and gives the terminal back in its own colours with the cursor at the
// start of a line.
void con_finish();

template <typename... Args>
void con_printf(con_format_for<Args...> fmt, Args... args) {
    con_printf_checked(fmt.text, args...);
}
