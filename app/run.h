// The stages of a run, each ending the process through file_error_exit when
// its file fails.
#pragma once

#include <string>

#include "app/cmdline.h"
#include "bbsdata/status_file.h"
#include "bbsdata/user_file.h"
#include "rules/inactivity.h"

struct run_files {
    user_file_names names;  // DOS names, as shown
    user_file_paths host;   // where they are found here
    user_reader reader;
    user_writer writer;
};

user_file_names read_status_stage();
void open_report_stage(const run_options& options, const std::string& date_text);
void open_user_stage(const user_file_names& names, run_files* files);
void create_new_file_stage(run_files* files);
run_tallies run_pass(const run_options& options, const run_clock& clock, run_files* files);
void finish_stage(const run_options& options, run_files* files);
