// The report file: the run log ROSTRIM.LOG, one section per PROCESS run, or
// the estimate ROSTRIM.EST, made afresh by each ESTIMATE run. Text in code
// page 437 with CR LF line ends.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "rules/inactivity.h"
#include "rules/run_options.h"

extern char audfile[13];  // "ROSTRIM.LOG" until an ESTIMATE run opens "ROSTRIM.EST"
extern const char log_file_name[];
extern const char estimate_file_name[];

// "Wed Nov 6, 1991 at 14:05 PM": English names whatever the locale, and the
// hour on the 24-hour clock although the AM/PM marker follows it.
std::string format_run_date(const struct tm& local);

// Chooses audfile for the run's mode. An estimate is made afresh by every
// ESTIMATE run, so the last one goes here; a failure to remove it shows at
// the open.
void choose_report_file(const run_options& options);
// When the run writes a report, opens audfile for appending (an estimate:
// makes it afresh) and writes the section header. A file made gets no
// permission bit that the file at like (the user file) lacks, but always its
// owner's write bit. Gives 0, or the errno of a failed open.
int open_report_file(const run_options& options, const std::string& date_text,
                     const std::string& like = std::string());

// printf-style text as a string.
std::string vformat(const char* fmt, va_list ap);

// The detail line of one eligible user; nothing when no report is open.
void report_user(const user_verdict& v);

// While holding, detail lines wait until report_release: those of records
// up to and including index through go to the file, the rest wait on.
// report_drop_held forgets those still waiting.
void report_hold(bool hold);
void report_release(int64_t through);
void report_drop_held();
// Forgets every line not yet written, held or not, but the section's header.
void report_drop_waiting();
bool report_open();

// Writes the totals block, then the lines of after (what went wrong once the
// new user file was in place) before its closing empty line, and closes the
// file. Gives 0, or the error of the first write of the section that failed,
// or of the close.
int close_report_file(const run_tallies& t, run_mode mode,
                      const std::vector<std::string>& after = std::vector<std::string>());

// The room that closing the section will take on the report's disk, in its
// blocks: the lines waiting, the totals and the lines of after, as
// close_report_file writes them (0 with no report open). *room is that
// disk. Gives 0, or the error of looking at it.
int report_room_needed(const run_tallies& t, run_mode mode, const std::vector<std::string>& after,
                       disk_room* room, int64_t* needed);

// The end of a section whose run failed or was stopped, in place of the
// totals: the lines waiting go out, then first and (unless empty) second,
// each a whole line. Where a write of the report had failed already, they
// are tried once more after its last whole line, under a line that says the
// list is incomplete (and under the header, where not even that had gone
// out), all of them or none. The file is then closed with end_report_file.
void report_closing_lines(const std::string& first, const std::string& second);
int end_report_file();

// The totals block under its leading empty line, a line each without its
// line end; the console's copy differs only in the word processed_word.
std::vector<std::string> totals_lines(const run_tallies& t, run_mode mode,
                                      const char* processed_word);
