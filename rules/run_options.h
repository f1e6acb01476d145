// The run's settings, as the command line gave them; every stage reads them.
#pragma once

#include "rules/rule_set.h"

// Which of the four runs this is. RESTORE puts back the users a trim marked,
// from one of the backups; ESTIMATE RESTORE is its preview.
enum run_mode { mode_estimate, mode_process, mode_restore_preview, mode_restore };
enum backup_choice { choice_nobackup, choice_backup };
enum log_choice { choice_log, choice_nolog };

struct run_options {
    run_mode mode = mode_estimate;
    // The backup a RESTORE or its preview reads: 0 for USER.BAK, n for
    // USER.BKn. Read by no other run.
    int generation = 0;
    backup_choice backup = choice_nobackup;
    log_choice log = choice_log;
    inactivity_rules rules;
    bool all = false;  // ALL: go on where the guard would stop the run
};

// The keyword that chose the run, as the summary and the report's header
// show it: the preview is an ESTIMATE.
inline const char* mode_text(run_mode mode) {
    switch (mode) {
        case mode_process:
            return "PROCESS";
        case mode_restore:
            return "RESTORE";
        case mode_estimate:
        case mode_restore_preview:
            break;
    }
    return "ESTIMATE";
}

// PROCESS and RESTORE write a new user file and put it in the old one's place.
inline bool replaces_user_file(run_mode mode) {
    return mode == mode_process || mode == mode_restore;
}
// RESTORE, or ESTIMATE RESTORE.
inline bool restores(run_mode mode) {
    return mode == mode_restore || mode == mode_restore_preview;
}
// ESTIMATE and the preview change no file of the board and write the estimate file.
inline bool estimates(run_mode mode) {
    return mode == mode_estimate || mode == mode_restore_preview;
}

// ESTIMATE always writes its estimate file; PROCESS writes the log unless NOLOG.
inline bool writes_report(const run_options& o) {
    return estimates(o.mode) || o.log == choice_log;
}
