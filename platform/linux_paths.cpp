// Linux: host names and directories, and the walk by which a path is
// followed a part at a time, judging each link on the way.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux_detail.h"
#include "platform/platform.h"

using namespace linux_detail;

// --- Following links
//
// A root run in a tree that the BBS's own account can write must not let
// that account's links aim its writes, nor read for it a file it could not
// read itself. So a path is walked a part at a time, each part opened with
// O_PATH and O_NOFOLLOW and looked at through its descriptor, and the next
// part looked up under the directory held, never by name from the top: what
// was judged is what gets opened. A link of root or of the running user is
// followed wherever it leads; one of another account only to a file or
// directory of that account, and never to a name that is not there.

namespace {

constexpr int max_links = 40;  // as the kernel's own lookup allows

// A link of another account being followed: its owner, and how many parts
// of the path were still to come before its target's parts were put in.
// Once the walk is back to that many, it stands on what the link leads to.
struct judged_link {
    uid_t owner;
    size_t resolved_at;
};

struct path_walk {
    int dir = -1;                    // where the next part is looked up (O_PATH)
    std::vector<std::string> parts;  // still to walk, the next one last
    std::vector<judged_link> judged;
    int links = 0;
};

void push_parts(path_walk* w, const std::string& path) {
    size_t before = w->parts.size();
    // A trailing slash asks for a directory, as the system's own lookup does.
    if (!path.empty() && path.back() == '/') w->parts.push_back(".");
    size_t end = path.size();
    while (end > 0) {
        size_t slash = path.find_last_of('/', end - 1);
        size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (end > start) w->parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        end = slash;
    }
    // "/" alone, or a link to it: the walk stands on the directory itself.
    if (w->parts.size() == before) w->parts.push_back(".");
}

int restart_at_root(path_walk* w) {
    int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return fail_errno();
    close(w->dir);
    w->dir = root;
    return 0;
}

// Past a link of another account, a failure says nothing of what lies
// where it led: it is a refusal like any other.
int walk_failure(const path_walk& w, int err) {
    return w.judged.empty() || err == ELOOP ? err : err_link_refused;
}

// The links whose targets end at the file just reached: each of another
// account must be that account's own.
bool owners_agree(const path_walk& w, const struct stat& st) {
    for (size_t i = w.judged.size(); i > 0 && w.judged[i - 1].resolved_at == w.parts.size(); i--)
        if (w.judged[i - 1].owner != st.st_uid) return false;
    return true;
}

// The walk goes on past the directory reached: those links are done with.
void leave_judged(path_walk* w) {
    while (!w->judged.empty() && w->judged.back().resolved_at == w->parts.size())
        w->judged.pop_back();
}

// Puts the target of the link open as fd in place of it.
int follow_link(path_walk* w, int fd, const struct stat& st) {
    if (++w->links > max_links) return ELOOP;
    char target[4096];
    ssize_t n = readlinkat(fd, "", target, sizeof target);
    if (n < 0) return walk_failure(*w, fail_errno());
    if (n == static_cast<ssize_t>(sizeof target)) return walk_failure(*w, ENAMETOOLONG);
    std::string text(target, static_cast<size_t>(n));
    if (st.st_uid != 0 && st.st_uid != acting_uid())
        w->judged.push_back({st.st_uid, w->parts.size()});
    if (text[0] == '/') {
        int err = restart_at_root(w);
        if (err) return err;
    }
    push_parts(w, text);
    return 0;
}

// The name was given another file between the look and the open: it is
// looked at afresh, as many times as a chain may have links.
int look_again(path_walk* w, const std::string& name) {
    if (++w->links > max_links) return ELOOP;
    w->parts.push_back(name);
    return 0;
}

// What the last part is, judged from its O_PATH descriptor before it is
// opened for real; 0 where it may be opened.
int judge_last(const struct stat& st, int flags, int rules) {
    if (flags & O_DIRECTORY) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) && (flags & O_ACCMODE) != O_RDONLY ? EISDIR : err_not_regular;
    if ((rules & walk_one_name) && st.st_nlink > 1) return err_other_names;
    return 0;
}

}  // namespace

