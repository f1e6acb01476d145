// The Windows side of the platform, run under wine: the held directory, the swap's replaces and
// removals, and the lock.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/plat_test.h"
#include "platform/platform.h"
#include "platform/win_test.h"
#include "platform/windows_detail.h"

namespace {

TEST_F(WindowsPlatform, ReplaceSwapsFilesOnceNoHandleIsOpen) {
    std::string old_path = put("USER.LST", "old");
    std::string new_path = put("USER.L$T", "new");
    std::string backup = dir + "/USER.B$K";
    held_dir held;
    ASSERT_EQ(plat_hold_dir(dir, &held), 0);
    plat_file* f = nullptr;
    ASSERT_EQ(plat_open_read(old_path, true, &f), 0);
    EXPECT_EQ(plat_link_in(held, "USER.LST", "USER.B$K"), 0);  // a link is made with the file open
    file_identity id;
    ASSERT_EQ(plat_identity(f, &id), 0);
    EXPECT_EQ(id.links, 2u);
    std::string holder;
    EXPECT_EQ(plat_replace_open(held, "USER.L$T", "USER.LST", &f, &holder),
              0);  // ours closed first
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(get(old_path), "new");
    EXPECT_EQ(get(backup), "old");
    EXPECT_FALSE(plat_exists(new_path));
    EXPECT_EQ(plat_replace_in(held, "USER.B$K", "USER.BAK"), 0);
    EXPECT_EQ(get(dir + "/USER.BAK"), "old");
    EXPECT_EQ(plat_remove_in(held, "USER.B$K"), 0);  // already gone: no failure
    plat_release_dir(&held);
}

TEST_F(WindowsPlatform, AHeldDirectoryThatMovesIsSeen) {
    ASSERT_TRUE(CreateDirectoryW(wide(dir + "/DATA").c_str(), nullptr));
    put("DATA/USER.LST", "u");
    held_dir held;
    ASSERT_EQ(plat_hold_dir(dir + "/DATA", &held), 0);
    EXPECT_TRUE(plat_dir_still_named(held));
    // Windows refuses to rename a directory held without sharing deletion,
    // or one with a file open in it; wine lets both go. Either way the run
    // must know whether its directory is still where its path leads.
    bool moved = MoveFileExW(wide(dir + "/DATA").c_str(), wide(dir + "/MOVED").c_str(), 0);
    EXPECT_EQ(plat_dir_still_named(held), !moved);
    if (moved) {
        ASSERT_TRUE(CreateDirectoryW(wide(dir + "/DATA").c_str(), nullptr));  // a copy in its place
        EXPECT_FALSE(plat_dir_still_named(held));
    } else {
        plat_file* f = nullptr;
        EXPECT_EQ(plat_create_in(held, "USER.L$T", &f), 0);  // the files in it still come and go
        plat_close(f);
        EXPECT_EQ(plat_replace_in(held, "USER.L$T", "USER.LST"), 0);
    }
    plat_release_dir(&held);
}

TEST_F(WindowsPlatform, TheReadOnlyAttributeRefusesReplacing) {
    std::string path = put("USER.LST", "abc");
    plat_file* f = nullptr;
    ASSERT_EQ(plat_open_read(path, true, &f), 0);
    EXPECT_EQ(plat_check_writable(f), 0);
    plat_close(f);
    SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(plat_open_read(path, true, &f), 0);
    EXPECT_EQ(plat_check_writable(f), EACCES);
    plat_close(f);
    SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsPlatform, OneRunAtATimeWithoutBlockingTheBbs) {
    std::string status = put("STATUS.DAT", std::string(100, 's'));
    int err = 0;
    held_dir held, second;
    EXPECT_EQ(plat_lock_run(dir, status, &held, &err), lock_taken);
    EXPECT_NE(held.file, nullptr);
    EXPECT_EQ(plat_lock_run(dir, status, &second, &err), lock_busy);
    plat_release_dir(&held);
    // The BBS still reads and writes the file, end to end.
    HANDLE bbs = CreateFileW(wide(status).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(bbs, INVALID_HANDLE_VALUE);
    char buf[100];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(bbs, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(got, 100u);
    SetFilePointer(bbs, 0, nullptr, FILE_BEGIN);
    EXPECT_TRUE(WriteFile(bbs, buf, sizeof buf, &got, nullptr));
    CloseHandle(bbs);
    EXPECT_EQ(plat_lock_run(dir + "/NONE", status, &second, &err), lock_no_dir);
}

TEST(WindowsRefusals, OnlyAPassingRefusalIsTriedAgainForAboutASecond) {
    struct {
        DWORD code;
        bool made_by_run;
        int fails;  // times the call is refused before it goes through
        DWORD gives;
        int calls;
    } cases[] = {
        {ERROR_SHARING_VIOLATION, false, 5, 0, 6},  // a scanner lets go
        {ERROR_ACCESS_DENIED, true, 3, 0, 4},       // a deletion pending on a file of ours
        {ERROR_ACCESS_DENIED, false, 3, ERROR_ACCESS_DENIED, 1},  // the sysop's refusal
        {ERROR_FILE_NOT_FOUND, true, 3, ERROR_FILE_NOT_FOUND, 1},
        {ERROR_SHARING_VIOLATION, true, 100, ERROR_SHARING_VIOLATION, 11},  // a holder that stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        int calls = 0;
        DWORD waited = 0;
        DWORD got =
            win_detail::retry_transient([&]() -> DWORD { return calls++ < c.fails ? c.code : 0; },
                                        c.made_by_run, [&](DWORD ms) { waited += ms; });
        EXPECT_EQ(got, c.gives);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(waited, static_cast<DWORD>(c.calls - 1) * 100u);
    }
}

TEST_F(WindowsPlatform, AReadOnlyNameIsClearedJustBeforeItIsReplacedOrRemoved) {
    // MoveFileExW refuses a read-only target on Windows (wine lets it), and
    // DeleteFileW a read-only file on both.
    std::string bak = put("USER.BAK", "older");
    put("USER.B$K", "old");
    std::string left = put("USER.B$C", "left");
    SetFileAttributesW(wide(bak).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesW(wide(left).c_str(), FILE_ATTRIBUTE_READONLY);
    held_dir held;
    ASSERT_EQ(plat_hold_dir(dir, &held), 0);
    EXPECT_TRUE(plat_read_only_cleared().empty());
    EXPECT_EQ(plat_replace_in(held, "USER.B$K", "USER.BAK"), 0);
    EXPECT_EQ(get(bak), "old");
    // The file that took the name keeps its own attributes.
    EXPECT_EQ(
        GetFileAttributesW(wide(bak).c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
        0u);
    EXPECT_EQ(plat_read_only_cleared(), std::vector<std::string>{"USER.BAK"});
    EXPECT_TRUE(plat_read_only_cleared().empty()) << "each told once";
    EXPECT_EQ(plat_remove_in(held, "USER.B$C"), 0);
    EXPECT_FALSE(plat_exists(left));
    // A directory in a name's place is one, as on Linux.
    ASSERT_TRUE(CreateDirectoryW(wide(dir + "/USER.B$C").c_str(), nullptr));
    EXPECT_EQ(plat_remove_in(held, "USER.B$C"), EISDIR);
    put("USER.B$K", "old");
    EXPECT_EQ(plat_replace_in(held, "USER.B$K", "USER.B$C"), EISDIR);
    plat_file* f = nullptr;
    EXPECT_EQ(plat_create_in(held, "USER.B$C", &f), EEXIST);  // as Linux's exclusive create says
    plat_release_dir(&held);
}

TEST_F(WindowsPlatform, WhatStillRefusesIsNamed) {
    std::string path = put("USER.L$T", "new");
    put("USER.LST", "old");
    held_dir held;
    ASSERT_EQ(plat_hold_dir(dir, &held), 0);
    HANDLE scanner =
        CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat_remove_in(held, "USER.L$T"), err_in_use);
    EXPECT_STREQ(error_text(err_in_use),
                 "Open in another program");  // wine's Restart Manager names no one
    plat_file* f = nullptr;
    ASSERT_EQ(plat_open_read(dir + "/USER.LST", true, &f), 0);
    std::string holder;
    // Held on the new file, not USER.LST: not a holder of the user file.
    EXPECT_EQ(plat_replace_open(held, "USER.L$T", "USER.LST", &f, &holder), err_in_use);
    EXPECT_EQ(holder, "");
    CloseHandle(scanner);
    EXPECT_EQ(plat_remove_in(held, "USER.L$T"), 0);
    plat_release_dir(&held);
}

}  // namespace
