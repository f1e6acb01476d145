// The Windows side of the platform, run under wine: what a port most easily
// gets wrong (text mode, replacing an open file, drives in paths, sharing).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsdata/dos_name.h"
#include "platform/plat_test.h"
#include "platform/platform.h"
#include "platform/windows_detail.h"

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
        if (dir.size() > 3 && dir[1] == ':') remove_tree(L"\\\\?\\" + wide_long(dir));
    }
    // By full names in the long form only: the command interpreter's rmdir
    // cuts a long name short and goes on with what is left of it, relative
    // to the current directory.
    static void remove_tree(const std::wstring& full) {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((full + L"\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                std::wstring path = full + L"\\" + name;
                DWORD attrs = found.dwFileAttributes;
                if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
                    remove_tree(path);
                } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveDirectoryW(path.c_str());
                } else {
                    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(h, &found));
            FindClose(h);
        }
        RemoveDirectoryW(full.c_str());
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
    // A path of any length, with Windows' separators.
    static std::wstring wide_long(const std::string& s) {
        std::wstring w(s.size(), L'\0');
        w.resize(static_cast<size_t>(MultiByteToWideChar(
            CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], static_cast<int>(w.size()))));
        for (wchar_t& c : w)
            if (c == L'/') c = L'\\';
        return w;
    }
    std::string put(const std::string& name, const std::string& bytes) {
        std::string path = dir + "/" + name;
        plat_file* f = nullptr;
        EXPECT_EQ(plat_create_new(path, &f), 0);
        size_t done = 0;
        EXPECT_EQ(plat_write_all(f, bytes.data(), bytes.size(), &done), 0);
        EXPECT_EQ(plat_close(f), 0);
        return path;
    }
    static std::string get(const std::string& path) {
        plat_file* f = nullptr;
        if (plat_open_read(path, false, &f) != 0) return "<unreadable>";
        std::string out;
        char buf[4096];
        for (int64_t n; (n = plat_read(f, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        plat_close(f);
        return out;
    }
    std::string dir;
};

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

// Wine gives every file the one account's owner: two owners are made up.
TEST_F(WindowsPlatform, AnotherOwnerOfTheNewFileIsNamedWithTheOld) {
    unsigned char system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof system;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size));
    size = sizeof admins;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
    std::string old_owner, new_owner;
    EXPECT_FALSE(win_detail::owners_differ(system, system, &old_owner, &new_owner));
    EXPECT_TRUE(old_owner.empty() && new_owner.empty());
    ASSERT_TRUE(win_detail::owners_differ(system, admins, &old_owner, &new_owner));
    EXPECT_EQ(old_owner, "SYSTEM");
    EXPECT_EQ(new_owner, "Administrators");
    // An account the system has no name for is named by its number.
    unsigned char unknown[SECURITY_MAX_SID_SIZE];
    PSID sid = unknown;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    ASSERT_TRUE(InitializeSid(sid, &nt, 5));
    DWORD parts[] = {21, 1111111111, 2222222222u, 333333333, 4321};
    for (BYTE i = 0; i < 5; i++) *GetSidSubAuthority(sid, i) = parts[i];
    EXPECT_EQ(win_detail::account_name(sid), "S-1-5-21-1111111111-2222222222-333333333-4321");

    // Files the run makes are its own, as the old one is here.
    std::string a = put("OLD.DAT", "a"), b = put("NEW.DAT", "b");
    plat_file *fa = nullptr, *fb = nullptr;
    ASSERT_EQ(plat_open_read(a, false, &fa), 0);
    ASSERT_EQ(plat_open_read(b, false, &fb), 0);
    EXPECT_FALSE(plat_owner_changed(fa, fb, &old_owner, &new_owner));
    plat_close(fa);
    plat_close(fb);
}

