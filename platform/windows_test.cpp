// The Windows side of the platform, run under wine: what a port most easily
// gets wrong (text mode, replacing an open file, drives in paths, sharing).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsdata/dos_name.h"
#include "platform/platform.h"

namespace {

class WindowsPlatform : public ::testing::Test {
   protected:
    void SetUp() override {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        wchar_t name[MAX_PATH];
        GetTempFileNameW(base, L"rst", 0, name);
        DeleteFileW(name);
        CreateDirectoryW(name, nullptr);
        dir = narrow(name);
        for (char& c : dir)
            if (c == '\\') c = '/';
    }
    void TearDown() override {
        std::string cmd = "cmd /c rmdir /s /q \"" + dir + "\" >NUL 2>&1";
        (void)std::system(cmd.c_str());
    }
    static std::string narrow(const wchar_t* w) {
        char buf[4 * MAX_PATH];
        WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, sizeof buf, nullptr, nullptr);
        return buf;
    }
    static std::wstring wide(const std::string& s) {
        wchar_t buf[2 * MAX_PATH];
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, buf, 2 * MAX_PATH);
        return buf;
    }
    std::string put(const std::string& name, const std::string& bytes) {
        std::string path = dir + "/" + name;
        int fd = -1;
        EXPECT_EQ(plat_create_new(path, &fd), 0);
        size_t done = 0;
        EXPECT_EQ(plat_write_all(fd, bytes.data(), bytes.size(), &done), 0);
        EXPECT_EQ(plat_close(fd), 0);
        return path;
    }
    static std::string get(const std::string& path) {
        int fd = -1;
        if (plat_open_read(path, false, &fd) != 0) return "<unreadable>";
        std::string out;
        char buf[4096];
        for (int64_t n; (n = plat_read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        plat_close(fd);
        return out;
    }
    std::string dir;
};

TEST_F(WindowsPlatform, FilesAreReadAndWrittenAsBytes) {
    // CR LF, a lone LF, ^Z and NUL: text mode would fold, stretch or stop at these.
    const std::string bytes("A\r\nB\nC\x1A" "D\0E\r", 10);
    std::string path = put("BYTES.DAT", bytes);
    EXPECT_EQ(get(path), bytes);
    int fd = -1;
    int64_t size = -1;
    ASSERT_EQ(plat_open_append(path, &fd, &size), 0);
    EXPECT_EQ(size, 10);
    size_t done = 0;
    EXPECT_EQ(plat_write_all(fd, "\n", 1, &done), 0);
    EXPECT_EQ(plat_truncate(fd, 9), 0);  // cut back, as after a failed write
    EXPECT_EQ(plat_write_all(fd, "Z\n", 2, &done), 0);
    plat_close(fd);
    EXPECT_EQ(get(path), bytes.substr(0, 9) + "Z\n");
}

TEST_F(WindowsPlatform, OnlyRegularFilesOpen) {
    int fd = -1;
    EXPECT_EQ(plat_open_read(dir, false, &fd), err_not_regular);
    EXPECT_EQ(plat_open_read("NUL", false, &fd), err_not_regular);
    EXPECT_EQ(plat_open_read(dir + "/MISSING.DAT", false, &fd), ENOENT);
    int64_t size = 0;
    EXPECT_EQ(plat_open_append(dir, &fd, &size), err_not_regular);
    EXPECT_EQ(plat_open_append("NUL", &fd, &size), err_not_regular);
}

TEST_F(WindowsPlatform, ReplaceSwapsFilesOnceNoHandleIsOpen) {
    std::string old_path = put("USER.LST", "old");
    std::string new_path = put("USER.L$T", "new");
    std::string backup = dir + "/USER.B$K";
    EXPECT_TRUE(plat_open_file_blocks_replace());
    held_dir held;
    ASSERT_EQ(plat_hold_dir(dir, &held), 0);
    int fd = -1;
    ASSERT_EQ(plat_open_read(old_path, true, &fd), 0);
    EXPECT_EQ(plat_link_in(held, "USER.LST", "USER.B$K"), 0);  // a link is made with the file open
    file_identity id;
    ASSERT_EQ(plat_identity(fd, &id), 0);
    EXPECT_EQ(id.links, 2u);
    plat_close(fd);
    EXPECT_EQ(plat_replace_in(held, "USER.L$T", "USER.LST"), 0);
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
        int fd = -1;
        EXPECT_EQ(plat_create_in(held, "USER.L$T", &fd), 0);  // the files in it still come and go
        plat_close(fd);
        EXPECT_EQ(plat_replace_in(held, "USER.L$T", "USER.LST"), 0);
    }
    plat_release_dir(&held);
}

TEST_F(WindowsPlatform, AProgramHoldingTheFileIsSeen) {
    std::string path = put("USER.LST", std::string(2089, 'x'));
    int fd = -1;
    ASSERT_EQ(plat_open_read(path, true, &fd), 0);
    writer_info who;
    EXPECT_EQ(plat_find_writer(fd, &who), writer_none) << "our own handle is no holder";
    // A node that has the file open as DOS programs do: no sharing of deletion.
    HANDLE node = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(node, INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat_find_writer(fd, &who), writer_found);
    EXPECT_EQ(who.pid, 0);
    EXPECT_FALSE(who.command.empty());
    CloseHandle(node);
    EXPECT_EQ(plat_find_writer(fd, &who), writer_none);
    plat_close(fd);
}