int linux_detail::open_walked(int at, const std::string& path, int flags, mode_t mode, int rules,
                              int* out) {
    *out = -1;
    if (path.empty()) return ENOENT;
    bool no_links = rules & walk_no_links;
    path_walk w;
    w.dir = openat(at, path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (w.dir < 0) return fail_errno();
    push_parts(&w, path);
    // The data path, as a link of STATUS.DAT's owner: the data directory it
    // leads to must be that owner's. A data path that is the main
    // directory itself leads nowhere the sysop did not start the run in.
    uid_t path_owner = 0;
    size_t dir_at = rules & walk_data_dir ? 0 : 1;
    if ((rules & (walk_data_dir | walk_data_file)) && data_path_judged(&path_owner) &&
        w.parts.size() > dir_at)
        w.judged.push_back({path_owner, dir_at});
    int err = 0;
    while (!err && !w.parts.empty()) {
        std::string name = std::move(w.parts.back());
        w.parts.pop_back();
        bool last = w.parts.empty();
        int fd = openat(w.dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (fd < 0) {
            err = errno;
            if (err != ENOENT || !last || !(flags & O_CREAT) || !w.judged.empty()) {
                err = walk_failure(w, err);
                break;
            }
            // A file to be made, at the end of links all trusted. A link
            // planted under its name meanwhile is judged on the next round.
            fd = openat(w.dir, name.c_str(), flags | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0) {
                *out = fd;
                err = 0;
                break;
            }
            err = errno == EEXIST ? look_again(&w, name) : errno;
            continue;
        }
        if (fstat(fd, &st) != 0) {
            err = walk_failure(w, fail_errno());
        } else if (last && (rules & walk_fresh)) {
            err = EEXIST;
        } else if (S_ISLNK(st.st_mode)) {
            err = last && no_links ? err_symlink : follow_link(&w, fd, st);
        } else if (!owners_agree(w, st)) {
            err = err_link_refused;
        } else if (!last) {
            if (S_ISDIR(st.st_mode)) {
                leave_judged(&w);
                close(w.dir);
                w.dir = fd;
                fd = -1;
            } else {
                err = walk_failure(w, ENOTDIR);
            }
        } else if (!(err = judge_last(st, flags, rules))) {
            // The file judged, opened for real: the same one, or the name
            // leads elsewhere now and is judged afresh, by the same links.
            int got = openat(w.dir, name.c_str(), (flags & ~O_CREAT) | O_NOFOLLOW | O_CLOEXEC);
            struct stat now;
            if (got < 0) {
                err = errno;
                if (err == ELOOP || err == ENOENT || (err == ENOTDIR && S_ISDIR(st.st_mode)))
                    err = look_again(&w, name);
            } else if (fstat(got, &now) == 0 && now.st_dev == st.st_dev &&
                       now.st_ino == st.st_ino) {
                *out = got;
            } else {
                close(got);
                err = look_again(&w, name);
            }
        }
        if (fd >= 0) close(fd);
    }
    close(w.dir);
    return err;
}

// --- Names and directories

std::string plat_host_name(const std::string& dos_bytes) {
    return dos_bytes;
}

std::string plat_env_path(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool plat_is_dir(const std::string& path) {
    struct stat st;
    return stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool plat_list_dir(const std::string& dir, std::vector<std::string>* names) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    while (struct dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names->push_back(e->d_name);
    closedir(d);
    return true;
}

std::string plat_current_dir() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

bool plat_parent_dir(std::string* dir) {
    if (dir->empty() || *dir == "/") return false;
    size_t slash = dir->find_last_of('/');
    if (slash == std::string::npos) return false;
    *dir = slash == 0 ? "/" : dir->substr(0, slash);
    return true;
}

bool plat_has_drives() {
    return false;
}

std::string plat_path_shown(const std::string& host) {
    return host;
}

std::string plat_device_name(const std::string&) {
    return std::string();
}
