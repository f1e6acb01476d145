// The stages of a run, in their order (doc/dev/layout.md), each ending the
// process through failure.h when its file fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "bbsdata/replace.h"
#include "bbsdata/status_file.h"
#include "bbsdata/user_file.h"
#include "rules/inactivity.h"
#include "rules/restore.h"

struct run_files {
    user_file_names names;    // DOS names, as shown
    run_paths host;           // where they are found here
    std::string status_file;  // where STATUS.DAT is found here
    held_dir held;            // the data directory, held from the lock on
    user_reader reader;
    user_swap swap;
    swap_outcome swapped;           // what the swap's last step left to tell
    std::vector<uint64_t> changes;  // a bit a record: the first pass's decision
    // RESTORE: the backup read beside USER.LST, and how alike the two are.
    user_reader backup;
    std::string backup_name;  // its DOS name
    user_record* backup_recs = nullptr;
    size_t backup_left = 0;
    restore_match match;
    std::string temp_kept;  // the old file's name between the swap's renames
};

// A TZ that is set but not of the form the day counts read: said, since the
// run then counts in EST5EDT.
void check_zone_stage();
void read_status_stage(const run_options& options, run_files* files);
void lock_stage(const run_options& options, run_files* files);
void open_report_stage(const run_options& options, const std::string& date_text,
                       const run_files& files);
void open_user_stage(const run_options& options, run_files* files);
void create_new_file_stage(run_files* files);
// The first pass: every record read and judged, the users listed, the
// changes noted; nothing written.
run_tallies run_pass(const run_options& options, const run_clock& clock, run_files* files);
// A clock years ahead makes nearly every user old: PROCESS refuses where
// over half of the active users would go, unless ALL says to go on.
void refuse_wrong_clock(const run_options& options, const run_tallies& tallies,
                        const std::string& date_text);
// ESTIMATE tells the same after its totals, and goes on.
void warn_of_wrong_clock(const run_options& options, const run_tallies& tallies,
                         const std::string& date_text);
// What the rest of the run writes (the new file, a backup's copy where
// there are no hard links, the report's held lines and totals; for an
// estimate, the lines not yet written and the totals) against the free
// space of each disk it writes on: refused where it does not fit, with
// nothing of a PROCESS or RESTORE written but the report's header.
void room_stage(const run_options& options, const run_tallies& tallies, bool replace,
                const run_files& files);
// What the swap keeps of the old file: a RESTORE's, a BACKUP's, or nothing.
inline swap_keep swap_keep_of(const run_options& options) {
    return options.mode == mode_restore      ? keep_restored
           : options.backup == choice_backup ? keep_backup
                                             : keep_nothing;
}
// The second pass, only where the first found a change: the new file written.
void write_pass(const run_options& options, run_files* files);
void finish_stage(const run_options& options, bool replace, run_files* files);
// The lines after the totals, on the console and in the report; changed
// is the count of users the run marks or puts back.
std::vector<std::string> closing_lines(const run_options& options, bool replaced, int64_t changed);
// Those, and what went wrong after the new file was in place, for the report.
std::vector<std::string> aftermath_report_lines(const run_files& files,
                                                const std::vector<std::string>& closing);
// Tells what came after the swap and the report's own failure; gives the
// exit status, or ends the process by a signal that came during the swap.
int end_stage(const run_files& files, int report_err);
