#include "report/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "report/captured_output.h"

namespace {

// The console writing into a file, read back after each case.
class Console : public ::testing::Test {
   protected:
    void open(console_form form, bool utf8) {
        ASSERT_TRUE(out.open());
        con_open_fd(out.write_fd, form, utf8);
    }
    std::string written() {
        con_finish();
        return out.take();
    }
    void TearDown() override {
        con_open_fd(plat_stdout, console_plain, false);
        out.close();
    }
    captured_output out;
};

TEST_F(Console, PlainFormShowsWhatTheScreenEndsUpShowing) {
    open(console_plain, true);
    con_printf("\r\n          \xB0\xB0\xB0\xB0\r");
    con_printf("Progress: ");
    con_printf("\xDB");
    con_printf("\xDB Done!\r\n");
    // " Done!" covers the track cells that no block reached, as on the screen.
    EXPECT_EQ(written(), "\nProgress: \u2588\u2588 Done!\n");
}

TEST_F(Console, BareLineFeedKeepsTheColumn) {
    open(console_plain, false);
    con_printf("Summary\n");
    con_printf("more\r\n");
    con_printf("\r\nstart\r\n");
    EXPECT_EQ(written(), "Summary\n       more\n\nstart\n");
}

TEST_F(Console, AnsiFormSetsColoursAndMovesStraightDown) {
    open(console_ansi, true);
    con_bg(black);
    con_fg(light_green);
    con_clear();
    con_printf("A\r\n");
    con_fg(brown);
    con_printf("B");
    // The end gives the terminal its own colours back, at the start of a line.
    EXPECT_EQ(written(), std::string("\033[40m\033[92m\033[2J\033[HA\r") + plat_line_down() +
                             "\033[22;33mB\033[0m\r\n");
}

TEST_F(Console, ControlBytesInTextFromFilesAreDrawnNotObeyed) {
    open(console_ansi, true);
    con_printf("[%s]", "\033[2J\r\n\x07");
    EXPECT_EQ(written(), "[\u2190[2J\u266a\u25d9\u2022]\r\n");
}

TEST_F(Console, WithoutUtf8TheBarStaysReadable) {
    open(console_plain, false);
    con_printf("%s", "\xB0\xB0\xDB\x82\x1B");
    EXPECT_EQ(written(), "..#??\n");
}

TEST_F(Console, NumbersFollowTheFormat) {
    open(console_plain, false);
    con_printf("%4d|%ld|%2.1f%%|%-5s|%c", 7, 123456789L, 12.25, "ab", 'z');
    EXPECT_EQ(written(), "   7|123456789|12.2%|ab   |z\n");
}

}  // namespace
