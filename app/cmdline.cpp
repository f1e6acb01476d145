#include "app/cmdline.h"

#include <cstdlib>
#include <cstring>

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
    if (count < 1 || count > 3) refuse_with_usage();

    bool process = false, estimate = false, nobackup = false, backup = false, log = false,
         nolog = false;
    run_options o;
    for (int i = 0; i < count; i++) {
        char* p = params[i];
        upper_case(p);
        if (std::strcmp(p, "?") == 0 || std::strcmp(p, "HELP") == 0) {
            refuse_with_usage();
        } else if (std::strcmp(p, "PROCESS") == 0) {
            process = true;
            std::strcpy(o.mode_text, "PROCESS");
        } else if (std::strcmp(p, "ESTIMATE") == 0) {
            estimate = true;
            std::strcpy(o.mode_text, "ESTIMATE");
        } else if (std::strcmp(p, "NOBACKUP") == 0) {
            nobackup = true;
        } else if (std::strcmp(p, "BACKUP") == 0) {
            backup = true;
        } else if (std::strcmp(p, "LOG") == 0) {
            log = true;
        } else if (std::strcmp(p, "NOLOG") == 0) {
            nolog = true;
        } else {
            refuse("\r\nERROR! Invalid Parameter: %s\r\n", p);
        }
    }

    if (process == estimate) refuse("\r\nERROR! Either PROCESS or ESTIMATE must be specified.\r\n");
    if (backup && nobackup) refuse("\r\nERROR! Both BACKUP and NOBACKUP specified.\r\n");
    if (log && nolog) refuse("\r\nERROR! Both LOG and NOLOG specified.\r\n");

    o.mode = process ? mode_process : mode_estimate;
    o.backup = backup ? choice_backup : choice_nobackup;
    o.log = nolog ? choice_nolog : choice_log;
    return o;
}
