// The Windows side of the platform, run under wine: names, long paths and drives.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsdata/dos_name.h"
#include "platform/plat_test.h"
#include "platform/platform.h"
#include "platform/win_test.h"
#include "platform/windows_detail.h"

namespace {

TEST_F(WindowsPlatform, PathsPastMaxPathWork) {
    // Wine takes such paths in any form; Windows only in the long one.
    std::string deep = dir;
    while (deep.size() < 300) {
        deep += "/" + std::string(60, 'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + wide_long(deep)).c_str(), nullptr)) << deep;
    }
    std::string user = put(deep.substr(dir.size() + 1) + "/USER.LST", "old");
    std::string fresh = put(deep.substr(dir.size() + 1) + "/USER.L$T", "new");
    EXPECT_TRUE(plat_exists(user));
    EXPECT_TRUE(plat_is_dir(deep));
    std::vector<std::string> names;
    ASSERT_TRUE(plat_list_dir(deep, &names));
    EXPECT_EQ(names.size(), 2u);
    file_identity id;
    EXPECT_EQ(win_path_identity(user, &id), 0);
    held_dir held;
    ASSERT_EQ(plat_hold_dir(deep, &held), 0);
    EXPECT_TRUE(plat_dir_still_named(held));
    EXPECT_EQ(plat_name_identity(held, "USER.LST", &id), 0);
    EXPECT_EQ(plat_link_in(held, "USER.LST", "USER.B$K"), 0);
    EXPECT_EQ(plat_replace_in(held, "USER.L$T", "USER.LST"), 0);
    EXPECT_EQ(get(user), "new");
    EXPECT_EQ(get(deep + "/USER.B$K"), "old");
    EXPECT_EQ(plat_remove_in(held, "USER.B$K"), 0);
    EXPECT_FALSE(plat_exists(deep + "/USER.B$K"));
    EXPECT_EQ(plat_remove(user), 0);
    EXPECT_FALSE(plat_exists(fresh));
    plat_release_dir(&held);
}

TEST_F(WindowsPlatform, NamesWindowsCannotHoldAreNotThere) {
    for (const char* bad : {"DA?A", "DA*A", "DA|A",
                            "DA\x01"
                            "A"}) {
        std::string path = dir + "/" + bad + "/USER.B$C";
        SCOPED_TRACE(bad);
        EXPECT_EQ(plat_remove(path), 0) << "nothing to remove";
        EXPECT_FALSE(plat_exists(path));
        file_identity id;
        EXPECT_NE(win_path_identity(path, &id), 0);
        plat_file* f = nullptr;
        EXPECT_EQ(plat_open_read(dir + "/" + bad + "/USER.LST", true, &f), ENOENT);
    }
}

TEST(WindowsNames, LongPathsTakeTheLongForm) {
    const std::wstring dir = L"C:\\BBS\\" + std::wstring(250, L'D');
    const std::wstring share = L"\\\\server\\share\\" + std::wstring(250, L'D');
    struct {
        std::wstring full, form;
    } cases[] = {
        {L"C:\\BBS\\DATA\\USER.LST", L"C:\\BBS\\DATA\\USER.LST"},
        {L"\\\\server\\share\\USER.LST", L"\\\\server\\share\\USER.LST"},
        // 258 characters and the terminator fit; 259 and it do not.
        {std::wstring(L"C:\\") + std::wstring(255, L'x'),
         std::wstring(L"C:\\") + std::wstring(255, L'x')},
        {std::wstring(L"C:\\") + std::wstring(256, L'x'),
         std::wstring(L"\\\\?\\C:\\") + std::wstring(256, L'x')},
        {dir + L"\\USER.LST", L"\\\\?\\" + dir + L"\\USER.LST"},
        {share + L"\\USER.LST",
         L"\\\\?\\UNC\\server\\share\\" + std::wstring(250, L'D') + L"\\USER.LST"},
        {L"\\\\?\\" + dir + L"\\USER.LST", L"\\\\?\\" + dir + L"\\USER.LST"},
        {L"\\\\.\\" + dir, L"\\\\.\\" + dir},
    };
    for (const auto& c : cases) EXPECT_TRUE(win_long_form(c.full) == c.form) << c.full.size();
}

TEST(WindowsNames, ParentsStopAtTheRoot) {
    struct {
        const char* dir;
        const char* parent;  // nullptr: it is a root
    } cases[] = {
        {"Z:/home/sysop/bbs", "Z:/home/sysop"},
        {"Z:/home", "Z:/"},
        {"Z:/", nullptr},
        {"Z:", nullptr},
        {"Z:/home/", "Z:/"},
        {"//server/share/bbs", "//server/share"},
        {"//server/share", nullptr},
    };
    for (const auto& c : cases) {
        std::string d = c.dir;
        EXPECT_EQ(plat_parent_dir(&d), c.parent != nullptr) << c.dir;
        if (c.parent) {
            EXPECT_EQ(d, c.parent) << c.dir;
        }
    }
    EXPECT_TRUE(plat_has_drives());
}

TEST(WindowsNames, DriveVariablesNameTheirRoot) {
    // However the sysop writes a root, it is the root: "Y:" alone would be
    // Y's current directory to Windows, and every name made from it too.
    struct {
        const wchar_t* value;
        const char* folder;
    } cases[] = {
        {L"Y:", "Y:/"},
        {L"Y:/", "Y:/"},
        {L"Y:\\", "Y:/"},
        {L"y:\\", "y:/"},
        {L"\\\\?\\Y:\\", "Y:/"},
        {L"Y:\\BBS\\", "Y:/BBS"},
        {L"Y:/BBS//", "Y:/BBS"},
        {L"\\\\?\\Y:\\BBS", "Y:/BBS"},
        {L"\\\\server\\share", "//server/share"},
        {L"\\\\server\\share\\", "//server/share"},
        {L"\\\\?\\UNC\\server\\share\\BBS", "//server/share/BBS"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win_folder_name(c.value), c.folder);
        SetEnvironmentVariableW(L"ROSTRIM_DRIVE_Y", c.value);
        EXPECT_EQ(plat_env_path("ROSTRIM_DRIVE_Y"), c.folder);
    }
    SetEnvironmentVariableW(L"ROSTRIM_DRIVE_Y", nullptr);
    EXPECT_EQ(plat_env_path("ROSTRIM_DRIVE_Y"), "");
    // No name made in a drive's root is drive-relative.
    SetEnvironmentVariableW(L"ROSTRIM_DRIVE_C", L"Y:");
    std::string user = dos_host_path("C:\\USER.LST");
    SetEnvironmentVariableW(L"ROSTRIM_DRIVE_C", nullptr);
    EXPECT_EQ(user, "Y:/USER.LST");
    EXPECT_EQ(host_dir_of(user), "Y:/");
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
    EXPECT_EQ(dos_host_path("C:\\BBS\\DATA\\USER.LST"), dir + "/ELSEWHERE/BBS/DATA/USER.LST");
    SetEnvironmentVariableW(L"ROSTRIM_DRIVE_C", nullptr);
    // A drive that nothing above holds is never the host's own drive of
    // that letter: the name stays under the current directory, where it
    // is not.
    EXPECT_EQ(dos_host_path("Q:\\NOWHERE\\USER.LST"), "NOWHERE/USER.LST");
    // Without a drive, a slash is DOS's separator, not the current drive's root.
    EXPECT_EQ(get(dos_host_path("/BBS/DATA/USER.LST")), "u");
    // A short name is the folder's own name first.
    ASSERT_TRUE(CreateDirectoryW(wide(dir + "/BBS/DATA~1").c_str(), nullptr));
    put("BBS/DATA~1/USER.LST", "literal");
    EXPECT_EQ(get(dos_host_path("C:\\BBS\\DATA~1\\USER.LST")), "literal");
    EXPECT_EQ(dos_short_name_taken(), "");
    SetCurrentDirectoryW(was);
}

}  // namespace
