// The report file: the run log ROSTRIM.LOG, one section per PROCESS run, or
// the estimate ROSTRIM.EST, made afresh by each ESTIMATE run. Text in code
// page 437 with CR LF line ends.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "rules/inactivity.h"

extern char audfile[13];  // "ROSTRIM.LOG" until an ESTIMATE run opens "ROSTRIM.EST"
extern const char log_file_name[];
extern const char estimate_file_name[];

// "Wed Nov 6, 1991 at 14:05 PM": English names whatever the locale, and the
// hour on the 24-hour clock although the AM/PM marker follows it.
std::string format_run_date(const struct tm& local);

// Chooses audfile, removes an old estimate file and, when the run writes a
// report, opens it for appending and writes the section header. Gives 0, or
// the errno of a failed open.
int open_report_file(const run_options& options, const std::string& date_text);

// The detail line of one eligible user; nothing when no report is open.
void report_user(const user_verdict& v);

// Writes the totals block and closes the file. Gives 0, or non-zero when any
// text of the section could not be written or the close failed.
int close_report_file(const run_tallies& t, run_mode mode);

// The totals block under its leading empty line, a line each without its
// line end; the console's copy differs only in the word processed_word.
std::vector<std::string> totals_lines(const run_tallies& t, run_mode mode,
                                      const char* processed_word);
