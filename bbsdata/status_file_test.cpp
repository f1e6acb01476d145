#include "bbsdata/status_file.h"
#include "platform/platform.h"
#include "testing/test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> status_record(const std::string& stored_path) {
    std::vector<unsigned char> rec(status_record_size, 0xEE);  // the rest is never read
    rec[0] = static_cast<unsigned char>(stored_path.size());   // length byte
    std::copy(stored_path.begin(), stored_path.end(), rec.begin() + 1);
    return rec;
}

TEST(StatusFile, NamesArePlainJoinsOfTheConvertedPath) {
    struct {
        std::string stored, data_path, user_file;
    } cases[] = {
        {"C:\\BBS\\DATA\\", "C:\\BBS\\DATA\\", "C:\\BBS\\DATA\\USER.LST"},
        {"C:\\BBS\\DATA", "C:\\BBS\\DATA", "C:\\BBS\\DATAUSER.LST"},  // no separator added
        {"", "", "USER.LST"},
        {"C:\\^1BBS\\", "C:\\BBS\\", "C:\\BBS\\USER.LST"},  // a colour code removed
        {std::string(100, 'x'), std::string(100, 'x'), std::string(100, 'x') + "USER.LST"},
    };
    // The path with the colour code is stored as 9 characters and comes out as 7, '^' and '1' both
    // gone.
    for (const auto& c : cases) {
        user_file_names n = names_from_status_record(status_record(c.stored).data());
        EXPECT_EQ(n.data_path, c.data_path);
        EXPECT_EQ(n.user_file, c.user_file);
        EXPECT_EQ(n.new_file, c.data_path + "USER.L$T");
        EXPECT_EQ(n.backup_file, c.data_path + "USER.BAK");
    }
}

// Each test gets a directory of its own, with no STATUS.DAT in it until write_bytes makes one.
class StatusFileOnDisk : public ::testing::Test {
   protected:
    void SetUp() override {
        dir = make_scratch_dir("status-test-");
        path = dir + "/STATUS.DAT";
    }
    void TearDown() override { remove_scratch_dir(dir); }
    // n may be less than bytes.size(), to cut a record short, but not more.
    void write_bytes(const std::vector<unsigned char>& bytes, size_t n) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, n, f);
        std::fclose(f);
    }
    std::string dir, path;
};

TEST_F(StatusFileOnDisk, AnythingShorterThanOneRecordIsShort) {
    std::vector<unsigned char> rec = status_record("C:\\BBS\\DATA\\");
    rec.resize(status_record_size + 10, 0);
    // 12 bytes are the length byte and 11 of the path's 12 characters, so even the path is cut;
    // the last size lacks a single byte.
    for (size_t n : {size_t(0), size_t(1), size_t(12), status_record_size - 1}) {
        write_bytes(rec, n);
        user_file_names names;
        int err = -1;
        EXPECT_EQ(read_status_file(path, &names, &err), status_short) << n << " bytes";
        EXPECT_EQ(err, err_short_file) << "a short file has no system error behind it";
    }
    // Bytes after the first record change nothing: the reader asks for 5666 at most, though the
    // longer file has 5676.
    for (size_t n : {status_record_size, status_record_size + 10}) {
        write_bytes(rec, n);
        user_file_names names;
        int err = -1;
        EXPECT_EQ(read_status_file(path, &names, &err), status_read) << n << " bytes";
        EXPECT_EQ(names.user_file, "C:\\BBS\\DATA\\USER.LST");
    }
}

TEST_F(StatusFileOnDisk, MissingFileKeepsItsErrno) {
    user_file_names names;
    // Starts at 0, so ENOENT can only have come from the failed open.
    int err = 0;
    EXPECT_EQ(read_status_file(path, &names, &err), status_open_failed);
    EXPECT_EQ(err, ENOENT);
}

}  // namespace
