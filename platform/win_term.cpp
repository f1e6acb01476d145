// Windows: the console, and the mode it is given back in.
#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"
#include "platform/windows_detail.h"

using namespace win_detail;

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

}  // namespace

void win_detail::give_console_back() {
    if (InterlockedCompareExchange(&console_taken, 0, 0) != 1) return;
    if (InterlockedExchange(&console_given_back, 1) != 0) return;
    SetConsoleMode(console_out, console_mode_was);
}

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
