#include "app/help.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/cmdline.h"
#include "platform/platform.h"
#include "report/console.h"
#include "rules/rule_set.h"

namespace {

// The keywords the usage screen does not have room for.
constexpr char more_keywords[] =
    "Also:\n"
    "\n"
    "   RESTORE  - in PROCESS's place: put back the users a trim marked deleted;\n"
    "              ESTIMATE RESTORE lists them in ROSTRIM.EST and changes nothing\n"
    "   BAK      - with RESTORE: from USER.BAK, the newest backup (the default)\n"
    "   BK1..BK6 - with RESTORE: from USER.BK1 (the one before USER.BAK) to USER.BK6\n"
    "\n";

constexpr char after_rules[] =
    "              each also =OFF\n"
    "   ALL      - go on although over half of the active users would be deleted,\n"
    "              10 or more of them or nobody at all called in the last 30 days\n"
    "\n"
    "   Of the three keywords the usage line allows, RESTORE is one, as PROCESS is;\n"
    "   BAK, BK1..BK6, the rules and ALL are not counted among them\n"
    "\n"
    "   --help, -h, --version - alone on the command line: this text, or the version\n"
    "\n"
    "See rostrim(1).\n";

// "   RULE1=DAYS/CALLS - reason 1: CALLS calls or fewer, DAYS days ago or more (30/1)"
std::string rule_lines() {
    std::string lines;
    for (const rule_row& row : rule_rows) {
        std::string n = std::to_string(row.number);
        std::string figures = std::to_string(row.standard.days);
        if (row.reads_calls) figures += "/" + std::to_string(row.standard.calls);
        lines += "   RULE" + n + "=" + (row.reads_calls ? "DAYS/CALLS" : "DAYS      ") +
                 " - reason " + n + ": " + row.help + " (" + figures + ")\n";
    }
    return lines;
}

void say(const std::string& text) {
    size_t done;
    plat_write_all(plat_std_out(), text.data(), text.size(), &done);
}

}  // namespace

void answer_help_request(int count, char** params) {
    if (count != 1) return;
    if (std::strcmp(params[0], "--version") == 0) {
        say("rostrim " ROSTRIM_VERSION "\n");
        std::exit(0);
    }
    if (std::strcmp(params[0], "--help") != 0 && std::strcmp(params[0], "-h") != 0) return;
    // The usage screen's own lines, as the plain console lays them out.
    con_open_file(plat_std_out(), console_plain, plat_locale_utf8());
    usage();
    con_finish();
    say(std::string("\n") + more_keywords + rule_lines() + after_rules);
    std::exit(0);
}
