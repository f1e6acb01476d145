#include "event/host.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "event/request.h"

namespace {

// The look at the main directory and at the emulator, about every 0.2 s,
// as the DOS side looks for its answer.
constexpr int look_ms = 200;
// The longest request a DOS command tail can make is 127 bytes.
constexpr size_t request_max = 512;

std::string now_text() {
    std::time_t t = std::time(nullptr);
    const std::tm* now = std::localtime(&t);
    std::tm local = now ? *now : std::tm{};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

void write_text(plat_file* f, const std::string& text) {
    size_t done = 0;
    plat_write_all(f, text.data(), text.size(), &done);
}

bool is_older(const file_identity& a, const file_identity& b) {
    return a.mtime_s != b.mtime_s ? a.mtime_s < b.mtime_s : a.mtime_ns < b.mtime_ns;
}

// Writes the answer whole under its temporary name and renames it into
// place, so that the DOS side never reads half of one.
int write_answer(host_state* h, int node, const std::string& answer) {
    const std::string temp = exchange_name(node, "ANT");
    plat_file* f = nullptr;
    int err = plat_create_in(h->dir, temp, &f);
    if (err) return err;
    size_t done = 0;
    err = plat_write_all(f, answer.data(), answer.size(), &done);
    int closed = plat_close(f);
    if (!err) err = closed;
    if (!err) err = plat_replace_in(h->dir, temp, exchange_name(node, "ANS"));
    if (err) plat_remove_in(h->dir, temp);
    return err;
}

// Claims a request by renaming it, and acknowledges it at once; false where
// another host side took it first, or the acknowledgement cannot be made.
bool claim(host_state* h, const std::string& entry, int node) {
    for (int n : h->waiting)
        if (n == node) return false;  // its second request comes after its first
    const std::string run = exchange_name(node, "RUN");
    if (plat_replace_in(h->dir, entry, run) != 0) return false;
    plat_file* ack = nullptr;
    int err = plat_create_in(h->dir, exchange_name(node, "ACK"), &ack);
    plat_close(ack);
    if (err) {
        note(h, "node " + std::to_string(node) +
                    ": cannot acknowledge the request: " + error_text(err));
        plat_remove_in(h->dir, run);
        return false;
    }
    h->waiting.push_back(node);
    return true;
}

// Looks at the main directory once: stale requests removed, new ones claimed.
// Gives the names seen, for the caller's own look for break files.
std::vector<std::string> look(host_state* h) {
    std::vector<std::string> names;
    plat_list_dir(h->main, &names);
    for (const std::string& name : names) {
        std::string kind;
        int node = exchange_node(name, &kind);
        if (!node || kind != "REQ") continue;
        if (older_than_start(*h, name)) {
            if (plat_remove_in(h->dir, name) == 0)
                note(h, "stale request " + name + ", older than the emulator's start: removed");
            continue;
        }
        claim(h, name, node);
    }
    return names;
}

bool has_break(const std::vector<std::string>& names, int node) {
    std::string kind;
    for (const std::string& name : names)
        if (exchange_node(name, &kind) == node && kind == "BRK") return true;
    return false;
}

// The words of a claimed request; false, with *why, where it cannot be read.
bool read_request(host_state* h, int node, std::vector<std::string>* words, std::string* why) {
    plat_file* f = nullptr;
    int err = plat_open_read_in(h->dir, exchange_name(node, "RUN"), &f);
    std::string tail;
    char buf[request_max];
    int64_t got = 0;
    while (!err && tail.size() < request_max && (got = plat_read(f, buf, sizeof buf)) > 0)
        tail.append(buf, static_cast<size_t>(got));
    if (!err && got < 0) err = static_cast<int>(-got);
    plat_close(f);
    if (err) {
        *why = error_text(err);
        return false;
    }
    *words = request_words(tail);
    return true;
}

void answer_next(host_state* h) {
    int node = h->waiting.front();
    h->waiting.pop_front();
    const std::string who = "node " + std::to_string(node);
    std::vector<std::string> words;
    std::string why;
    auto began = std::chrono::steady_clock::now();
    run_result r;
    std::string answer;
    bool read = read_request(h, node, &words, &why);
    if (read)
        r = run_rostrim(h, words, node);
    else
        r.status = 255;
    int status = r.stopped ? 255 : r.status;
    answer = read
                 ? dos_answer(status, r.output, plat_captured_utf8())
                 : dos_answer(status, "ROSTRIM: the host could not read the request: " + why + "\n",
                              false);
    int err = write_answer(h, node, answer);
    plat_remove_in(h->dir, exchange_name(node, "RUN"));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.1f s", seconds);
    std::string line = who + ": rostrim " + joined(words) + ": status " + std::to_string(status);
    if (r.stopped) line += ", stopped by the DOS side's Ctrl+C";
    note(h, line + ", " + took);
    if (err) note(h, who + ": the answer cannot be written: " + error_text(err));
    // A refused command line, or a run the DOS side stopped itself, is the
    // DOS side's to read, on its own screen.
    if (status != 0 && status != 4 && !r.stopped) {
        h->failed = status;
        loud(h, failure_line(status, r.output, h->log_path));
    }
}

}  // namespace

void note(host_state* h, const std::string& text) {
    std::string line = now_text() + " " + text + "\n";
    if (h->log)
        write_text(h->log, line);
    else
        write_text(plat_std_err(), line);
}

void loud(host_state* h, const std::string& text) {
    write_text(plat_std_err(), text + "\n");
    int err = plat_syslog(text);
    if (err && !h->syslog_missed) {
        h->syslog_missed = true;
        note(h, std::string("the system log was not reached (") + error_text(err) +
                    "): failures are told in this log and on standard error only");
    }
    note(h, text);
}

bool mark_start(host_state* h, int* err) {
    plat_file* f = nullptr;
    *err = plat_create_in(h->dir, "EVENT.RUN", &f);
    if (!*err) *err = plat_close(f);
    if (!*err) *err = plat_name_identity(h->dir, "EVENT.RUN", &h->started);
    return *err == 0;
}

std::string find_entry(const host_state& h, const std::string& name) {
    std::vector<std::string> names;
    plat_list_dir(h.main, &names);
    for (const std::string& entry : names) {
        if (entry.size() != name.size()) continue;
        size_t i = 0;
        while (i < name.size() && (entry[i] == name[i] || (entry[i] >= 'a' && entry[i] <= 'z' &&
                                                           entry[i] - 32 == name[i])))
            i++;
        if (i == name.size()) return entry;
    }
    return "";
}

bool older_than_start(const host_state& h, const std::string& entry) {
    file_identity id;
    return plat_name_identity(h.dir, entry, &id) == 0 && is_older(id, h.started);
}

run_result run_rostrim(host_state* h, const std::vector<std::string>& words, int node) {
    run_result r;
    std::vector<std::string> argv = {h->rostrim};
    argv.insert(argv.end(), words.begin(), words.end());
    plat_child* child = nullptr;
    int err = plat_spawn(argv, h->main, true, &child);
    if (err) {
        r.status = err == ENOENT ? 127 : 126;
        r.output = "cannot start " + h->rostrim + ": " + error_text(err) + "\n";
        return r;
    }
    bool open = true, stop_sent = false, by_stop = false;
    int code = 0;
    // Ends only once the pipe is closed (by the run and whatever it started)
    // and the run has ended.
    for (;;) {
        if (open)
            plat_child_output(child, look_ms, &r.output, &open);
        else if (plat_child_ended(child, look_ms, &code, &by_stop))
            break;
        // Only while the board is up: a request seen with the emulator down
        // (the nightly trim between two of its runs) has no DOS side left.
        if (!node) continue;
        std::vector<std::string> names = look(h);
        if (!stop_sent && has_break(names, node)) {
            plat_child_stop(child);
            stop_sent = true;
        }
    }
    plat_child_free(child);
    r.stopped = by_stop;
    r.status = by_stop ? 128 + code : code;
    return r;
}

void serve(host_state* h) {
    look(h);
    while (!h->waiting.empty()) answer_next(h);
}

namespace {

std::string trim_note(const host_state& h, int status, int n) {
    std::string said;
    switch (status) {
        case 0:
            said = "done";
            break;
        case 16:
            said = "the user file cannot be used as it is (try " + std::to_string(n) + " of " +
                   std::to_string(h.tries) + ")";
            break;
        case 20:
            said = "see the message above; USER.LST is whole";
            break;
        case 126:
            said = h.rostrim + " cannot be run";
            break;
        case 127:
            said = h.rostrim + " not found";
            break;
        case 255:
            said = "the trim is done but its log is short";
            break;
        default:
            if (status > 128) said = "stopped by signal " + std::to_string(status - 128);
    }
    return "rostrim PROCESS BACKUP: status " + std::to_string(status) +
           (said.empty() ? "" : ", " + said);
}

void trim(host_state* h) {
    for (int n = 1;; n++) {
        run_result r = run_rostrim(h, {"PROCESS", "BACKUP"}, 0);
        if (h->log) write_text(h->log, r.output);
        note(h, trim_note(*h, r.status, n));
        if (r.status == 16 && n < h->tries) {
            plat_sleep_ms(h->wait_ms);
            continue;
        }
        if (r.status == 16)
            note(h, "giving up for tonight: the sysop should look at the messages above");
        if (r.status != 0) {
            h->failed = r.status;
            loud(h, failure_line(r.status, r.output, h->log_path));
        }
        return;
    }
}

}  // namespace

bool event_after_exit(host_state* h) {
    std::string flag = find_entry(*h, "EVENT.FLG");
    if (flag.empty()) {
        note(h, "no event flag: the board was shut down, and so is this wrapper");
        return false;
    }
    bool stale = older_than_start(*h, flag);
    // Removed first, so that a trim that fails cannot bring the loop back
    // here without a fresh event.
    plat_remove_in(h->dir, flag);
    if (stale) {
        note(h, "stale event flag " + h->main + "/" + flag +
                    ", older than the emulator's start: removed, no trim; the wrapper ends as "
                    "after a shutdown");
        return false;
    }
    trim(h);
    return true;
}
