#include "app/hints.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/failure.h"
#include "bbsdata/dos_name.h"
#include "platform/platform.h"
#include "report/console.h"

std::string unwritable_dir_hint(const user_file_names& names, const run_paths& host, int err) {
    if (err != EACCES && err != EPERM && err != EROFS) return std::string();
    std::string account;
    int uid = 0;
    if (!plat_running_account(&account, &uid)) return std::string();
    // The folder in full, as the sysop would chmod it.
    std::string dir = host.dir;
    if (dir == ".")
        dir = plat_current_dir();
    else if (dir.empty() || dir[0] != '/')
        dir = plat_current_dir() + "/" + dir;
    return "The data directory " + con_shown(names.data_path.empty() ? "." : names.data_path) +
           " (" + con_shown_host(dir) + ") cannot be written by " + con_shown_host(account) +
           " (uid " + std::to_string(uid) + ").";
}

std::string read_only_hint(const user_file_names& names, const run_paths& host, int err,
                           bool process) {
    if (!process || err != EACCES || !plat_read_only(host.user_file)) return std::string();
    return con_shown(names.user_file) +
           " is read-only (the DOS read-only attribute); clear it (chmod u+w, or ATTRIB -R in "
           "DOS) and run again.";
}

std::string foreign_status_hint(const user_file_names& names) {
    const std::string& path = names.data_path;
    if (path.empty()) return std::string();  // the current directory
    bool control = false, separator = false;
    for (unsigned char b : path) {
        if (b < 0x20 || b == 0x7F) control = true;
        if (b == '\\' || b == '/' || b == ':') separator = true;
    }
    if (!control && separator) return std::string();
    return "STATUS.DAT may be of another BBS version: its data path is " + con_shown(path) + ".";
}

std::string first_hint(const std::string& hint, const std::string& otherwise) {
    return hint.empty() ? otherwise : hint;
}

void note_unset_zone() {
    if (!std::getenv("TZ"))
        warn("\r\nTZ is not set; days are counted in US Eastern time (EST5EDT)");
}
