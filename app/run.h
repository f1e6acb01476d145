// The stages of a run, in their order (doc/layout.md), each ending the
// process through failure.h when its file fails.
#pragma once

#include <string>
#include <vector>

#include "app/cmdline.h"
#include "bbsdata/replace.h"
#include "bbsdata/status_file.h"
#include "bbsdata/user_file.h"
#include "rules/inactivity.h"

struct run_files {
    user_file_names names;    // DOS names, as shown
    run_paths host;           // where they are found here
    std::string status_file;  // where STATUS.DAT is found here
    held_dir held;            // the data directory, held from the lock on
    user_reader reader;
    user_swap swap;
    swap_outcome swapped;     // what the swap's last step left to tell
};

// A TZ that is set but not of the form the day counts read: said, since the
// run then counts in EST5EDT.
void check_zone_stage();
void read_status_stage(const run_options& options, run_files* files);
void lock_stage(run_files* files);
void open_report_stage(const run_options& options, const std::string& date_text,
                       const run_files& files);
void open_user_stage(const run_options& options, run_files* files);
void create_new_file_stage(run_files* files);
run_tallies run_pass(const run_options& options, const run_clock& clock, run_files* files);
void finish_stage(const run_options& options, run_files* files);
// What went wrong after the new file was in place, for the report after its totals.
std::vector<std::string> aftermath_report_lines(const run_files& files);
// Tells what came after the swap and the report's own failure; gives the
// exit status, or ends the process by a signal that came during the swap.
int end_stage(const run_files& files, int report_err);
