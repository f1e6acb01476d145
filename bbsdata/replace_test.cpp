// The new file and the swap, on every system.
#include "bbsdata/replace.h"

#include <gtest/gtest.h>
#include <cstdio>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/test.h"

namespace {

TEST_F(UserFiles, DirectoryInPlaceOfTheNewFileIsRefused) {
    put(paths.user_file, "old");
    ASSERT_TRUE(std::filesystem::create_directory(paths.new_file));
    put(paths.new_file + "/inside", "x");
    user_reader r;
    ASSERT_EQ(open_user_file(paths.user_file, true, &r), 0);
    user_swap w;
    swap_outcome out = swap_begin(&w, held, run, r.file);
    EXPECT_EQ(out.step, swap_not_created);
    EXPECT_EQ(out.err, EEXIST);
    EXPECT_EQ(get(paths.new_file + "/inside"), "x");
    close_user_file(&r);
}

TEST_F(UserFiles, ReplacementWithAndWithoutBackup) {
    struct {
        bool keep_backup, old_backup;
        const char* backup_after;  // nullptr: none
    } cases[] = {
        {false, false, nullptr},
        {false, true, "older"},  // NOBACKUP leaves an earlier backup alone
        {true, false, "old"},
        {true, true, "old"},  // BACKUP replaces it
    };
    const std::string old_file(user_record_size, 'o');
    for (const auto& c : cases) {
        plat_remove(paths.backup_file);
        put(paths.user_file, old_file);
        if (c.old_backup) put(paths.backup_file, "older");
        EXPECT_EQ(copy_through(true, c.keep_backup), swap_done);
        EXPECT_EQ(get(paths.user_file), old_file);  // nobody marked: a copy
        EXPECT_FALSE(exists(paths.new_file));
        EXPECT_FALSE(exists(paths.temp_backup));
        if (c.backup_after) {
            EXPECT_EQ(get(paths.backup_file),
                      c.backup_after == std::string("old") ? old_file : "older");
        } else {
            EXPECT_FALSE(exists(paths.backup_file));
        }
        swap_rollback();  // after a whole swap: nothing of the BBS's may go
        EXPECT_EQ(get(paths.user_file), old_file);
        if (c.backup_after) {
            EXPECT_TRUE(exists(paths.backup_file));
        }
    }
}

TEST_F(UserFiles, WhatAStoppedRunLeftIsSortedOut) {
    // Only USER.B$K itself tells how far the stopped run got; a USER.L$T
    // beside it may be anyone's.
    enum left_as { none, link_to_user_file, copy_before_rename, old_file_after_rename };
    struct {
        left_as left;
        bool new_file_there;
        bool kept;  // USER.B$K became USER.BAK
        const char* backup_after;
    } cases[] = {
        {none, false, false, "older"},
        {link_to_user_file, false, false, "older"},
        {copy_before_rename, true, false, "older"},
        {copy_before_rename, false, false, "older"},
        {old_file_after_rename, false, true, "old"},
        {old_file_after_rename, true, true, "old"},
    };
    for (const auto& c : cases) {
        plat_remove(paths.temp_backup);
        plat_remove(paths.new_file);
        put(paths.user_file, c.left == old_file_after_rename ? "new" : "old");
        put(paths.backup_file, "older");
        if (c.left == link_to_user_file) {
            ASSERT_EQ(plat_link_in(held, "USER.LST", "USER.B$K"), 0);
        }
        if (c.left == copy_before_rename) put(paths.temp_backup, "old");
        if (c.left == old_file_after_rename) put(paths.temp_backup, "old");
        if (c.new_file_there) put(paths.new_file, "");
        swap_outcome out = swap_recover(held, run, true);
        EXPECT_EQ(out.step, swap_done);
        EXPECT_EQ(out.err, 0);
        EXPECT_EQ(out.left_kept, c.kept) << c.left << c.new_file_there;
        EXPECT_FALSE(exists(paths.temp_backup));
        EXPECT_EQ(get(paths.backup_file), c.backup_after) << c.left << c.new_file_there;
        EXPECT_EQ(get(paths.user_file), c.left == old_file_after_rename ? "new" : "old");
    }
}

// Whoever may write the directory can time a name to the removal of
// USER.B$C, after the judging: only the file judged a run's is acted on.
TEST_F(UserFiles, AUserBakThatCameAfterTheJudgingIsLeftAlone) {
    put(paths.user_file, "new");
    put(paths.backup_file, "older");
    leftovers judged;
    ASSERT_EQ(judge_leftovers(held, run.in_dir, &judged), 0);
    for (int swapped = 0; swapped < 2; swapped++) {
        // Moved aside, not removed, so that the planted file cannot take
        // its inode's number.
        if (swapped) {
            ASSERT_EQ(
                std::rename(paths.temp_backup.c_str(), (paths.temp_backup + ".aside").c_str()), 0);
        }
        put(paths.temp_backup, "planted");
        EXPECT_EQ(recover_temp_backup(held, run.in_dir, judged).step, swap_planted_backup)
            << swapped;
        EXPECT_EQ(get(paths.backup_file), "older");
        EXPECT_EQ(get(paths.temp_backup), "planted");
        // A run's USER.B$K judged, then another file under its name.
        put(paths.temp_backup, "old");
        ASSERT_EQ(judge_leftovers(held, run.in_dir, &judged), 0);
        ASSERT_EQ(judged.temp_backup, left_by_a_run);
    }
}

TEST_F(UserFiles, LeftoversCountOnlyAsARunMakesThem) {
    namespace fs = std::filesystem;
    put(paths.user_file, "old");
    put(dir + "/other", "other");
    enum kind { missing, plain, link_to_user_file, link_to_other, directory };
    struct {
        kind k;
        leftover verdict;
    } cases[] = {
        {missing, none_left},
        {plain, left_by_a_run},
        {link_to_user_file, left_by_a_run},  // a backup's link, made before the swap
        {link_to_other, left_by_another},    // a second name of some other file
        {directory, left_by_another},
    };
    for (const auto& c : cases) {
        for (const std::string& name : {paths.new_file, paths.copy_backup, paths.temp_backup}) {
            std::error_code ec;
            fs::remove_all(name, ec);
            if (c.k == plain) put(name, "x");
            if (c.k == link_to_user_file) fs::create_hard_link(paths.user_file, name);
            if (c.k == link_to_other) fs::create_hard_link(dir + "/other", name);
            if (c.k == directory) fs::create_directory(name);
        }
        leftovers left;
        ASSERT_EQ(judge_leftovers(held, run.in_dir, &left), 0);
        EXPECT_EQ(left.temp_backup, c.verdict) << c.k;
        // Only USER.B$K may be USER.LST itself.
        leftover other = c.k == link_to_user_file ? left_by_another : c.verdict;
        EXPECT_EQ(left.new_file, other) << c.k;
        EXPECT_EQ(left.copy_backup, other) << c.k;
    }
}

TEST_F(UserFiles, EveryNameTheSwapMadeIsUndone) {
    // An unfinished new file, still open, goes; nothing the unit did not make does.
    put(paths.user_file, std::string(user_record_size, 'o'));
    user_reader r;
    user_swap w;
    ASSERT_NO_FATAL_FAILURE(begin(&r, &w));  // open, never completed
    put(paths.temp_backup + ".not-ours", "x");
    close_user_file(&r);
    swap_rollback();
    EXPECT_FALSE(exists(paths.new_file));
    EXPECT_TRUE(exists(paths.temp_backup + ".not-ours"));
    EXPECT_TRUE(exists(paths.user_file));
    swap_rollback();  // a second time: nothing is left to do
    EXPECT_TRUE(exists(paths.user_file));
}

}  // namespace
