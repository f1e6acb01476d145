// The new file and the swap, on every system.
#include "bbsdata/replace.h"

#include <cstdio>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/user_file_fixture.h"

namespace {

TEST_F(UserFiles, DirectoryInPlaceOfTheNewFileIsRefused) {
    ASSERT_TRUE(std::filesystem::create_directory(paths.new_file));
    put(paths.new_file + "/inside", "x");
    user_writer w;
    EXPECT_EQ(create_new_user_file(held, paths.new_file, &w), EEXIST);
    EXPECT_EQ(get(paths.new_file + "/inside"), "x");
}

// The swap in the run's order: USER.B$K, then USER.LST, then USER.BAK.
void swap(const held_dir& held, const user_file_paths& paths, bool keep_backup) {
    bool copied = false;
    made_file* backup = nullptr;
    if (keep_backup) {
        ASSERT_EQ(make_temp_backup(held, paths, &copied, &backup), 0);
    }
    user_writer w;  // the new file was put there whole
    plat_file* old = nullptr;
    std::string holder;
    ASSERT_EQ(put_new_in_place(held, paths, &w, backup, &old, &holder), 0);
    if (keep_backup) {
        ASSERT_EQ(keep_temp_backup(held, paths), 0);
    }
    ASSERT_EQ(sync_user_dir(held), 0);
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
    for (const auto& c : cases) {
        plat_remove(paths.backup_file);
        put(paths.user_file, "old");
        put(paths.new_file, "new");
        if (c.old_backup) put(paths.backup_file, "older");
        swap(held, paths, c.keep_backup);
        EXPECT_EQ(get(paths.user_file), "new");
        EXPECT_FALSE(exists(paths.new_file));
        EXPECT_FALSE(exists(paths.temp_backup));
        if (c.backup_after) {
            EXPECT_EQ(get(paths.backup_file), c.backup_after);
        } else {
            EXPECT_FALSE(exists(paths.backup_file));
        }
        undo_made_files();  // after a whole swap: nothing of the BBS's may go
        EXPECT_EQ(get(paths.user_file), "new");
    }
}

TEST_F(UserFiles, FailedRenameKeepsTheOldBackupAndLeavesNothing) {
    put(paths.user_file, "old");
    put(paths.backup_file, "older");
    user_writer w;
    ASSERT_EQ(create_new_user_file(held, paths.new_file, &w), 0);
    ASSERT_EQ(complete_new_user_file(&w), 0);
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/x"));
    bool copied = false;
    made_file* backup = nullptr;
    ASSERT_EQ(make_temp_backup(held, paths, &copied, &backup), 0);
    // USER.LST is a directory now: the rename over it fails.
    user_file_paths bad = paths;
    bad.user_file = dir + "/x";
    plat_file* old = nullptr;
    std::string holder;
    EXPECT_NE(put_new_in_place(held, bad, &w, backup, &old, &holder), 0);
    undo_made_files();
    EXPECT_EQ(get(paths.user_file), "old");
    EXPECT_EQ(get(paths.backup_file), "older");
    EXPECT_FALSE(exists(paths.temp_backup));
    EXPECT_FALSE(exists(paths.new_file));
    EXPECT_EQ(std::filesystem::hard_link_count(paths.user_file), 1u) << "USER.LST has no second name left";
}

TEST_F(UserFiles, WhatAStoppedRunLeftIsSortedOut) {
    // Only USER.B$K itself tells how far the stopped run got; a USER.L$T
    // beside it may be anyone's.
    enum left_as { none, link_to_user_file, copy_before_rename, old_file_after_rename };
    struct {
        left_as left;
        bool new_file_there;
        recovery outcome;
        const char* backup_after;
    } cases[] = {
        {none, false, nothing_left, "older"},
        {link_to_user_file, false, left_removed, "older"},
        {copy_before_rename, true, left_removed, "older"},
        {copy_before_rename, false, left_removed, "older"},
        {old_file_after_rename, false, left_kept_as_backup, "old"},
        {old_file_after_rename, true, left_kept_as_backup, "old"},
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
        int err = -1;
        leftovers judged;
        ASSERT_EQ(judge_leftovers(held, paths, &judged), 0);
        EXPECT_EQ(recover_temp_backup(held, paths, judged, &err), c.outcome) << c.left << c.new_file_there;
        EXPECT_EQ(err, 0);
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
    ASSERT_EQ(judge_leftovers(held, paths, &judged), 0);
    for (int swapped = 0; swapped < 2; swapped++) {
        // Moved aside, not removed, so that the planted file cannot take
        // its inode's number.
        if (swapped) {
            ASSERT_EQ(std::rename(paths.temp_backup.c_str(), (paths.temp_backup + ".aside").c_str()), 0);
        }
        put(paths.temp_backup, "planted");
        int err = -1;
        EXPECT_EQ(recover_temp_backup(held, paths, judged, &err), left_unjudged) << swapped;
        EXPECT_EQ(get(paths.backup_file), "older");
        EXPECT_EQ(get(paths.temp_backup), "planted");
        // A run's USER.B$K judged, then another file under its name.
        put(paths.temp_backup, "old");
        ASSERT_EQ(judge_leftovers(held, paths, &judged), 0);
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
        ASSERT_EQ(judge_leftovers(held, paths, &left), 0);
        EXPECT_EQ(left.temp_backup, c.verdict) << c.k;
        // Only USER.B$K may be USER.LST itself.
        leftover other = c.k == link_to_user_file ? left_by_another : c.verdict;
        EXPECT_EQ(left.new_file, other) << c.k;
        EXPECT_EQ(left.copy_backup, other) << c.k;
    }
}

TEST_F(UserFiles, EveryNameMadeIsUndoneHoweverMany) {
    std::vector<user_writer> made(6);
    for (size_t i = 0; i < made.size(); i++) {
        ASSERT_EQ(create_new_user_file(held, dir + "/MADE." + std::to_string(i), &made[i]), 0);
    }
    ASSERT_EQ(complete_new_user_file(&made[2]), 0);  // closed or still open, each goes
    undo_made_files();
    for (size_t i = 0; i < made.size(); i++) EXPECT_FALSE(exists(dir + "/MADE." + std::to_string(i))) << i;
}

}  // namespace
