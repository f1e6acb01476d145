#include "report/console.h"

#include <cstddef>

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "testing/test.h"

namespace {

// The console writing into a file, read back after each case.
class Console : public ::testing::Test {
   protected:
    void open(console_form form, bool utf8) {
        ASSERT_TRUE(out.open());
        con_open_file(out.write_file, form, utf8);
    }
    std::string written() {
        con_finish();
        return out.take();
    }
    void TearDown() override {
        con_open_file(plat_std_out(), console_plain, false);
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

// C's meaning of each length modifier, 64-bit values included, on every
// build: Windows's long is 32 bits, so a count passed as long long must be
// read as one.
TEST_F(Console, LengthModifiersKeepTheirCMeaning) {
    open(console_plain, false);
    con_printf("%lld|%llu|%zu|%u|%x|%X|%#x", 2147483648LL * 3, 18446744073709551615ULL,
               static_cast<size_t>(4294967296ULL), 4000000000u, 255u, 48879u, 255u);
    EXPECT_EQ(written(), "6442450944|18446744073709551615|4294967296|4000000000|ff|BEEF|0xff\n");

    open(console_plain, false);
    con_printf("%lld|%5lld|%-6d|%05d|%+d|% d|%.3d|%hhd|%hu", -9223372036854775807LL - 1, -42LL, -7,
               -42, 5, 5, 7, 300, 70000u);
    EXPECT_EQ(written(), "-9223372036854775808|  -42|-7    |-0042|+5| 5|007|44|4464\n");

    open(console_plain, false);
    con_printf("[%.2s|%6s|%-3c]", "abcdef", "ab", 'q');
    EXPECT_EQ(written(), "[ab|    ab|q  ]\n");
}

// What the formatter does not lay out, or what does not fit its argument,
// is refused when the program is compiled; these are the checks it runs.
template <typename... Args>
consteval bool fits(const char* f) {
    const format_arg_kind kinds[] = {format_kind_of<Args>()..., arg_other};
    return format_fits(f, kinds, sizeof...(Args));
}
static_assert(fits<long long, size_t, unsigned, const char*>("%lld %zu %x %s"));
static_assert(fits<int, double, char>("%-4d %5.1f%% %c"));
static_assert(fits<>("no conversions, 100%%"));
static_assert(!fits<unsigned>("%p"), "a conversion it does not lay out");
static_assert(!fits<int>("%n"));
static_assert(!fits<long long>("%ld"), "long is 32 bits on Windows");
static_assert(!fits<long>("%lld"));
static_assert(!fits<int>("%s"));
static_assert(!fits<const char*>("%d"));
static_assert(!fits<int, int>("%d"), "an argument too many");
static_assert(!fits<>("%d"), "an argument too few");
static_assert(!fits<int>("%*d"), "a width from the arguments");
static_assert(!fits<int>("%jd"));
static_assert(!fits<>("trailing %"));

}  // namespace

// A host path comes from the file system, not from the BBS: what is
// printable UTF-8 stays as it is, and anything a terminal could obey or
// read two ways is drawn as the byte's code page 437 glyph.
TEST_F(Console, HostTextShowsPrintableUtf8AndDrawsEverythingElse) {
    open(console_ansi, true);
    const struct {
        const char* host;
        const char* shown;
    } cases[] = {
        {"/home/bbs/dos/c", "/home/bbs/dos/c"},
        {"/srv/B\xC3\xBC"
         "ro/\xE2\x82\xAC/\xF0\x9F\x98\x80",
         "/srv/B\xC3\xBC"
         "ro/\xE2\x82\xAC/\xF0\x9F\x98\x80"},
        {"X\x1B[2J", "X\xE2\x86\x90[2J"},  // ESC drawn as its arrow
        {"X\x9B"
         "31m",
         "X\xC2\xA2"
         "31m"},  // a lone CSI byte: its glyph
        {"X\xC2\x9B"
         "31m",
         "X\xE2\x94\xAC\xC2\xA2"
         "31m"},                                         // CSI as UTF-8, a C1 control
        {"X\xC0\xAF", "X\xE2\x94\x94\xC2\xBB"},          // an overlong "/"
        {"X\xED\xA0\x80", "X\xCF\x86\xC3\xA1\xC3\x87"},  // a surrogate
        {"X\xE2\x82", "X\xCE\x93\xC3\xA9"},              // cut short
        {"X\x7F", "X\xE2\x8C\x82"},
    };
    for (const auto& c : cases) EXPECT_EQ(con_shown_host(c.host), c.shown) << c.host;
}
