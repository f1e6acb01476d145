// The new file and the swap, on every system.
#include "bbsdata/replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bbsdata/user_file_fixture.h"

namespace {

TEST_F(UserFiles, DirectoryInPlaceOfTheNewFileIsRefused) {
    ASSERT_TRUE(std::filesystem::create_directory(paths.new_file));
    put(paths.new_file + "/inside", "x");
    user_writer w;
    EXPECT_EQ(create_new_user_file(paths.new_file, &w), EEXIST);
    EXPECT_EQ(get(paths.new_file + "/inside"), "x");
}

// The swap in the run's order: USER.B$K, then USER.LST, then USER.BAK.
void swap(const user_file_paths& paths, bool keep_backup) {
    bool copied = false;
    made_file* backup = nullptr;
    if (keep_backup) {
        ASSERT_EQ(make_temp_backup(paths, &copied, &backup), 0);
    }
    user_writer w;  // the new file was put there whole
    ASSERT_EQ(put_new_in_place(paths, &w, backup), 0);
    if (keep_backup) {
        ASSERT_EQ(keep_temp_backup(paths), 0);
    }
    ASSERT_EQ(sync_user_dir(paths), 0);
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
        swap(paths, c.keep_backup);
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
    ASSERT_EQ(create_new_user_file(paths.new_file, &w), 0);
    ASSERT_EQ(complete_new_user_file(&w), 0);
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/x"));
    bool copied = false;
    made_file* backup = nullptr;
    ASSERT_EQ(make_temp_backup(paths, &copied, &backup), 0);
    // USER.LST is a directory now: the rename over it fails.
    user_file_paths bad = paths;
    bad.user_file = dir + "/x";
    EXPECT_NE(put_new_in_place(bad, &w, backup), 0);
    undo_made_files();
    EXPECT_EQ(get(paths.user_file), "old");
    EXPECT_EQ(get(paths.backup_file), "older");
    EXPECT_FALSE(exists(paths.temp_backup));
    EXPECT_FALSE(exists(paths.new_file));
    EXPECT_EQ(std::filesystem::hard_link_count(paths.user_file), 1u) << "USER.LST has no second name left";
}

TEST_F(UserFiles, WhatAStoppedRunLeftIsSortedOut) {
    enum left_as { none, link_to_user_file, copy_before_rename, old_file_after_rename };
    struct {
        left_as left;
        recovery outcome;
        const char* backup_after;
    } cases[] = {
        {none, nothing_left, "older"},
        {link_to_user_file, left_removed, "older"},
        {copy_before_rename, left_removed, "older"},  // USER.L$T still waits
        {old_file_after_rename, left_kept_as_backup, "old"},
    };
    for (const auto& c : cases) {
        plat_remove(paths.temp_backup);
        plat_remove(paths.new_file);
        put(paths.user_file, c.left == old_file_after_rename ? "new" : "old");
        put(paths.backup_file, "older");
        if (c.left == link_to_user_file) {
            ASSERT_EQ(plat_link(paths.user_file, paths.temp_backup), 0);
        }
        if (c.left == copy_before_rename) {
            put(paths.temp_backup, "old");
            put(paths.new_file, "half");
        }
        if (c.left == old_file_after_rename) put(paths.temp_backup, "old");
        int err = -1;
        EXPECT_EQ(recover_temp_backup(paths, &err), c.outcome) << c.left;
        EXPECT_EQ(err, 0);
        EXPECT_FALSE(exists(paths.temp_backup));
        EXPECT_EQ(get(paths.backup_file), c.backup_after) << c.left;
        EXPECT_EQ(get(paths.user_file), c.left == old_file_after_rename ? "new" : "old");
    }
}

}  // namespace
