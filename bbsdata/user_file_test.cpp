#include "bbsdata/user_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    }
    void TearDown() override {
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
    // Copies the user file through a new file, as a run with nobody eligible does.
    void copy_through() {
        user_reader r;
        ASSERT_EQ(open_user_file(paths.user_file, &r), 0);
        user_writer w;
        ASSERT_EQ(create_new_user_file(paths.new_file, r, &w), 0);
        const user_record* rec;
        int err = 0;
        while (read_user_record(&r, &rec, &err) == read_whole_record)
            ASSERT_EQ(write_user_record(&w, *rec, false), 0);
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
        ASSERT_EQ(open_user_file(paths.user_file, &reader), 0);
        EXPECT_EQ(reader.size, static_cast<int64_t>(len));
        EXPECT_EQ(reader.record_count, static_cast<int64_t>(len / r));
        const user_record* rec;
        int err = 0;
        size_t n = 0;
        while (read_user_record(&reader, &rec, &err) == read_whole_record) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec->bytes), r),
                      data.substr(n * r, r));
            n++;
        }
        EXPECT_EQ(n, len / r) << len << " bytes";
        close_user_file(&reader);
    }
}

TEST_F(UserFiles, RecordsCrossingTheReadBufferStayWhole) {
    // 300 records are more than one buffer's worth, so records straddle reads.
    std::string data;
    for (int i = 0; i < 300; i++) data += std::string(user_record_size, static_cast<char>('A' + i % 26));
    put(paths.user_file, data);
    user_reader reader;
    ASSERT_EQ(open_user_file(paths.user_file, &reader), 0);
    const user_record* rec;
    int err = 0;
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(read_user_record(&reader, &rec, &err), read_whole_record);
        EXPECT_EQ(rec->bytes[0], 'A' + i % 26);
        EXPECT_EQ(rec->bytes[user_record_size - 1], 'A' + i % 26);
    }
    EXPECT_EQ(read_user_record(&reader, &rec, &err), read_at_end);
    close_user_file(&reader);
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
    put(paths.user_file, std::string(user_record_size, 'u'));
    ASSERT_EQ(mkdir(paths.new_file.c_str(), 0755), 0);
    put(paths.new_file + "/inside", "x");
    user_reader r;
    ASSERT_EQ(open_user_file(paths.user_file, &r), 0);
    user_writer w;
    EXPECT_EQ(create_new_user_file(paths.new_file, r, &w), EEXIST);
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
    for (const auto& c : cases) {
        unlink(paths.backup_file.c_str());
        put(paths.user_file, "old");
        put(paths.new_file, "new");
        if (c.old_backup) put(paths.backup_file, "older");
        int err = 0;
        ASSERT_EQ(replace_user_file(paths, c.keep_backup, &err), swap_done) << strerror(err);
        EXPECT_EQ(get(paths.user_file), "new");
        EXPECT_FALSE(exists(paths.new_file));
        if (c.backup_after) {
            EXPECT_EQ(get(paths.backup_file), c.backup_after);
        } else {
            EXPECT_FALSE(exists(paths.backup_file));
        }
    }
}

TEST_F(UserFiles, FailedRenameLeavesTheUserFileAsItWas) {
    put(paths.user_file, "old");
    // No new file to rename.
    int err = 0;
    EXPECT_EQ(replace_user_file(paths, true, &err), swap_rename_new);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(get(paths.user_file), "old");
    EXPECT_EQ(get(paths.backup_file), "old");
}

TEST_F(UserFiles, BackupThatCannotBeRemovedStopsTheSwap) {
    put(paths.user_file, "old");
    put(paths.new_file, "new");
    ASSERT_EQ(mkdir(paths.backup_file.c_str(), 0755), 0);
    put(paths.backup_file + "/x", "x");
    int err = 0;
    EXPECT_EQ(replace_user_file(paths, true, &err), swap_remove_backup);
    EXPECT_EQ(get(paths.user_file), "old");
    EXPECT_EQ(get(paths.new_file), "new");
}

}  // namespace
