// The Windows side of the platform, run under wine: what the new file is given of the old one.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/plat_test.h"
#include "platform/platform.h"
#include "platform/win_test.h"
#include "platform/windows_detail.h"

namespace {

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

}  // namespace
