// The run's settings, as the command line gave them; every stage reads them.
#pragma once

#include "rules/rule_set.h"

enum run_mode { mode_process, mode_estimate };
enum backup_choice { choice_nobackup, choice_backup };
enum log_choice { choice_log, choice_nolog };

struct run_options {
    run_mode mode = mode_estimate;
    char mode_text[9] = "";  // "PROCESS" or "ESTIMATE"
    backup_choice backup = choice_nobackup;
    log_choice log = choice_log;
    inactivity_rules rules;
    bool all = false;  // ALL: go on where the guard would stop the run
};

// ESTIMATE always writes its estimate file; PROCESS writes the log unless NOLOG.
inline bool writes_report(const run_options& o) {
    return o.mode == mode_estimate || o.log == choice_log;
}
