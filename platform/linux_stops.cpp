// Linux: the signals that stop a run, and how it ends by one.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/linux_detail.h"
#include "platform/platform.h"

// --- Signals

namespace {

volatile sig_atomic_t stop_signal = 0;
int last_words_fd = -1;
const char* last_words = nullptr;
size_t last_words_len = 0;

// The memory holds users' records, and a core file would keep them.
void no_core_dumps() {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void on_stop(int sig) {
    if (stop_signal) {
        if (last_words_fd >= 0 && write(last_words_fd, last_words, last_words_len) < 0) {
        }
        no_core_dumps();
        signal(sig, SIG_DFL);
        raise(sig);  // delivered as soon as the handler returns
        return;
    }
    stop_signal = sig;
}

// Every signal whose default ends the process and that can be caught,
// but the faults: a fault is the program's own, and nothing it does after
// one can be trusted. SIGPIPE and SIGXFSZ are ignored instead, so that a
// reader gone or a file-size limit is a failed write like any other.
const int stop_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
    SIGTERM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

void catch_stop(int sig) {
    struct sigaction was;
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) return;  // nohup
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void linux_detail::catch_stops() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : stop_signals) catch_stop(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) catch_stop(sig);
}

plat_stop plat_stop_asked() {
    return stop_signal;
}

const char* plat_stop_name(plat_stop sig) {
    switch (sig) {
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGUSR1:
            return "SIGUSR1";
        case SIGUSR2:
            return "SIGUSR2";
        case SIGALRM:
            return "SIGALRM";
        case SIGTERM:
            return "SIGTERM";
        case SIGXCPU:
            return "SIGXCPU";
        case SIGVTALRM:
            return "SIGVTALRM";
        case SIGPROF:
            return "SIGPROF";
        case SIGIO:
            return "SIGIO";
#ifdef SIGSTKFLT
        case SIGSTKFLT:
            return "SIGSTKFLT";
#endif
#ifdef SIGPWR
        case SIGPWR:
            return "SIGPWR";
#endif
        default:
            break;
    }
    if (sig < SIGRTMIN || sig > SIGRTMAX) return "a signal";
    // As kill -l names them: from the nearer end of the range.
    static char name[24];
    int from_min = sig - SIGRTMIN, to_max = SIGRTMAX - sig;
    if (from_min == 0) return "SIGRTMIN";
    if (to_max == 0) return "SIGRTMAX";
    if (from_min <= to_max)
        std::snprintf(name, sizeof name, "SIGRTMIN+%d", from_min);
    else
        std::snprintf(name, sizeof name, "SIGRTMAX-%d", to_max);
    return name;
}

void plat_set_last_words(plat_file* f, const char* bytes) {
    last_words = bytes;
    last_words_len = std::strlen(bytes);
    last_words_fd = f ? f->fd : -1;
}

void plat_end_by_stop(plat_stop sig) {
    no_core_dumps();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}
