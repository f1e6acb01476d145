#include "report/display.h"

#include <string>

#include "report/console.h"
#include "report/report_file.h"

namespace {

constexpr int bar_cells = 20;

struct progress_bar {
    int64_t records = 0;  // as measured when the file was opened
    int64_t step = 0;     // records / 20
    int64_t next = 0;     // the record that draws the next block: a multiple of step
    int blocks = 0;
};

progress_bar bar;

void draw_block() {
    con_printf("\xDB");
    bar.blocks++;
}

}  // namespace

void show_banner() {
    con_bg(black);
    con_fg(light_green);
    con_clear();
    con_printf("ROSTRIM v" ROSTRIM_VERSION " (for TG 2.5n+ only)");
    con_fg(green);
    con_printf(" - %s - ", "Nov 06 1991");
    con_fg(light_green);
    con_printf("Inactive user file trimmer\r\n");
    con_fg(yellow);
    con_printf("Retires the users who stayed away too long; keeps everyone else.\r\n");
}

void show_run_summary(run_mode mode, const char* user_file_name, int64_t size,
                      int64_t record_count) {
    bar.records = record_count;
    bar.step = record_count / bar_cells;
    bar.next = bar.step;
    bar.blocks = 0;
    int64_t users = record_count > 0 ? record_count - 1 : 0;
    con_fg(cyan);
    con_printf("\r\n%s Mode - Using %s  %lld Bytes  %lld Users\n", mode_text(mode), user_file_name,
               static_cast<long long>(size), static_cast<long long>(users));
}

void show_rules(const inactivity_rules& rules) {
    if (rules_are_default(rules)) return;
    // The summary ended with a bare line feed: back to column 1 first.
    con_fg(cyan);
    con_printf("\r%s\n", rules_line(rules).c_str());
}

void progress_start() {
    bar.blocks = 0;
    bar.next = bar.step;
    con_fg(white);
    con_printf(
        "\r\n          "
        "\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\r");
    con_printf("Progress: ");
}

void progress_advance(int64_t index) {
    if (bar.step > 0) {
        // Called for every record in turn: a comparison, not a division, per record.
        if (index == bar.next) {
            bar.next += bar.step;
            if (bar.blocks < bar_cells) draw_block();
        }
        return;
    }
    // Fewer than 20 records: spread 19 blocks over the records there are,
    // leaving the last to progress_finish as with any other file.
    if (bar.records <= 0) return;
    int64_t due = (bar_cells - 1) * (index + 1) / bar.records;
    while (bar.blocks < due && bar.blocks < bar_cells - 1) draw_block();
}

void progress_finish() {
    if (bar.step == 0) {
        while (bar.blocks < bar_cells) draw_block();
    } else if (bar.blocks < bar_cells) {
        draw_block();
    }
    con_printf(" Done!\r\n");
}

void show_totals(const run_tallies& t, run_mode mode) {
    con_fg(light_cyan);
    con_printf("\r\n");
    for (const std::string& line : totals_lines(t, mode, "Processed"))
        con_printf("%s\r\n", line.c_str());
}

void show_closing_lines(const std::vector<std::string>& lines) {
    con_fg(light_cyan);
    for (const std::string& line : lines) con_printf("%s\r\n", line.c_str());
}
