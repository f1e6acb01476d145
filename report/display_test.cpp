#include "report/display.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/platform.h"
#include "report/console.h"
#include "testing/test.h"

namespace {

// Runs the bar over a file of the given record count and gives the record
// indexes at which a block was drawn; -1 stands for progress_finish.
std::multiset<int64_t> block_places(int64_t records) {
    captured_output out;
    EXPECT_TRUE(out.open());
    // ANSI form writes at once; without UTF-8 a full block shows as '#'.
    con_open_file(out.write_file, console_ansi, false);
    auto blocks_written = [&] {
        con_finish();
        int n = 0;
        for (char c : out.take()) n += c == '#';
        return n;
    };
    show_run_summary(mode_estimate, "USER.LST", records * 2089, records);
    progress_start();
    blocks_written();
    std::multiset<int64_t> places;
    for (int64_t i = 0; i < records; i++) {
        progress_advance(i);
        for (int n = blocks_written(); n > 0; n--) places.insert(i);
    }
    progress_finish();
    for (int n = blocks_written(); n > 0; n--) places.insert(-1);
    con_open_file(plat_std_out(), console_plain, false);
    out.close();
    return places;
}

std::multiset<int64_t> multiples(int64_t step, int count) {
    std::multiset<int64_t> s;
    for (int k = 1; k <= count; k++) s.insert(k * step);
    return s;
}

TEST(ProgressBar, TwentyBlocksAtTheStepsOfTheFile) {
    auto with_finish = [](std::multiset<int64_t> s) {
        s.insert(-1);
        return s;
    };
    EXPECT_EQ(block_places(20), with_finish(multiples(1, 19)));
    EXPECT_EQ(block_places(39), multiples(1, 20));  // none after index 20, none at the finish
    EXPECT_EQ(block_places(41), multiples(2, 20));
    EXPECT_EQ(block_places(400), with_finish(multiples(20, 19)));
    EXPECT_EQ(block_places(32767), multiples(1638, 20));
}

TEST(ProgressBar, SmallFilesStillEndFull) {
    for (int64_t records : {0, 1, 2, 7, 19}) {
        std::multiset<int64_t> places = block_places(records);
        EXPECT_EQ(places.size(), 20u) << records << " records";
        EXPECT_EQ(places.count(-1), records == 0 ? 20u : 1u) << records << " records";
        if (records > 0) {
            EXPECT_GT(places.count(records - 1), 0u) << "the last record draws";
        }
    }
}

}  // namespace
