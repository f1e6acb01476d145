// The Windows side of the platform, run under wine: opening, reading and judging files, and how
// errors read.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/plat_test.h"
#include "platform/platform.h"
#include "platform/win_test.h"
#include "platform/windows_detail.h"

namespace {

TEST_F(WindowsPlatform, FilesAreReadAndWrittenAsBytes) {
    // CR LF, a lone LF, ^Z and NUL: text mode would fold, stretch or stop at these.
    const std::string bytes(
        "A\r\nB\nC\x1A"
        "D\0E\r",
        10);
    std::string path = put("BYTES.DAT", bytes);
    EXPECT_EQ(get(path), bytes);
    plat_file* f = nullptr;
    int64_t size = -1;
    ASSERT_EQ(plat_open_append(path, "", &f, &size), 0);
    EXPECT_EQ(size, 10);
    size_t done = 0;
    EXPECT_EQ(plat_write_all(f, "\n", 1, &done), 0);
    EXPECT_EQ(plat_truncate(f, 9), 0);  // cut back, as after a failed write
    EXPECT_EQ(plat_write_all(f, "Z\n", 2, &done), 0);
    plat_close(f);
    EXPECT_EQ(get(path), bytes.substr(0, 9) + "Z\n");
}

TEST_F(WindowsPlatform, OnlyRegularFilesOpen) {
    plat_file* f = nullptr;
    EXPECT_EQ(plat_open_read(dir, false, &f), err_not_regular);
    EXPECT_EQ(plat_open_read("NUL", false, &f), err_not_regular);
    EXPECT_EQ(plat_open_read(dir + "/MISSING.DAT", false, &f), ENOENT);
    int64_t size = 0;
    EXPECT_EQ(plat_open_append(dir, "", &f, &size), err_not_regular);
    EXPECT_EQ(plat_open_append("NUL", "", &f, &size), err_not_regular);
}

// A data path that ends in a device (C:\BBS\NUL. makes C:\BBS\NUL.USER.LST)
// is refused by its name in every mode, before anything opens it.
TEST_F(WindowsPlatform, DevicesAreRefusedByTheirNameBeforeAnyOpen) {
    const char* devices[] = {"NUL.USER.LST", "COM1:USER.LST", "CON",  "aux",
                             "PRN.TXT",      "LPT1",          "COM9", "NUL .",
                             "conout$",      "COM\xC2\xB9",   "LPT3:"};
    for (const char* name : devices) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(win_detail::device_name(name));
        EXPECT_TRUE(win_detail::device_name(dir + "/" + name));
        EXPECT_TRUE(win_detail::device_name("R:\\BBS\\" + std::string(name)));
        for (bool no_links : {false, true}) {
            plat_file* f = nullptr;
            EXPECT_EQ(plat_open_read(dir + "/" + name, no_links, &f), err_not_regular);
            EXPECT_EQ(f, nullptr);
        }
    }
    EXPECT_TRUE(win_detail::device_name("\\\\.\\PhysicalDrive0"));
    EXPECT_TRUE(win_detail::device_name("//./COM1"));
    const char* files[] = {"USER.LST", "NULL",        "CONFIG.SYS",   "COM10",         "LPT0",
                           "COM",      "AUXFILE.DAT", "NUL/USER.LST", "CON.D/USER.B$C"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(win_detail::device_name(dir + "/" + name));
    }
}

