#include "bbsdata/user_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/test.h"

namespace {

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
        user_swap w;
        ASSERT_EQ(swap_begin(&w, held, run, reader.file).step, swap_done);
        std::string read;
        pass(&reader, &w, true, &read);
        close_user_file(&reader);
        EXPECT_EQ(read, data) << process;
        // The copy: every record marked, nothing else changed, no tail.
        EXPECT_EQ(get(paths.new_file), marked) << process;
        swap_rollback();
    }
}

TEST_F(UserFiles, AReadOnlyUserFileIsReadButNotReplaced) {
    put(paths.user_file, std::string(user_record_size, 'u'));
    // No write bit at all: the DOS read-only attribute, as Windows keeps it.
    namespace fs = std::filesystem;
    fs::permissions(paths.user_file,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    user_reader r;
    EXPECT_EQ(open_user_file(paths.user_file, true, &r), EACCES)
        << "root too: the bit is the sysop's word";
    EXPECT_EQ(open_user_file(paths.user_file, false, &r), 0);
    close_user_file(&r);
    fs::permissions(paths.user_file, fs::perms::owner_write, fs::perm_options::add);  // to clear up
}

}  // namespace
