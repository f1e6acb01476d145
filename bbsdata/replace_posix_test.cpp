// The swap's cases that need POSIX to set up: symbolic links, owners and
// mode bits, a file-size limit, names removed or a directory moved while
// the run holds files open in it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "testing/test.h"

namespace {

TEST_F(UserFiles, NewFileReplacesAStaleOneAndNeverFollowsALink) {
    put(paths.user_file, std::string(user_record_size, 'u'));
    put(dir + "/target", "keep me");
    ASSERT_EQ(symlink((dir + "/target").c_str(), paths.new_file.c_str()), 0);
    copy_through();
    EXPECT_EQ(get(dir + "/target"), "keep me");
    EXPECT_EQ(get(paths.new_file), std::string(user_record_size, 'u'));
}

TEST_F(UserFiles, NewFileTakesTheOldFilesModeAndOwner) {
    put(paths.user_file, std::string(user_record_size, 'u'));
    ASSERT_EQ(chmod(paths.user_file.c_str(), 0664), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(paths.user_file.c_str(), 1234, 2345), 0);
    }
    copy_through();
    struct stat st;
    ASSERT_EQ(stat(paths.new_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 2345u);
    }
}

TEST_F(UserFiles, AFailedWriteSaysWhichRecordItLost) {
    put(paths.user_file, "");
    user_reader r;
    user_swap w;
    ASSERT_NO_FATAL_FAILURE(begin(&r, &w));
    close_user_file(&r);
    std::vector<unsigned char> block(5 * user_record_size);
    ASSERT_EQ(swap_write(&w, block.data(), block.size()), 0);
    // The disk takes two records and a half of the next block.
    struct rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = 7 * user_record_size + user_record_size / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_EQ(swap_write(&w, block.data(), block.size()), EFBIG);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(w.failed_record, 7);
    swap_rollback();
    EXPECT_FALSE(exists(paths.new_file)) << "the unfinished file goes with the failure";
}

TEST_F(UserFiles, AMovedDataDirectoryKeepsWhatTheRunDidThere) {
    put(paths.user_file, "old");
    user_reader r;
    user_swap w;
    ASSERT_NO_FATAL_FAILURE(begin(&r, &w));
    // Moved aside, and a copy put in its place: the swap does not go ahead.
    std::string aside = dir + ".aside";
    std::filesystem::rename(dir, aside);
    std::filesystem::create_directory(dir);
    put(paths.user_file, "old");
    EXPECT_EQ(swap_commit(&w, &r, keep_backup).step, swap_user_file_changed);
    close_user_file(&r);
    swap_rollback();
    EXPECT_FALSE(exists(aside + "/USER.L$T")) << "removed where it was made";
    EXPECT_EQ(get(aside + "/USER.LST"), "old");
    EXPECT_EQ(get(paths.user_file), "old");
    std::error_code ec;
    std::filesystem::remove_all(aside, ec);
}

TEST_F(UserFiles, NewFileGoneFromUnderTheRunKeepsTheOldBackupAndLeavesNothing) {
    const std::string old_file(user_record_size, 'o');
    put(paths.user_file, old_file);
    put(paths.backup_file, "older");
    user_reader r;
    user_swap w;
    ASSERT_NO_FATAL_FAILURE(begin(&r, &w));
    // USER.L$T goes from under the run: missed when it is opened again for
    // its lease, or, where there are no leases, when its name is looked at
    // just before the rename, after USER.B$K was made.
    ASSERT_EQ(std::remove(paths.new_file.c_str()), 0);
    swap_outcome out = swap_commit(&w, &r, keep_backup);
    EXPECT_TRUE(out.step == swap_not_reopened || out.step == swap_new_file_replaced) << out.step;
    close_user_file(&r);
    swap_rollback();
    EXPECT_EQ(get(paths.user_file), old_file);
    EXPECT_EQ(get(paths.backup_file), "older");
    EXPECT_FALSE(exists(paths.temp_backup));
    EXPECT_FALSE(exists(paths.new_file));
    EXPECT_EQ(std::filesystem::hard_link_count(paths.user_file), 1u)
        << "USER.LST has no second name left";
}

TEST_F(UserFiles, NewFileSwappedForAnotherIsNotPutInPlace) {
    const std::string old_file(user_record_size, 'o');
    put(paths.user_file, old_file);
    user_reader r;
    user_swap w;
    ASSERT_NO_FATAL_FAILURE(begin(&r, &w));
    // Another file under the new file's name, as a second run would make it.
    ASSERT_EQ(std::remove(paths.new_file.c_str()), 0);
    put(paths.new_file, "another run's");
    swap_outcome out = swap_commit(&w, &r, keep_nothing);
    EXPECT_EQ(out.step, swap_new_file_replaced);
    close_user_file(&r);
    swap_rollback();
    EXPECT_EQ(get(paths.user_file), old_file);
    EXPECT_EQ(get(paths.new_file), "another run's") << "never the run's to remove";
}

}  // namespace
