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

std::vector<std::string> split_backslashes(const std::string& s) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);  // the file name, possibly empty
    return parts;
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

std::string drive_root(char drive, const std::vector<std::string>& parts) {
    if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
    std::string var = std::string("ROSTRIM_DRIVE_") + drive;
    std::string set = plat_env_path(var.c_str());
    if (!set.empty()) return set;

    std::string dir = plat_current_dir();
    if (!dir.empty()) {
        do {
            std::string found;
            if (walk_dirs(dir, parts, &found)) return dir;
        } while (plat_parent_dir(&dir));
    }
    // Nowhere: the name as it stands, where a host has drives, else the
    // current directory, where opening will fail.
    return plat_drive_fallback(drive);
}

}  // namespace

std::string match_dir_entry(const std::string& dir, const std::string& name) {
    if (name.empty() || name == "." || name == "..") return name;
    if (plat_exists(join(dir, name))) return name;
    std::vector<std::string> entries;
    if (!plat_list_dir(dir, &entries)) return name;
    const std::string* best = nullptr;
    for (const std::string& e : entries)
        if (same_but_case(e.c_str(), name) && (!best || best->compare(e) > 0)) best = &e;
    return best ? *best : name;
}

std::string host_dir_of(const std::string& host_path) {
    size_t slash = host_path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return host_path.substr(0, slash);
}

std::string dos_host_path(const std::string& dos_name) {
    std::string rest = plat_host_name(dos_name);
    char drive = 0;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        drive = rest[0];
        rest = rest.substr(2);
    }

    if (!drive && rest.find('\\') == std::string::npos) {
        size_t slash = rest.find_last_of('/');
        std::string dir = slash == std::string::npos ? "" : rest.substr(0, slash + 1);
        std::string file = slash == std::string::npos ? rest : rest.substr(slash + 1);
        return join(dir, match_dir_entry(dir, file));
    }

    std::vector<std::string> parts = split_backslashes(rest);
    bool absolute = !rest.empty() && rest[0] == '\\';
    std::string base = absolute ? drive_root(drive ? drive : 'C', parts) : "";
    std::string dir;
    walk_dirs(base, parts, &dir);
    return join(dir, match_dir_entry(dir, parts.back()));
}
