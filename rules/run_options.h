// The run's settings, as the command line gave them; every stage reads them.
#pragma once

#include "rules/rule_set.h"

// RESTORE puts back the users a trim marked, from one of the backups.
enum run_mode { mode_process, mode_estimate, mode_restore };
enum backup_choice { choice_nobackup, choice_backup };
enum log_choice { choice_log, choice_nolog };

struct run_options {
    run_mode mode = mode_estimate;
    char mode_text[9] = "";  // "PROCESS", "ESTIMATE" or "RESTORE"
    backup_choice backup = choice_nobackup;
    log_choice log = choice_log;
    // The backup a RESTORE (or ESTIMATE RESTORE, its preview) reads: 0 for
    // USER.BAK, n for USER.BKn; -1 for a run that restores nothing.
    int restore_from = -1;
    inactivity_rules rules;
    bool all = false;  // ALL: go on where the guard would stop the run
};

// PROCESS and RESTORE write a new user file and put it in the old one's place.
inline bool replaces_user_file(const run_options& o) {
    return o.mode != mode_estimate;
}
// RESTORE, or ESTIMATE RESTORE.
inline bool restores(const run_options& o) {
    return o.restore_from >= 0;
}

// ESTIMATE always writes its estimate file; PROCESS writes the log unless NOLOG.
inline bool writes_report(const run_options& o) {
    return o.mode == mode_estimate || o.log == choice_log;
}