// Wine has no EFS, no NTFS compression and no inheritance: the decisions
// of what the new file is made with.
TEST(WindowsProtection, TheNewFileIsEncryptedCompressedAndGuardedAsTheOld) {
    const DWORD plain = FILE_ATTRIBUTE_ARCHIVE, enc = FILE_ATTRIBUTE_ENCRYPTED,
                comp = FILE_ATTRIBUTE_COMPRESSED;
    EXPECT_EQ(win_detail::created_attributes(plain), DWORD(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(win_detail::created_attributes(plain | enc | FILE_ATTRIBUTE_HIDDEN), enc);
    EXPECT_EQ(win_detail::created_attributes(comp), DWORD(FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(win_detail::compress_made(comp, plain));
    EXPECT_FALSE(win_detail::compress_made(comp, comp));  // a compressed folder's file already is
    EXPECT_FALSE(win_detail::compress_made(plain, plain));
    EXPECT_FALSE(win_detail::compress_made(comp, enc));  // the two cannot be had together

    unsigned char everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
    auto acl = [&](std::vector<BYTE> flags) {
        std::vector<unsigned char> buf(1024);
        PACL a = reinterpret_cast<PACL>(buf.data());
        InitializeAcl(a, static_cast<DWORD>(buf.size()), ACL_REVISION);
        for (BYTE f : flags) AddAccessAllowedAceEx(a, ACL_REVISION, f, FILE_GENERIC_READ, everyone);
        return buf;
    };
    std::vector<unsigned char> own = acl({0, 0}), mixed = acl({0, INHERITED_ACE}), none = acl({});
    PACL own_acl = reinterpret_cast<PACL>(own.data()),
         mixed_acl = reinterpret_cast<PACL>(mixed.data());
    EXPECT_TRUE(win_detail::dacl_copied_whole(own_acl, 0));
    EXPECT_FALSE(win_detail::dacl_copied_whole(mixed_acl, 0));
    EXPECT_TRUE(win_detail::dacl_copied_whole(mixed_acl, SE_DACL_PROTECTED));
    // No entry at all lets no one in: the folder's must not open it.
    EXPECT_TRUE(win_detail::dacl_copied_whole(reinterpret_cast<PACL>(none.data()), 0));
}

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
    EXPECT_EQ(plat_path_identity(user, &id), 0);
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
        EXPECT_NE(plat_path_identity(path, &id), 0);
        plat_file* f = nullptr;
        EXPECT_EQ(plat_open_read(dir + "/" + bad + "/USER.LST", true, &f), ENOENT);
    }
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

TEST_F(WindowsPlatform, TheNewFileKeepsHiddenAndSystemAndIsArchived) {
    const DWORD h = FILE_ATTRIBUTE_HIDDEN, s = FILE_ATTRIBUTE_SYSTEM, a = FILE_ATTRIBUTE_ARCHIVE;
    const DWORD shown = h | s | a | FILE_ATTRIBUTE_READONLY;
    struct {
        DWORD old_attrs, new_attrs;
    } cases[] = {
        {h | s | a, h | s | a},
        {h, h | a},  // backed up since it last changed: the new content is not
        {s | a, s | a},
        {FILE_ATTRIBUTE_NORMAL, a},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old_attrs);
        std::string old_path = put("USER.LST", "old");
        ASSERT_TRUE(SetFileAttributesW(wide(old_path).c_str(), c.old_attrs));
        plat_file *in = nullptr, *out = nullptr;
        ASSERT_EQ(plat_open_read(old_path, true, &in), 0);
        ASSERT_EQ(plat_create_new(dir + "/USER.L$T", &out), 0);
        EXPECT_EQ(plat_copy_access(in, out), 0);
        size_t done = 0;
        EXPECT_EQ(plat_write_all(out, "new", 3, &done), 0);
        plat_close(out);
        plat_close(in);
        EXPECT_EQ(GetFileAttributesW(wide(dir + "/USER.L$T").c_str()) & shown, c.new_attrs);
        SetFileAttributesW(wide(old_path).c_str(), FILE_ATTRIBUTE_NORMAL);
        SetFileAttributesW(wide(dir + "/USER.L$T").c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(wide(old_path).c_str());
    }
}

TEST_F(WindowsPlatform, IdentityTellsAWriteAndAnotherFile) {
    std::string path = put("USER.LST", "abc");
    plat_file* f = nullptr;
    ASSERT_EQ(plat_open_read(path, true, &f), 0);
    file_identity opened, named, later;
    ASSERT_EQ(plat_identity(f, &opened), 0);
    ASSERT_EQ(plat_path_identity(path, &named), 0);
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
    ASSERT_EQ(plat_path_identity(other, &named), 0);
    EXPECT_FALSE(same_file(opened, named));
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

TEST(WindowsText, RedirectedOutputFollowsTheConsolesCodePage) {
    struct {
        unsigned code_page;
        const char* utf8;
        bool after_cr;
        std::string out;
    } cases[] = {
        {437, "Progress: \xE2\x96\x88\xE2\x96\x88\n", false, "Progress: \xDB\xDB\r\n"},
        {437, "\r\nM\xC3\xBCller\n", false, "\r\nM\x81ller\r\n"},
        {437, "\n", true, "\n"},                // the CR came with the write before
        {437, "\xE2\x82\xAC 5", false, "? 5"},  // no euro sign in 437
        {1252, "\xE2\x82\xAC \xE2\x96\x88\n", false, "\x80 ?\r\n"},
        {65001, "\xE2\x96\x88\n", false, "\xE2\x96\x88\r\n"},  // after chcp 65001
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        bool after_cr = c.after_cr;
        EXPECT_EQ(win_detail::windows_text(c.utf8, c.code_page, &after_cr), c.out);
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
