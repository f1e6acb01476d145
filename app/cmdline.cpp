#include "app/cmdline.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/failure.h"
#include "report/console.h"
#include "report/report_file.h"

namespace {

[[noreturn]] void refuse_with_usage() {
    usage();
    std::exit(exit_command_line);
}

// The error line as a failure's: red on the console, or whole on standard
// error in the plain form, where cron mails it; then the usage screen.
template <typename... Args>
[[noreturn]] void refuse(con_format_for<Args...> error_line, Args... args) {
    show_fail(0, error_line, args...);
    refuse_with_usage();
}

// Only a to z: DOS upper-casing leaves every other byte, 128 and up included, alone.
void upper_case(char* s) {
    for (; *s; s++)
        if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

// Letter case aside, as upper_case sees it.
bool same_letters(char a, char b) {
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    return a == b;
}

// The rule's number for a parameter that begins RULE1=, RULE2= or RULE3=
// (any letter case), whatever follows; 0 for any other.
int rule_keyword(const char* p) {
    const char* keyword = "RULE";
    for (; *keyword; keyword++, p++)
        if (!same_letters(*p, *keyword)) return 0;
    if (p[0] < '1' || p[0] > '0' + rule_count || p[1] != '=') return 0;
    return p[0] - '0';
}

bool all_keyword(const char* p) {
    return same_letters(p[0], 'A') && same_letters(p[1], 'L') && same_letters(p[2], 'L') && !p[3];
}

// The backup a keyword names, in any letter case: 0 for BAK, n for BKn; -1
// for none.
int generation_of(const char* p) {
    if (!same_letters(p[0], 'B')) return -1;
    if (same_letters(p[1], 'A') && same_letters(p[2], 'K') && !p[3]) return 0;
    if (same_letters(p[1], 'K') && p[2] >= '1' && p[2] <= '6' && !p[3]) return p[2] - '0';
    return -1;
}

// The rule keywords, ALL and the backup a RESTORE reads tune a run rather
// than choose it: a nightly PROCESS BACKUP LOG keeps its three places
// whatever rules it adds, and so does ESTIMATE RESTORE BK2 NOLOG.
int counted_parameters(int count, char** params) {
    int counted = 0;
    for (int i = 0; i < count; i++)
        if (!rule_keyword(params[i]) && !all_keyword(params[i]) && generation_of(params[i]) < 0)
            counted++;
    return counted;
}

// Decimal digits only, at least one, from lowest to highest; leading zeros
// are harmless. Moves p past them.
bool read_figure(const char** p, int32_t lowest, int32_t highest, int32_t* out) {
    const char* s = *p;
    int32_t value = 0;
    if (*s < '0' || *s > '9') return false;
    for (; *s >= '0' && *s <= '9'; s++)
        if ((value = value * 10 + (*s - '0')) > highest) value = highest + 1;  // no overflow
    *p = s;
    *out = value;
    return value >= lowest && value <= highest;
}

// DAYS/CALLS or DAYS, as the rule reads calls or not, or OFF; already upper-cased.
bool read_rule(const char* value, const rule_row& row, inactivity_rule* rule) {
    if (std::strcmp(value, "OFF") == 0) {
        rule->on = false;
        return true;
    }
    const char* p = value;
    if (!read_figure(&p, 1, 32767, &rule->days)) return false;
    if (row.reads_calls) {
        if (*p++ != '/') return false;
        if (!read_figure(&p, 0, 32767, &rule->calls)) return false;
    }
    return *p == '\0';
}

// value is upper-cased; a refusal shows it as given, quoted, so that a blank
// at its end or its start shows too.
void take_rule(int number, const char* value, const char* given, bool* seen,
               inactivity_rules* rules) {
    if (*seen) refuse("\r\nERROR! RULE%d given twice.\r\n", number);
    *seen = true;
    const rule_row& row = rule_rows[number - 1];
    if (read_rule(value, row, &rules->rule[number - 1])) return;
    if (!row.reads_calls)
        refuse("\r\nERROR! RULE%d takes DAYS (1 to 32767) or OFF: '%s'\r\n", number, given);
    refuse(
        "\r\nERROR! RULE%d takes DAYS/CALLS (DAYS 1 to 32767, CALLS 0 to 32767) or OFF: '%s'\r\n",
        number, given);
}

}  // namespace

void usage() {
    con_stdout("\n");
    con_fg(light_blue);
    con_printf("Usage:   ");
    con_fg(light_green);
    con_printf("ROSTRIM PROCESS|ESTIMATE");
    con_fg(green);
    con_printf(" [NOBACKUP|BACKUP] [LOG|NOLOG]\r\n");
    con_stdout("\n");
    con_fg(light_blue);
    con_printf("Where:\r\n");
    con_stdout("\n");
    con_fg(light_green);
    con_printf("   PROCESS");
    con_fg(yellow);
    con_printf("  - specify to have Normal User Delete execution run\r\n");
    con_fg(light_green);
    con_printf("   ESTIMATE");
    con_fg(yellow);
    con_printf(" - specify to have an Estimate run - output only to %s\r\n", estimate_file_name);
    con_fg(brown);
    con_printf("              Note: either PROCESS or ESTIMATE must be specified\r\n");
    con_stdout("\n");
    con_fg(green);
    con_printf("   NOBACKUP");
    con_fg(yellow);
    con_printf(" - default. Original USER.LST is deleted after processing\r\n");
    con_fg(green);
    con_printf("   BACKUP");
    con_fg(yellow);
    con_printf("   - specify to leave original USER.LST as USER.BAK\r\n");
    con_stdout("\n");
    con_fg(green);
    con_printf("   LOG");
    con_fg(yellow);
    con_printf("      - default. Users deleted/totals appended to file %s\r\n", audfile);
    con_fg(green);
    con_printf("   NOLOG");
    con_fg(yellow);
    con_printf("    - specify to suppress output to log file %s\r\n", audfile);
    con_stdout("\n");
    con_fg(white);
    con_printf("For more information, please see the ROSTRIM.DOC documentation file\r\n");
    con_printf("enclosed in the original distribution archive.\r\n");
}

run_options parse_command_line(int count, char** params) {
    if (count < 1 || counted_parameters(count, params) > 3) refuse_with_usage();

    bool process = false, estimate = false, nobackup = false, backup = false, log = false,
         nolog = false, restore = false;
    const char* generation = nullptr;  // BAK, BK1 to BK6: the backup a RESTORE reads
    bool rule_seen[rule_count] = {};
    run_options o;
    for (int i = 0; i < count; i++) {
        char* p = params[i];
        std::string given = p;
        upper_case(p);
        if (std::strcmp(p, "?") == 0 || std::strcmp(p, "HELP") == 0) {
            refuse_with_usage();
        } else if (std::strcmp(p, "PROCESS") == 0) {
            process = true;
        } else if (std::strcmp(p, "ESTIMATE") == 0) {
            estimate = true;
        } else if (std::strcmp(p, "NOBACKUP") == 0) {
            nobackup = true;
        } else if (std::strcmp(p, "BACKUP") == 0) {
            backup = true;
        } else if (std::strcmp(p, "LOG") == 0) {
            log = true;
        } else if (std::strcmp(p, "NOLOG") == 0) {
            nolog = true;
        } else if (std::strcmp(p, "RESTORE") == 0) {
            restore = true;
        } else if (int g = generation_of(p); g >= 0) {
            if (generation && std::strcmp(generation, p) != 0)
                refuse("\r\nERROR! Both %s and %s specified.\r\n", generation, p);
            generation = p;
            o.generation = g;
        } else if (std::strcmp(p, "ALL") == 0) {
            o.all = true;
        } else if (int number = rule_keyword(p)) {
            take_rule(number, p + 6, given.c_str() + 6, &rule_seen[number - 1], &o.rules);
        } else {
            refuse("\r\nERROR! Invalid Parameter: %s\r\n", p);
        }
    }

    if (restore) {
        // RESTORE takes the mode's place; ESTIMATE RESTORE is its preview.
        if (process) refuse("\r\nERROR! RESTORE cannot be used with %s.\r\n", "PROCESS");
        if (backup) refuse("\r\nERROR! RESTORE cannot be used with %s.\r\n", "BACKUP");
        if (nobackup) refuse("\r\nERROR! RESTORE cannot be used with %s.\r\n", "NOBACKUP");
        // A RESTORE judges nobody: it puts back what a trim marked.
        for (const rule_row& row : rule_rows)
            if (rule_seen[row.number - 1])
                refuse("\r\nERROR! RESTORE cannot be used with RULE%d=.\r\n", row.number);
        if (o.all) refuse("\r\nERROR! RESTORE cannot be used with %s.\r\n", "ALL");
    } else if (generation) {
        refuse("\r\nERROR! %s goes with RESTORE.\r\n", generation);
    }
    if (!restore && process == estimate)
        refuse("\r\nERROR! Either PROCESS or ESTIMATE must be specified.\r\n");
    if (backup && nobackup) refuse("\r\nERROR! Both BACKUP and NOBACKUP specified.\r\n");
    if (log && nolog) refuse("\r\nERROR! Both LOG and NOLOG specified.\r\n");

    if (restore)
        o.mode = estimate ? mode_restore_preview : mode_restore;
    else
        o.mode = process ? mode_process : mode_estimate;
    o.backup = backup ? choice_backup : choice_nobackup;
    o.log = nolog ? choice_nolog : choice_log;
    return o;
}
