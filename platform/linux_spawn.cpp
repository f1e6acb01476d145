// Linux: the programs the host side starts (the emulator, and rostrim for
// each request), watched with waitpid and poll, stopped through their
// process group; and the identity they all run in.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux_detail.h"
#include "platform/platform.h"

extern char** environ;

using namespace linux_detail;

struct plat_child {
    pid_t pid = -1;
    int out = -1;  // the read end of a captured program's pipe
    bool ended = false;
    int code = 0;
    bool by_stop = false;
};

act_outcome plat_become_main_owner(const std::string& main_dir, std::string* account, int* err) {
    *err = 0;
    struct stat st;
    if (getuid() != 0 || stat(main_dir.c_str(), &st) != 0 || st.st_uid == 0) return act_self;
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found);
    *account = found ? pw.pw_name : std::to_string(st.st_uid);
    // An owner the account database has no name for gets the directory's
    // group and no other.
    gid_t gid = found ? pw.pw_gid : st.st_gid;
    int groups_set = found ? initgroups(pw.pw_name, gid) : setgroups(0, nullptr);
    if (groups_set != 0 || setgid(gid) != 0 || setuid(st.st_uid) != 0) {
        *err = fail_errno();
        return act_failed;
    }
    // Root's way back must be gone, not merely unused.
    if (setuid(0) == 0 || getuid() != st.st_uid || geteuid() != st.st_uid) {
        *err = EPERM;
        return act_failed;
    }
    if (found) {
        setenv("HOME", pw.pw_dir, 1);
        setenv("USER", pw.pw_name, 1);
        setenv("LOGNAME", pw.pw_name, 1);
    }
    return act_as_owner;
}

int plat_spawn(const std::vector<std::string>& argv, const std::string& dir, bool captured,
               plat_child** child) {
    *child = nullptr;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Signals the host side ignores or blocks are not the program's to inherit.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    int pipe_fds[2] = {-1, -1};
    if (captured) {
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
            int err = fail_errno();
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attr);
            return err;
        }
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
        // A session of its own: no terminal, and a process group to stop.
        flags |= POSIX_SPAWN_SETSID;
    }
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_setflags(&attr, flags);
    // A captured program writes UTF-8 whatever the host side's locale, so
    // that what it shows can be taken back to the bytes it stands for.
    std::vector<char*> env;
    static char c_locale[] = "LC_ALL=C.UTF-8";
    for (char** e = environ; *e; e++)
        if (!captured || std::strncmp(*e, "LC_ALL=", 7) != 0) env.push_back(*e);
    if (captured) env.push_back(c_locale);
    env.push_back(nullptr);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (captured) close(pipe_fds[1]);
    if (err) {
        if (captured) close(pipe_fds[0]);
        return err == ENOEXEC ? EACCES : err;
    }
    plat_child* c = new plat_child;
    c->pid = pid;
    c->out = captured ? pipe_fds[0] : -1;
    *child = c;
    return 0;
}

bool plat_captured_utf8() {
    return true;
}

int plat_child_output(plat_child* child, int ms, std::string* out, bool* open) {
    *open = child->out >= 0;
    if (!*open) return 0;
    struct pollfd p = {child->out, POLLIN, 0};
    int n = poll(&p, 1, ms);
    if (n < 0) return errno == EINTR ? 0 : fail_errno();
    if (n == 0) return 0;
    char buf[4096];
    ssize_t got = read(child->out, buf, sizeof buf);
    if (got < 0) return errno == EINTR || errno == EAGAIN ? 0 : fail_errno();
    if (got == 0) {
        close(child->out);
        child->out = -1;
        *open = false;
        return 0;
    }
    out->append(buf, static_cast<size_t>(got));
    return 0;
}

bool plat_child_ended(plat_child* child, int ms, int* code, bool* by_stop) {
    for (int waited = 0; !child->ended; waited += 20) {
        int st = 0;
        pid_t r = waitpid(child->pid, &st, WNOHANG);
        if (r == child->pid) {
            child->ended = true;
            child->by_stop = WIFSIGNALED(st);
            child->code = WIFSIGNALED(st) ? WTERMSIG(st) : WEXITSTATUS(st);
        } else if (r < 0 && errno != EINTR) {
            child->ended = true;  // not ours to wait for: nothing more will come
            child->code = 255;
        } else if (waited >= ms) {
            return false;
        } else {
            plat_sleep_ms(20);
        }
    }
    *code = child->code;
    *by_stop = child->by_stop;
    return true;
}

void plat_child_stop(plat_child* child) {
    if (!child->ended) kill(-child->pid, SIGINT);
}

void plat_child_free(plat_child* child) {
    if (!child) return;
    if (child->out >= 0) close(child->out);
    delete child;
}

std::string plat_program_dir() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "";
    std::string path(buf.data(), static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
}

std::string plat_program_name(const std::string& stem) {
    return stem;
}

void plat_sleep_ms(int ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void plat_set_env(const char* name, const char* value) {
    setenv(name, value, 1);
}
