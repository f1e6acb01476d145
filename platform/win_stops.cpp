// Windows: the console breaks that stop a run, and how it ends by one.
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
