// The host side's state for as long as it lives, and its steps.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"

struct host_state {
    std::string main;  // the main directory's host path
    held_dir dir;      // the main directory, held
    std::string rostrim;
    std::string log_path;
    plat_file* log = nullptr;
    bool syslog_missed = false;
    int tries = 3;        // runs on status 16 in the nightly event
    int wait_ms = 60000;  // between those runs
    // EVENT.RUN as the emulator's latest start left it: a request or a flag
    // older than that was not made in this run of the board.
    file_identity started;
    int failed = 0;  // the status of the latest run that failed
    // Requests claimed and acknowledged, waiting their turn: node numbers.
    std::deque<int> waiting;
};

// One run of rostrim, as it ended.
struct run_result {
    int status = 0;  // the exit status; a run ended by a stop: 128 + signal
    bool stopped = false;
    std::string output;  // standard output and error, in the order written
};

void note(host_state* h, const std::string& text);
// Said where a sysop sees it: standard error, syslog, the log.
void loud(host_state* h, const std::string& text);

// Marks the emulator's start (EVENT.RUN); false where it cannot be made.
bool mark_start(host_state* h, int* err);
// The entry of the main directory that DOS would find by name, or "".
std::string find_entry(const host_state& h, const std::string& name);
bool older_than_start(const host_state& h, const std::string& entry);

// Runs rostrim in the main directory with words as its parameters. Where
// node is a DOS node's, new requests are claimed and acknowledged while it
// runs, and the node's break file stops the run; 0 for the nightly trim.
run_result run_rostrim(host_state* h, const std::vector<std::string>& words, int node);

// One look at the main directory: stale requests removed, new ones claimed
// and acknowledged, and those waiting answered one by one.
void serve(host_state* h);

// The board's nightly event when the emulator has left for it (EVENT.FLG):
// false where there was none, or a stale one, and the host side ends.
bool event_after_exit(host_state* h);
