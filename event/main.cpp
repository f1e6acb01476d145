// rostrim-event: runs a BBS's emulator and serves, for as long as it lives,
// the DOS command that asks the host for a run of rostrim; when the emulator
// leaves for the board's nightly event (EVENT.FLG), trims the user file and
// starts it again.
//
//   rostrim-event MAIN_DIR EMULATOR [ARGUMENTS...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "event/host.h"
#include "platform/platform.h"

namespace {

int setting(const char* name, double scale, int fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    return end && !*end && value >= 0 ? static_cast<int>(value * scale) : fallback;
}

int refuse(const char* self, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", self, text.c_str());
    return 2;
}

// rostrim beside the program that ROSTRIM names, else beside this one,
// else on PATH.
std::string find_rostrim() {
    std::string named = plat_env_path("ROSTRIM");
    if (!named.empty()) return named;
    std::string dir = plat_program_dir();
    std::string beside = dir + "/" + plat_program_name("rostrim");
    if (!dir.empty() && plat_exists(beside)) return beside;
    return "rostrim";
}

}  // namespace

int main(int argc, char** argv) {
    const char* self = argc > 0 ? argv[0] : "rostrim-event";
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MAIN_DIR EMULATOR [ARGUMENTS...]\n", self);
        return 2;
    }
    host_state h;
    h.main = argv[1];
    if (!plat_is_dir(h.main)) return refuse(self, h.main + " is not a directory");
    if (h.main[0] != '/' && !(h.main.size() > 1 && h.main[1] == ':')) {
        std::string here = plat_current_dir();
        if (!here.empty()) h.main = here + "/" + h.main;
    }
    std::string account;
    int err = 0;
    if (plat_become_main_owner(h.main, &account, &err) == act_failed)
        return refuse(self, "cannot take the identity of " + account + ", who owns " + h.main +
                                ": " + error_text(err));
    // The board's time zone, in the form the day counts read; without it
    // the days are counted in EST5EDT.
    if (plat_env_path("TZ").empty()) plat_set_env("TZ", "EST5EDT");
    h.rostrim = find_rostrim();
    h.log_path = plat_env_path("ROSTRIM_LOG");
    if (h.log_path.empty()) h.log_path = h.main + "/../rostrim-event.log";
    h.tries = setting("ROSTRIM_TRIES", 1, 3);
    h.wait_ms = setting("ROSTRIM_WAIT", 1000, 60000);
    if ((err = plat_open_log(h.log_path, &h.log)))
        return refuse(self, "cannot write " + h.log_path + ": " + error_text(err));
    if ((err = plat_hold_served_dir(h.main, &h.dir)))
        return refuse(self, "cannot open " + h.main + ": " + error_text(err));

    std::vector<std::string> emulator(argv + 2, argv + argc);
    std::string command;
    for (const std::string& a : emulator) command += " " + a;
    for (;;) {
        if (!mark_start(&h, &err))
            return refuse(self, "cannot write " + h.main + "/EVENT.RUN: " + error_text(err));
        note(&h, "starting the board:" + command);
        plat_child* board = nullptr;
        if ((err = plat_spawn(emulator, "", false, &board))) {
            note(&h, "the emulator cannot be started: " + std::string(error_text(err)));
            return refuse(self, "cannot start " + emulator[0] + ": " + error_text(err));
        }
        int code = 0;
        bool by_signal = false;
        while (!plat_child_ended(board, 200, &code, &by_signal)) serve(&h);
        plat_child_free(board);
        note(&h, "the emulator ended with status " + std::to_string(by_signal ? 128 + code : code));
        if (!event_after_exit(&h)) break;
    }
    plat_release_dir(&h.dir);
    plat_close(h.log);
    return h.failed;
}
