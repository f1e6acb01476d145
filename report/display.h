// What the operator sees of a normal run: banner, run summary, progress bar
// and totals.
#pragma once

#include <cstdint>

#include <string>
#include <vector>

#include "rules/inactivity.h"
#include "rules/run_options.h"

void show_banner();
// Fixes the progress step from the record count and shows the summary line.
void show_run_summary(run_mode mode, const char* user_file_name, int64_t size,
                      int64_t record_count);
// Under the summary, the rules in use, where they are not the defaults.
void show_rules(const inactivity_rules& rules);
void progress_start();
void progress_advance(int64_t index);
void progress_finish();
void show_totals(const run_tallies& t, run_mode mode);
// Lines that follow the totals, in their colour.
void show_closing_lines(const std::vector<std::string>& lines);
