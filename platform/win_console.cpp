// Windows: console breaks, and the console itself.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows_detail.h"

using namespace win_detail;

// --- Breaks
//
// A console control handler runs on a thread of its own; it only notes the
// stop, which the run polls as it does a signal on POSIX.

namespace {

// A stop's token: the console event, one up, so that none is 0.
constexpr plat_stop stop_ctrl_c = CTRL_C_EVENT + 1;
constexpr plat_stop stop_ctrl_break = CTRL_BREAK_EVENT + 1;
constexpr plat_stop stop_close = CTRL_CLOSE_EVENT + 1;
constexpr plat_stop stop_logoff = CTRL_LOGOFF_EVENT + 1;
constexpr plat_stop stop_shutdown = CTRL_SHUTDOWN_EVENT + 1;

volatile LONG stop_signal = 0;
plat_file* last_words_file = nullptr;
const char* last_words = nullptr;
size_t last_words_len = 0;

// The exit code Windows gives a process that ^C ended.
constexpr UINT exit_by_break = 0xC000013A;

void give_console_back();

BOOL WINAPI on_break(DWORD event) {
    // Only a service gets a logoff, and it gets every user's: a nightly run
    // started whether or not anyone is logged on must not stop for one.
    if (event == CTRL_LOGOFF_EVENT) return TRUE;
    int sig = event == CTRL_C_EVENT          ? stop_ctrl_c
              : event == CTRL_BREAK_EVENT    ? stop_ctrl_break
              : event == CTRL_LOGOFF_EVENT   ? stop_logoff
              : event == CTRL_SHUTDOWN_EVENT ? stop_shutdown
                                             : stop_close;
    if (InterlockedCompareExchange(&stop_signal, sig, 0) != 0) {
        if (last_words_file) {
            size_t done = 0;
            plat_write_all(last_words_file, last_words, last_words_len, &done);
        }
        give_console_back();
        ExitProcess(exit_by_break);
    }
    // Closing the window, a logoff or a shutdown ends the process once the
    // handler returns: hold it while the run stops in order, which ends the
    // process itself.
    if (sig != stop_ctrl_c && sig != stop_ctrl_break) Sleep(4500);
    return TRUE;
}

}  // namespace

void win_detail::catch_stops() {
    SetConsoleCtrlHandler(on_break, TRUE);
}

plat_stop plat_stop_asked() {
    return static_cast<plat_stop>(stop_signal);
}

const char* plat_stop_name(plat_stop sig) {
    switch (sig) {
        case stop_ctrl_c:
            return "Ctrl+C";
        case stop_ctrl_break:
            return "Ctrl+Break";
        case stop_close:
            return "the console closing";
        case stop_logoff:
            return "a logoff";
        case stop_shutdown:
            return "a shutdown";
        default:
            return "a break";
    }
}

void plat_set_last_words(plat_file* f, const char* bytes) {
    last_words = bytes;
    last_words_len = std::strlen(bytes);
    last_words_file = f;
}

void plat_end_by_stop(plat_stop) {
    give_console_back();
    ExitProcess(exit_by_break);
}

// --- The console
//
// Its mode is given back at every end: the normal one (atexit), a stop and
// a second break, which end by ExitProcess and skip atexit. The break
// handler runs on a thread of its own: what it reads of the console's
// state is published whole, once, before the handler can read it, and the
// mode is given back once whichever thread gets there first.

namespace {

HANDLE console_out = INVALID_HANDLE_VALUE;
DWORD console_mode_was = 0;
volatile LONG console_taken = 0;  // 1 once console_out and its mode are set
volatile LONG console_given_back = 0;

void give_console_back() {
    if (InterlockedCompareExchange(&console_taken, 0, 0) != 1) return;
    if (InterlockedExchange(&console_given_back, 1) != 0) return;
    SetConsoleMode(console_out, console_mode_was);
}

}  // namespace

plat_file* plat_open_terminal() {
    HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    DWORD mode = 0;
    // Colours and cursor movement as on a VT100; a line feed that only
    // goes down, as the POSIX form's IND does.
    if (!GetConsoleMode(h, &mode) ||
        !SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                               DISABLE_NEWLINE_AUTO_RETURN)) {
        CloseHandle(h);
        return nullptr;  // no console, or one too old for these: plain text
    }
    console_out = h;
    console_mode_was = mode;
    InterlockedExchange(&console_taken, 1);  // a full barrier: both are seen before this
    std::atexit(give_console_back);
    return wrap(h);
}

bool plat_same_terminal(plat_file* f, plat_file*) {
    return is_console(handle_of(f));
}

// The console is written in UTF-16, which shows every glyph.
bool plat_locale_utf8() {
    return true;
}

const char* plat_line_down() {
    return "\n";
}
