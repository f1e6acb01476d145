#include "bbsdata/user_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> record_with(size_t at, std::vector<unsigned char> bytes) {
    std::vector<unsigned char> rec(user_record_size, 0);
    std::copy(bytes.begin(), bytes.end(), rec.begin() + static_cast<long>(at));
    return rec;
}

const user_record& as_record(const std::vector<unsigned char>& v) {
    return *reinterpret_cast<const user_record*>(v.data());
}

TEST(UserRecord, FieldsAtTheirPlaces) {
    EXPECT_EQ(user_calls(as_record(record_with(2059, {0x05, 0x00}))), 5);
    EXPECT_EQ(user_calls(as_record(record_with(2059, {0xFF, 0xFF}))), -1);
    EXPECT_EQ(user_calls(as_record(record_with(2059, {0x00, 0x80}))), -32768);
    EXPECT_EQ(user_calls(as_record(record_with(2059, {0x34, 0x12}))), 0x1234);  // low byte first

    EXPECT_TRUE(user_locked(as_record(record_with(406, {0x01}))));
    EXPECT_TRUE(user_deleted(as_record(record_with(406, {0x02}))));
    EXPECT_FALSE(user_locked(as_record(record_with(406, {0xFC}))));  // unused bits mean nothing
    EXPECT_FALSE(user_deleted(as_record(record_with(406, {0xFD}))));
    EXPECT_TRUE(user_protected(as_record(record_with(412, {0x80}))));
    EXPECT_FALSE(user_protected(as_record(record_with(412, {0x7F}))));
}