TEST_F(WindowsPlatform, IdentityTellsAWriteAndAnotherFile) {
    std::string path = put("USER.LST", "abc");
    int fd = -1;
    ASSERT_EQ(plat_open_read(path, true, &fd), 0);
    file_identity opened, named, later;
    ASSERT_EQ(plat_identity(fd, &opened), 0);
    ASSERT_EQ(plat_path_identity(path, &named), 0);
    EXPECT_TRUE(unchanged(opened, named));
    HANDLE w = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    WriteFile(w, "abcd", 4, &wrote, nullptr);
    CloseHandle(w);
    ASSERT_EQ(plat_identity(fd, &later), 0);
    EXPECT_FALSE(unchanged(opened, later));
    EXPECT_TRUE(same_file(opened, later));
    plat_close(fd);
    std::string other = put("OTHER.LST", "abc");
    ASSERT_EQ(plat_path_identity(other, &named), 0);
    EXPECT_FALSE(same_file(opened, named));
}

TEST_F(WindowsPlatform, TheReadOnlyAttributeRefusesReplacing) {
    std::string path = put("USER.LST", "abc");
    int fd = -1;
    ASSERT_EQ(plat_open_read(path, true, &fd), 0);
    EXPECT_EQ(plat_check_writable(fd, path), 0);
    plat_close(fd);
    SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(plat_open_read(path, true, &fd), 0);
    EXPECT_EQ(plat_check_writable(fd, path), EACCES);
    plat_close(fd);
    SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsPlatform, OneRunAtATimeWithoutBlockingTheBbs) {
    std::string status = put("STATUS.DAT", std::string(100, 's'));
    int err = 0;
    held_dir held, second;
    EXPECT_EQ(plat_lock_run(dir, status, &held, &err), lock_taken);
    EXPECT_GE(held.fd, 0);
    EXPECT_EQ(plat_lock_run(dir, status, &second, &err), lock_busy);
    plat_release_dir(&held);
    // The BBS still reads and writes the file, end to end.
    HANDLE bbs = CreateFileW(wide(status).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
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

TEST(WindowsNames, ParentsStopAtTheRoot) {
    struct {
        const char* dir;
        const char* parent;  // nullptr: it is a root
    } cases[] = {
        {"Z:/home/sysop/bbs", "Z:/home/sysop"}, {"Z:/home", "Z:/"}, {"Z:/", nullptr}, {"Z:", nullptr},
        {"Z:/home/", "Z:/"}, {"//server/share/bbs", "//server/share"}, {"//server/share", nullptr},
    };
    for (const auto& c : cases) {
        std::string d = c.dir;
        EXPECT_EQ(plat_parent_dir(&d), c.parent != nullptr) << c.dir;
        if (c.parent) {
            EXPECT_EQ(d, c.parent) << c.dir;
        }
    }
    EXPECT_EQ(plat_drive_fallback('C'), "C:/");
}

TEST(WindowsNames, NamesFromTheBbsAreCodePage437) {
    EXPECT_EQ(plat_host_name("USER.LST"), "USER.LST");
    EXPECT_EQ(plat_host_name("M\x81LLER.LST"), "M\xC3\xBCLLER.LST");  // u with diaeresis
    EXPECT_EQ(plat_host_name("\xE1"), "\xC3\x9F");                    // sharp s
}

TEST_F(WindowsPlatform, DriveNamesFindTheEmulatorsDrive) {
    // The emulator's drive C is a folder above the BBS's main directory.
    ASSERT_TRUE(CreateDirectoryW(wide(dir + "/BBS").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(wide(dir + "/BBS/DATA").c_str(), nullptr));
    put("BBS/DATA/USER.LST", "u");
    wchar_t was[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, was);
    ASSERT_TRUE(SetCurrentDirectoryW(wide(dir + "/BBS").c_str()));
    SetEnvironmentVariableW(L"ROSTRIM_DRIVE_C", nullptr);
    std::string found = dos_host_path("C:\\BBS\\DATA\\USER.LST");
    EXPECT_EQ(get(found), "u") << found;
    // Names are found whatever their case; Windows itself does not mind it.
    EXPECT_EQ(get(dos_host_path("\\bbs\\data\\user.lst")), "u");
    // The variable comes first, with either separator.
    std::string elsewhere = dir + "\\ELSEWHERE";
    for (char& c : elsewhere)
        if (c == '/') c = '\\';
    SetEnvironmentVariableW(L"ROSTRIM_DRIVE_C", wide(elsewhere).c_str());
    EXPECT_EQ(dos_host_path("C:\\BBS\\DATA\\USER.LST"), elsewhere + "/BBS/DATA/USER.LST");
    SetEnvironmentVariableW(L"ROSTRIM_DRIVE_C", nullptr);
    // A drive that nothing above holds is the host's own.
    EXPECT_EQ(dos_host_path("Q:\\NOWHERE\\USER.LST"), "Q:/NOWHERE/USER.LST");
    SetCurrentDirectoryW(was);
}

}  // namespace