// Wine makes no reparse points and no placeholders: the judging of what
// Windows would show, by attributes and tag before any open.
TEST(WindowsReparse, OnlyNameSurrogatesAreLinksAndPlaceholdersAreNotOpened) {
    const DWORD file = FILE_ATTRIBUTE_ARCHIVE, rp = FILE_ATTRIBUTE_REPARSE_POINT;
    const DWORD symlink = 0xA000000C, junction = 0xA0000003, wsl = 0xA000001D, cloud = 0x9000001A,
                dedup = 0x80000013, wof = 0x80000017;
    struct {
        DWORD attrs, tag;
        int process, estimate;  // with no_links, and without
    } cases[] = {
        {file, 0, 0, 0},
        {file | rp, symlink, err_symlink, 0},
        {file | rp, junction, err_symlink, 0},
        {file | rp, wsl, err_symlink, 0},
        {file | rp, dedup, 0, 0},
        {file | rp, wof, 0, 0},
        {file | rp, cloud, 0, 0},                                       // a synced file kept here
        {file | rp | 0x00400000, cloud, err_not_local, err_not_local},  // recalled on reading
        {file | rp | 0x00040000, cloud, err_not_local, err_not_local},  // recalled on opening
        {file | FILE_ATTRIBUTE_OFFLINE, 0, err_not_local, err_not_local},
        {file | FILE_ATTRIBUTE_DEVICE, 0, err_not_regular, err_not_regular},
        {FILE_ATTRIBUTE_DIRECTORY | rp, junction, err_not_regular, err_not_regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.attrs << " " << c.tag);
        EXPECT_EQ(win_detail::judge_before_open(c.attrs, c.tag, true), c.process);
        EXPECT_EQ(win_detail::judge_before_open(c.attrs, c.tag, false), c.estimate);
    }
    EXPECT_STREQ(error_text(err_not_local), "Not present on this computer (a cloud placeholder)");
}

TEST_F(WindowsPlatform, IdentityTellsAWriteAndAnotherFile) {
    std::string path = put("USER.LST", "abc");
    plat_file* f = nullptr;
    ASSERT_EQ(plat_open_read(path, true, &f), 0);
    file_identity opened, named, later;
    ASSERT_EQ(plat_identity(f, &opened), 0);
    ASSERT_EQ(win_path_identity(path, &named), 0);
    EXPECT_TRUE(unchanged(opened, named));
    HANDLE w = CreateFileW(wide(path).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    WriteFile(w, "abcd", 4, &wrote, nullptr);
    CloseHandle(w);
    ASSERT_EQ(plat_identity(f, &later), 0);
    EXPECT_FALSE(unchanged(opened, later));
    EXPECT_TRUE(same_file(opened, later));
    plat_close(f);
    std::string other = put("OTHER.LST", "abc");
    ASSERT_EQ(win_path_identity(other, &named), 0);
    EXPECT_FALSE(same_file(opened, named));
}

TEST(WindowsErrors, ReadAsTheLinuxBuildReadsThem) {
    struct {
        DWORD code;
        bool at_open;
        int err;
        const char* text;
    } cases[] = {
        // Names Windows cannot hold, as Linux reads a name that is not there.
        {ERROR_INVALID_NAME, false, ENOENT, "No such file or directory"},
        {ERROR_BAD_PATHNAME, false, ENOENT, "No such file or directory"},
        {ERROR_INVALID_NAME, true, ENOENT, "No such file or directory"},
        {ERROR_FILE_NOT_FOUND, true, ENOENT, "No such file or directory"},
        {ERROR_DIRECTORY, false, ENOTDIR, "Not a directory"},
        {ERROR_FILENAME_EXCED_RANGE, false, ENAMETOOLONG, "File name too long"},
        {ERROR_NOT_READY, false, err_no_medium, "No medium found"},
        {ERROR_LOCK_VIOLATION, false, err_locked, "Locked by another program"},
        // A holder refuses an open; elsewhere the file is only busy.
        {ERROR_SHARING_VIOLATION, true, err_held, "Open in another program"},
        {ERROR_SHARING_VIOLATION, false, EBUSY, "Device or resource busy"},
        {ERROR_ACCESS_DENIED, false, EACCES, "Permission denied"},
        {ERROR_DISK_FULL, false, ENOSPC, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(win_errno(c.code, c.at_open), c.err);
        EXPECT_STREQ(error_text(win_errno(c.code, c.at_open)), c.text);
    }
    // Whatever a name does wrong, it is never a disk fault.
    for (DWORD code :
         {ERROR_INVALID_NAME, ERROR_BAD_PATHNAME, ERROR_DIRECTORY, ERROR_FILENAME_EXCED_RANGE,
          ERROR_BUFFER_OVERFLOW, ERROR_CANT_RESOLVE_FILENAME, ERROR_INVALID_DRIVE,
          ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME})
        for (bool at_open : {false, true})
            EXPECT_STRNE(error_text(win_errno(code, at_open)), "Input/output error") << code;
}

}  // namespace