class UserFiles : public ::testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/user-file-test-XXXXXX";
        dir = mkdtemp(tmpl);
        paths.user_file = dir + "/USER.LST";
        paths.new_file = dir + "/USER.L$T";
        paths.backup_file = dir + "/USER.BAK";
        paths.temp_backup = dir + "/USER.B$K";
        paths.copy_backup = dir + "/USER.B$C";
    }
    void TearDown() override {
        undo_made_files();  // the list lives as long as the process; each case starts empty
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    static void put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string get(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    // One pass as a run makes it: every record read gathered into *read, each
    // marked deleted when mark_all says so, each finished half written to w.
    static void pass(user_reader* r, user_writer* w, bool mark_all, std::string* read) {
        user_record* recs;
        size_t count = 0;
        const unsigned char* half;
        size_t n = 0;
        int err = 0;
        for (;;) {
            read_outcome got = read_user_records(r, &recs, &count, &half, &n, &err);
            ASSERT_NE(got, read_failed);
            if (got == read_at_end) break;
            if (got == read_half_done) {
                if (w) {
                    ASSERT_EQ(write_user_bytes(w, half, n), 0);
                }
                continue;
            }
            for (size_t i = 0; i < count; i++) {
                read->append(reinterpret_cast<const char*>(recs[i].bytes), user_record_size);
                if (mark_all) mark_user_deleted(r, &recs[i]);
            }
        }
    }
    // Copies the user file through a new file, as a run with nobody eligible does.
    void copy_through() {
        user_reader r;
        ASSERT_EQ(open_user_file(paths.user_file, true, &r), 0);
        user_writer w;
        ASSERT_EQ(create_new_user_file(paths.new_file, &w), 0);
        ASSERT_EQ(plat_copy_access(r.fd, w.fd), 0);
        std::string read;
        pass(&r, &w, false, &read);
        close_user_file(&r);
        ASSERT_EQ(complete_new_user_file(&w), 0);
    }
    std::string dir;
    user_file_paths paths;
};

TEST_F(UserFiles, PassReadsWholeRecordsOnlyAtEveryLength) {
    std::string data;
    for (int i = 0; i < 3 * static_cast<int>(user_record_size) + 7; i++)
        data += static_cast<char>(i * 7);
    const size_t r = user_record_size;
    for (size_t len : {size_t(0), size_t(1), r - 1, r, r + 1, 2 * r - 1, 2 * r, 3 * r, 3 * r + 7}) {
        put(paths.user_file, data.substr(0, len));
        user_reader reader;
        ASSERT_EQ(open_user_file(paths.user_file, false, &reader), 0);
        EXPECT_EQ(reader.size, static_cast<int64_t>(len));
        EXPECT_EQ(reader.record_count, static_cast<int64_t>(len / r));
        std::string read;
        pass(&reader, nullptr, false, &read);
        size_t n = read.size() / r;
        EXPECT_EQ(read, data.substr(0, n * r));
        EXPECT_EQ(n, len / r) << len << " bytes";
        close_user_file(&reader);
    }
}

TEST_F(UserFiles, RecordsRoundTheRingStayWholeAndTakeTheirMark) {
    // 300 records and a piece are more than the ring's two halves, so some
    // records straddle halves and some wrap round the ring's end.
    std::string data;
    for (int i = 0; i < 300; i++) {
        std::string rec(user_record_size, static_cast<char>('A' + i % 26));
        rec[flags_at] = 0;
        data += rec;
    }
    put(paths.user_file, data + "tail");
    std::string marked = data;
    for (size_t i = 0; i < 300; i++) marked[i * user_record_size + flags_at] = flag_deleted;
    // A run that writes and one that only reads have rings of their own size.
    for (bool process : {true, false}) {
        user_reader reader;
        ASSERT_EQ(open_user_file(paths.user_file, process, &reader), 0);
        user_writer w;
        ASSERT_EQ(create_new_user_file(paths.new_file, &w), 0);
        std::string read;
        pass(&reader, &w, true, &read);
        close_user_file(&reader);
        ASSERT_EQ(complete_new_user_file(&w), 0);
        EXPECT_EQ(read, data) << process;
        // The copy: every record marked, nothing else changed, no tail.
        EXPECT_EQ(get(paths.new_file), marked) << process;
    }
}

TEST_F(UserFiles, OnlyARegularFileIsOpened) {
    put(dir + "/plain", std::string(user_record_size, 'u'));
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir + "/dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir + "/plain").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
    struct {
        const char* name;
        int estimate, process;  // the error of each kind of run
    } cases[] = {
        {"plain", 0, 0},
        {"fifo", err_not_regular, err_not_regular},  // and no hang at the open
        {"dir", err_not_regular, err_not_regular},
        {"zero", err_not_regular, err_symlink},
        {"link", 0, err_symlink},  // read as the file it leads to; never replaced
        {"missing", ENOENT, ENOENT},
    };
    for (const auto& c : cases) {
        for (bool process : {false, true}) {
            user_reader r;
            EXPECT_EQ(open_user_file(dir + "/" + c.name, process, &r), process ? c.process : c.estimate)
                << c.name << (process ? " for PROCESS" : " for ESTIMATE");
            EXPECT_EQ(r.fd < 0, (process ? c.process : c.estimate) != 0);
            close_user_file(&r);
        }
    }
}

TEST_F(UserFiles, AReadOnlyUserFileIsReadButNotReplaced) {
    put(paths.user_file, std::string(user_record_size, 'u'));
    ASSERT_EQ(chmod(paths.user_file.c_str(), 0444), 0);
    user_reader r;
    EXPECT_EQ(open_user_file(paths.user_file, true, &r), EACCES) << "root too: the bit is the sysop's word";
    EXPECT_EQ(open_user_file(paths.user_file, false, &r), 0);
    close_user_file(&r);
}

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

TEST_F(UserFiles, DirectoryInPlaceOfTheNewFileIsRefused) {
    ASSERT_EQ(mkdir(paths.new_file.c_str(), 0755), 0);
    put(paths.new_file + "/inside", "x");
    user_writer w;
    EXPECT_EQ(create_new_user_file(paths.new_file, &w), EEXIST);
    EXPECT_EQ(get(paths.new_file + "/inside"), "x");
}

TEST_F(UserFiles, AFailedWriteSaysWhichRecordItLost) {
    put(paths.user_file, "");
    user_writer w;
    ASSERT_EQ(create_new_user_file(paths.new_file, &w), 0);
    std::vector<unsigned char> block(5 * user_record_size);
    ASSERT_EQ(write_user_bytes(&w, block.data(), block.size()), 0);
    // The disk takes two records and a half of the next block.
    struct rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = 7 * user_record_size + user_record_size / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_EQ(write_user_bytes(&w, block.data(), block.size()), EFBIG);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(w.failed_record, 7);
    undo_made_files();
    EXPECT_FALSE(exists(paths.new_file)) << "the unfinished file goes with the failure";
}

// The swap in the run's order: USER.B$K, then USER.LST, then USER.BAK.
void swap(const user_file_paths& paths, bool keep_backup) {
    bool copied = false;
    if (keep_backup) {
        ASSERT_EQ(make_temp_backup(paths, &copied), 0);
    }
    ASSERT_EQ(put_new_in_place(paths), 0);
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
        unlink(paths.backup_file.c_str());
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
    ASSERT_EQ(mkdir((dir + "/x").c_str(), 0755), 0);
    bool copied = false;
    ASSERT_EQ(make_temp_backup(paths, &copied), 0);
    // USER.LST is a directory now: the rename over it fails.
    user_file_paths bad = paths;
    bad.user_file = dir + "/x";
    EXPECT_EQ(put_new_in_place(bad), EISDIR);
    undo_made_files();
    EXPECT_EQ(get(paths.user_file), "old");
    EXPECT_EQ(get(paths.backup_file), "older");
    EXPECT_FALSE(exists(paths.temp_backup));
    EXPECT_FALSE(exists(paths.new_file));
    struct stat st;
    ASSERT_EQ(stat(paths.user_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "USER.LST has no second name left";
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
        unlink(paths.temp_backup.c_str());
        unlink(paths.new_file.c_str());
        put(paths.user_file, c.left == old_file_after_rename ? "new" : "old");
        put(paths.backup_file, "older");
        if (c.left == link_to_user_file) {
            ASSERT_EQ(link(paths.user_file.c_str(), paths.temp_backup.c_str()), 0);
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
