#include "bbsdata/dos_name.h"

#include <vector>

#include "platform/platform.h"

namespace {

bool same_but_case(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return a[i] == '\0' && i == b.size();
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// DOS takes "/" as a separator as well as "\\".
bool is_dos_separator(char c) {
    return c == '\\' || c == '/';
}

// DOS drops the dots that end a name ("DATA." is DATA, with an empty
// extension); "." and ".." keep theirs.
std::string without_trailing_dots(std::string part) {
    size_t end = part.find_last_not_of('.');
    if (end != std::string::npos) part.erase(end + 1);
    return part;
}

std::vector<std::string> split_dos_name(const std::string& s) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (is_dos_separator(c)) {
            if (!cur.empty()) parts.push_back(without_trailing_dots(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(without_trailing_dots(cur));  // the file name, possibly empty
    return parts;
}

// "." and ".." of a name with a drive, resolved by text before anything is
// looked up: the root has no parent, as in DOS, so no name climbs out of
// the folder that stands for the drive. A name without a leading separator
// starts at the current directory, which lies somewhere under that root:
// stopping at its start never climbs above the root either.
std::vector<std::string> resolve_dots(const std::vector<std::string>& parts) {
    std::vector<std::string> out;
    for (const std::string& p : parts) {
        if (p == "..") {
            if (!out.empty()) out.pop_back();
        } else if (p != ".") {
            out.push_back(p);
        }
    }
    // A name ending in a dot names a folder: its file name is empty.
    if (parts.back() == "." || parts.back() == ".." || out.empty()) out.push_back("");
    return out;
}

// A name as this machine reads it: the drive letter (0 for none) taken off.
struct dos_parts {
    char drive = 0;
    std::string rest;
    bool dos = false;       // a DOS name, not a host path
    bool absolute = false;  // from the drive's root
};

dos_parts split_drive(const std::string& name) {
    dos_parts d;
    d.rest = name;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        d.drive = name[0];
        d.rest = name.substr(2);
    }
    // DOS reads /BBS/DATA/ as \BBS\DATA\; so does a host with drives, where
    // it would otherwise be a folder of whatever the current drive is.
    d.dos = d.drive || d.rest.find('\\') != std::string::npos ||
            (plat_has_drives() && !d.rest.empty() && d.rest[0] == '/');
    d.absolute = d.dos && !d.rest.empty() && is_dos_separator(d.rest[0]);
    return d;
}

// A host path's folder, its last "/" kept ("" for a bare name), and the
// name after it.
void split_host_path(const std::string& path, std::string* dir, std::string* name) {
    size_t slash = path.find_last_of('/');
    *dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/x" here, "C:/x" on a host with drives.
bool is_host_absolute(const std::string& p) {
    return (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() >= 2 && p[1] == ':');
}

char upper_drive(char drive) {
    if (!drive) return 'C';
    return drive >= 'a' && drive <= 'z' ? static_cast<char>(drive - 'a' + 'A') : drive;
}

std::string drive_variable(char drive) {
    return std::string("ROSTRIM_DRIVE_") + upper_drive(drive);
}

// Appends the directories of parts to base, matched where they exist; gives
// false when one of them is missing.
bool walk_dirs(std::string base, const std::vector<std::string>& parts, std::string* out) {
    bool all_there = true;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        base = join(base, all_there ? match_dir_entry(base, parts[i]) : parts[i]);
        all_there = all_there && plat_is_dir(base);
    }
    *out = base;
    return all_there;
}

// The root of the host's own drive of the DOS name's letter: "C:/" for
// C:\BBS\DATA\. A board that the search does not find beside it must not
// be taken from there: a real C:\BBS is the host's, not the emulator's.
bool own_letter_root(const std::string& dir, char drive) {
    return plat_has_drives() && (dir.size() == 2 || (dir.size() == 3 && dir[2] == '/')) &&
           dir[1] == ':' && upper_drive(dir[0]) == drive;
}

std::string drive_root(char drive, const std::vector<std::string>& parts) {
    drive = upper_drive(drive);
    std::string set = plat_env_path(drive_variable(drive).c_str());
    if (!set.empty()) return set;

    // The host's own root is never taken for a drive: a drive that stands
    // for the whole host is set with ROSTRIM_DRIVE_X, and a name such as
    // C:\ETC\ must not find the host's /etc by the search. A drive's or a
    // share's root is (an emulator's C: is often a whole drive), but for
    // the root of the drive of the name's own letter.
    std::string dir = plat_current_dir();
    while (!dir.empty()) {
        std::string parent = dir;
        bool up = plat_parent_dir(&parent);
        if (!up && !plat_has_drives()) break;
        std::string found;
        if (!own_letter_root(dir, drive) && walk_dirs(dir, parts, &found)) return dir;
        if (!up) break;
        dir = parent;
    }
    // Nowhere: the current directory, where the search found the name's
    // directories missing and opening will fail. Never the DOS drive
    // itself on a host with drives: a stray real C:\BBS is not the board.
    return "";
}

// A drive-absolute name with no folder to search for (C:\USER.LST) and no
// drive variable: every folder would hold it, so none may be taken.
bool unsearchable(const dos_parts& d, const std::vector<std::string>& parts) {
    return d.absolute && parts.size() == 1 &&
           plat_env_path(drive_variable(d.drive).c_str()).empty();
}

bool has_tilde_digit(const std::string& name) {
    for (size_t i = 0; i + 1 < name.size(); i++)
        if (name[i] == '~' && name[i + 1] >= '0' && name[i + 1] <= '9') return true;
    return false;
}

std::string short_name_taken;

}  // namespace

std::string match_dir_entry(const std::string& dir, const std::string& name) {
    if (name.empty() || name == "." || name == "..") return name;
    // BBSDAT~1 may be a short name, which the system would resolve by its
    // own numbering, not the emulator's: the folder's own names come first.
    bool maybe_short = has_tilde_digit(name);
    // The folder is read before any name is tried in it: on a file system
    // without letter case, USER.LST opens bbs/data/user.lst too, and a FUSE
    // daemon may serve each spelling as a file of its own, with its own
    // cache, so that the board's writes and ours part ways. Every call is
    // made by the entry's own spelling. A folder that may be searched but
    // not read leaves the name as written.
    std::vector<std::string> entries;
    if (!plat_list_dir(dir, &entries)) return name;
    const std::string* best = nullptr;
    for (const std::string& e : entries) {
        if (e == name) return name;
        if (same_but_case(e.c_str(), name) && (!best || best->compare(e) > 0)) best = &e;
    }
    if (!best && maybe_short && plat_exists(join(dir, name)) && short_name_taken.empty())
        short_name_taken = name;
    return best ? *best : name;
}

std::string dos_short_name_taken() {
    return short_name_taken;
}

bool has_case_twin(const std::string& host_path) {
    std::string dir, name;
    split_host_path(host_path, &dir, &name);
    std::vector<std::string> entries;
    if (name.empty() || !plat_list_dir(dir, &entries)) return false;
    int alike = 0;
    for (const std::string& e : entries) alike += same_but_case(e.c_str(), name);
    return alike > 1;
}

std::string host_dir_of(const std::string& host_path) {
    size_t slash = host_path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    if (slash == 2 && host_path[1] == ':') return host_path.substr(0, 3);  // "Y:/", never "Y:"
    return host_path.substr(0, slash);
}

std::string dos_host_path(const std::string& dos_name) {
    dos_parts d = split_drive(plat_host_name(dos_name));
    const std::string& rest = d.rest;
    if (!d.dos) {
        std::string dir, file;
        split_host_path(rest, &dir, &file);
        return join(dir, match_dir_entry(dir, file));
    }

    std::vector<std::string> parts = split_dos_name(rest);
    if (d.absolute || d.drive) parts = resolve_dots(parts);
    if (unsearchable(d, parts)) return std::string();
    std::string base = d.absolute ? drive_root(d.drive, parts) : "";
    std::string dir;
    walk_dirs(base, parts, &dir);
    return join(dir, match_dir_entry(dir, parts.back()));
}

dos_lookup describe_dos_lookup(const std::string& dos_name, const std::string& host_path) {
    dos_lookup l;
    dos_parts d = split_drive(dos_name);
    if (!d.dos) return l;
    l.dos = true;
    l.drive = upper_drive(d.drive);
    l.dos_rest = d.rest;
    l.searched = d.absolute && plat_env_path(drive_variable(d.drive).c_str()).empty();
    std::vector<std::string> parts = split_dos_name(plat_host_name(d.rest));
    if (d.absolute) l.no_folder = unsearchable(d, resolve_dots(parts));
    std::string cwd = plat_current_dir();
    if (l.searched)
        l.where = cwd;
    else if (!is_host_absolute(host_path) && !cwd.empty())
        l.where = join(cwd, host_path);
    else
        l.where = host_path;
    return l;
}
