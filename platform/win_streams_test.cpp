// The Windows side of the platform, run under wine: text written to a redirected stream.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/plat_test.h"
#include "platform/platform.h"
#include "platform/windows_detail.h"

namespace {

TEST(WindowsText, RedirectedOutputFollowsTheConsolesCodePage) {
    struct {
        unsigned code_page;
        const char* utf8;
        bool after_cr;
        std::string out;
    } cases[] = {
        {437, "Progress: \xE2\x96\x88\xE2\x96\x88\n", false, "Progress: \xDB\xDB\r\n"},
        {437, "\r\nM\xC3\xBCller\n", false, "\r\nM\x81ller\r\n"},
        {437, "\n", true, "\n"},                // the CR came with the write before
        {437, "\xE2\x82\xAC 5", false, "? 5"},  // no euro sign in 437
        {1252, "\xE2\x82\xAC \xE2\x96\x88\n", false, "\x80 ?\r\n"},
        {65001, "\xE2\x96\x88\n", false, "\xE2\x96\x88\r\n"},  // after chcp 65001
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        bool after_cr = c.after_cr;
        EXPECT_EQ(win_detail::windows_text(c.utf8, c.code_page, &after_cr), c.out);
    }
}

}  // namespace
