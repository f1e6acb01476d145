#include "bbsdata/dos_name.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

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

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
        all_there = all_there && is_dir(base);
    }
    *out = base;
    return all_there;
}

std::string drive_root(char drive, const std::vector<std::string>& parts) {
    if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
    std::string var = std::string("ROSTRIM_DRIVE_") + drive;
    const char* set = std::getenv(var.c_str());
    if (set && *set) return set;

    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return "";
    std::string dir = buf;
    for (;;) {
        std::string found;
        if (walk_dirs(dir, parts, &found)) return dir;
        if (dir == "/" || dir.empty()) break;
        size_t slash = dir.find_last_of('/');
        dir = slash == 0 ? "/" : dir.substr(0, slash);
    }
    return "";  // nowhere: look in the current directory, where opening will fail
}

}  // namespace

std::string match_dir_entry(const std::string& dir, const std::string& name) {
    if (name.empty() || name == "." || name == "..") return name;
    struct stat st;
    if (lstat(join(dir, name).c_str(), &st) == 0) return name;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return name;
    std::string best;
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        if (same_but_case(e->d_name, name) && (!found || best.compare(e->d_name) > 0)) {
            best = e->d_name;
            found = true;
        }
    }
    closedir(d);
    return found ? best : name;
}

std::string host_dir_of(const std::string& host_path) {
    size_t slash = host_path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return host_path.substr(0, slash);
}

std::string dos_host_path(const std::string& dos_name) {
    std::string rest = dos_name;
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
