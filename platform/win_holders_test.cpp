// The Windows side of the platform, run under wine: who else holds the user file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/plat_test.h"
#include "platform/platform.h"
#include "platform/win_test.h"
#include "platform/windows_detail.h"

namespace {

TEST_F(WindowsPlatform, AProgramHoldingTheFileIsSeen) {
    std::string path = put("USER.LST", std::string(2089, 'x'));
    plat_file* f = nullptr;
    ASSERT_EQ(plat_open_read(path, true, &f), 0);
    writer_info who;
    EXPECT_EQ(plat_find_writer(f, &who), writer_none) << "our own handle is no holder";
    // A node that has the file open as DOS programs do: no sharing of deletion.
    HANDLE node =
        CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(node, INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat_find_writer(f, &who), writer_found);
    EXPECT_EQ(plat_holder_text(who.pid, who.command),
              "another program");  // wine's Restart Manager names no one
    CloseHandle(node);
    EXPECT_EQ(plat_find_writer(f, &who), writer_none);
    plat_close(f);
}

TEST_F(WindowsPlatform, AHolderIsFoundWhateverItShares) {
    std::string path = put("USER.LST", std::string(2089, 'x'));
    std::string who;
    EXPECT_FALSE(win_find_holder(path, &who));
    struct {
        DWORD access, share;
        int open_err;  // what our own open then gives
    } holders[] = {
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0},
        {GENERIC_READ, FILE_SHARE_READ, 0},
        {GENERIC_READ | GENERIC_WRITE, 0, err_held},
    };
    for (const auto& h : holders) {
        SCOPED_TRACE(h.share);
        HANDLE node =
            CreateFileW(wide(path).c_str(), h.access, h.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(node, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(win_find_holder(path, &who));
        EXPECT_EQ(who, "another program");  // wine's Restart Manager names no one
        plat_file* f = nullptr;
        std::string named;
        EXPECT_EQ(plat_open_read(path, true, &f, &named), h.open_err);
        EXPECT_EQ(named, h.open_err ? "another program" : "");
        plat_close(f);
        CloseHandle(node);
        EXPECT_FALSE(win_find_holder(path, &who));
    }
}

// A Restart Manager with seven holders, which answers a short list with
// ERROR_MORE_DATA as RmGetList does.
UINT holders_now = 7;
DWORD WINAPI seven_holders(DWORD, UINT* needed, UINT* count, win_detail::rm_process_info* info,
                           DWORD*) {
    *needed = holders_now;
    if (*count < holders_now) {
        holders_now += holders_now == 7 ? 2 : 0;  // two more come while the list is read again
        return ERROR_MORE_DATA;
    }
    for (UINT i = 0; i < holders_now; i++) info[i].process.pid = 100 + i;
    *count = holders_now;
    return ERROR_SUCCESS;
}

// Deletion refused outright is the replace's own refusal to come, never a
// check that could not be made; only a sharing violation is a holder.
TEST(WindowsHolders, ARefusedDeletionIsPermissionDeniedNotAFailedCheck) {
    struct {
        DWORD code;
        writer_outcome out;
        int err;
    } cases[] = {
        {ERROR_SHARING_VIOLATION, writer_found, 0},
        {ERROR_ACCESS_DENIED, writer_none, 0},
        {ERROR_FILE_NOT_FOUND, writer_none, 0},
        {ERROR_PATH_NOT_FOUND, writer_none, 0},
        {ERROR_NOT_READY, writer_check_failed, err_no_medium},
        {ERROR_GEN_FAILURE, writer_check_failed, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        int err = -1;
        EXPECT_EQ(win_detail::delete_refused(c.code, &err), c.out);
        EXPECT_EQ(err, c.err);
    }
}

TEST(WindowsHolders, TheRestartManagersListIsReadWhole) {
    std::vector<win_detail::rm_process_info> info;
    ASSERT_TRUE(win_detail::whole_list(seven_holders, 1, &info));
    ASSERT_EQ(info.size(), 9u);
    EXPECT_EQ(info[8].process.pid, 108u);
}

}  // namespace
