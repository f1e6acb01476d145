// What the platform unit says and does the same on every system.
#include "platform/plat_common.h"

#include "platform/plat_test.h"
#include "platform/platform.h"

const char* error_text(int err) {
    switch (err) {
        case 0:
        case err_short_file:
            return "Unexpected end of file";
        case err_not_regular:
            return "Not a regular file";
        case err_symlink:
            return "Is a symbolic link";
        case err_held:
            return "Open in another program";
        case err_other_names:
            return "Has other names (hard links)";
        case err_name_reused:
            return "File exists";
        default:
            return plat_system_error_text(err);
    }
}

std::string plat_holder_text(int pid, const std::string& command) {
    if (pid <= 0) return "another program";
    return command + " (pid " + std::to_string(pid) + ")";
}

void plat_release_dir(held_dir* held) {
    plat_close(held->file);
    held->file = nullptr;
}

void plat_unlock_run(held_dir* held) {
    plat_release_dir(held);
}
