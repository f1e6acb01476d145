#include "app/hints.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/failure.h"
#include "bbsdata/dos_name.h"
#include "platform/platform.h"
#include "report/console.h"

namespace {

// A host path in full, as the sysop would type it into chmod or a mount.
std::string host_in_full(const std::string& path) {
    std::string full = path;
    if (full.empty() || full == ".")
        full = plat_current_dir();
    else if (full[0] != '/' && full[0] != '\\' && !(full.size() >= 2 && full[1] == ':'))
        full = plat_current_dir() + "/" + full;
    return con_shown_host(plat_path_shown(full));
}

}  // namespace

std::string unwritable_dir_hint(const user_file_names& names, const run_paths& host, int err) {
    if (err != EACCES && err != EPERM && err != EROFS) return std::string();
    std::string dir = con_shown(names.data_path.empty() ? "." : names.data_path) + " (" +
                      host_in_full(host.dir) + ")";
    // No account may write it, root included: the mount is what to change.
    if (err == EROFS)
        return "The data directory " + dir +
               " cannot be written: the file system is mounted read-only; remount it "
               "read-write and run again.";
    std::string account;
    int uid = 0;
    if (!plat_running_account(&account, &uid)) return std::string();
    return "The data directory " + dir + " cannot be written by " + con_shown_host(account) +
           " (uid " + std::to_string(uid) + ").";
}

std::string read_only_hint(const user_file_names& names, const run_paths& host, int err,
                           bool process) {
    if (!process) return std::string();
    if (err == EROFS) return unwritable_dir_hint(names, host, err);
    if (err != EACCES || !plat_read_only(host.user_file)) return std::string();
    return con_shown(names.user_file) + " (" + host_in_full(host.user_file) +
           ") is read-only (the DOS read-only attribute); clear it (" + plat_read_only_clearing() +
           ") and run again.";
}

std::string other_owner_hint(const std::string& name, const std::string& host, int err) {
    std::string owner;
    if (err != EACCES || !plat_other_owner(host, &owner)) return std::string();
    std::string who = con_shown_host(owner);
    if (owner == "root") return con_shown(name) + " belongs to root; run as root.";
    return con_shown(name) + " belongs to " + who + "; run as " + who + " (sudo -u " + who +
           ") or as root.";
}

std::string device_hint(const std::string& name, const std::string& host, int err) {
    std::string device = err == err_not_regular ? plat_device_name(host) : std::string();
    if (device.empty()) return std::string();
    return con_shown(name) + " is the device " + con_shown_host(device) +
           " to Windows; STATUS.DAT's data path must name a folder.";
}

std::string foreign_status_hint(const user_file_names& names) {
    const std::string& path = names.data_path;
    if (path.empty()) return std::string();  // the current directory
    bool control = false, separator = false;
    // Unsigned, because bytes from 128 up would be negative in a signed char and pass for control
    // bytes.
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
