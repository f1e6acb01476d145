// Windows: the new file given the old one's attributes and access entries.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_detail.h"

using namespace win_detail;

namespace {

// Hidden and system, which the BBS's own tools and the sysop may have set
// to keep USER.LST out of sight and out of reach, go to the new file. The
// archive bit is set whatever the old file had: the new one is changed
// content, which a backup that goes by the bit must not pass over.
// Read-only never gets this far: such a user file is refused before the pass.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

int copy_attributes(HANDLE from, HANDLE to) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(from, &info)) return last_error();
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(to, FileBasicInfo, &basic, sizeof basic)) return last_error();
    DWORD attrs = (basic.FileAttributes & ~kept_attributes & ~FILE_ATTRIBUTE_NORMAL) |
                  (info.dwFileAttributes & kept_attributes) | FILE_ATTRIBUTE_ARCHIVE;
    if (attrs == basic.FileAttributes) return 0;
    // Times of 0 are left as they are.
    std::memset(&basic, 0, sizeof basic);
    basic.FileAttributes = attrs;
    return SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic) ? 0 : last_error();
}

}  // namespace

bool win_detail::dacl_copied_whole(PACL dacl, SECURITY_DESCRIPTOR_CONTROL control) {
    if (control & SE_DACL_PROTECTED) return true;
    ACL_SIZE_INFORMATION size;
    std::memset(&size, 0, sizeof size);
    if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) return false;
    for (DWORD i = 0; i < size.AceCount; i++) {
        void* ace = nullptr;
        if (GetAce(dacl, i, &ace) && (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE))
            return false;
    }
    return true;
}

int plat_copy_access(plat_file* from, plat_file* to) {
    if (int err = copy_attributes(from->h, to->h)) return err;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(from->h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                        nullptr, &sd) != ERROR_SUCCESS)
        return 0;  // nothing to be read: the new file keeps what it inherits
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    DWORD result = ERROR_SUCCESS;
    if (dacl && dacl_copied_whole(dacl, control)) {
        result = SetSecurityInfo(to->h, SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, dacl, nullptr);
    } else if (dacl) {
        // Only the entries set on the file itself; the inherited ones come
        // to the new file from the directory as they came to the old.
        ACL_SIZE_INFORMATION size;
        std::memset(&size, 0, sizeof size);
        GetAclInformation(dacl, &size, sizeof size, AclSizeInformation);
        std::vector<unsigned char> buf(size.AclBytesInUse + sizeof(ACL));
        PACL own = reinterpret_cast<PACL>(buf.data());
        InitializeAcl(own, static_cast<DWORD>(buf.size()), ACL_REVISION);
        bool any = false;
        for (DWORD i = 0; i < size.AceCount; i++) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace)) continue;
            ACE_HEADER* head = static_cast<ACE_HEADER*>(ace);
            if (head->AceFlags & INHERITED_ACE) continue;
            if (AddAce(own, ACL_REVISION, MAXDWORD, ace, head->AceSize)) any = true;
        }
        if (any)
            result =
                SetSecurityInfo(to->h, SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, own, nullptr);
    }
    LocalFree(sd);
    return result == ERROR_SUCCESS ? 0 : win_errno(result, false);
}

std::string win_detail::account_name(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD name_len = 256, domain_len = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &name_len, domain, &domain_len, &use)) {
        wchar_t here[MAX_COMPUTERNAME_LENGTH + 1];
        DWORD here_len = MAX_COMPUTERNAME_LENGTH + 1;
        bool local = domain_len == 0 || use == SidTypeWellKnownGroup || use == SidTypeAlias ||
                     (GetComputerNameW(here, &here_len) && _wcsicmp(here, domain) == 0);
        return local ? narrow(name, name_len)
                     : narrow(domain, domain_len) + "\\" + narrow(name, name_len);
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "an account without a name";
    std::string out = narrow(text, std::wcslen(text));
    LocalFree(text);
    return out;
}

bool win_detail::owners_differ(PSID old, PSID made, std::string* old_owner,
                               std::string* new_owner) {
    if (!old || !made || EqualSid(old, made)) return false;
    *old_owner = account_name(old);
    *new_owner = account_name(made);
    return true;
}

namespace {

PSECURITY_DESCRIPTOR owner_of(HANDLE h, PSID* owner) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    *owner = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                        nullptr, &sd) != ERROR_SUCCESS)
        return nullptr;
    return sd;
}

}  // namespace

// Windows gives a file made the owner of the account that makes it; giving
// it another takes the privilege to restore files. What cannot be read is
// not told.
bool plat_owner_changed(plat_file* old_file, plat_file* new_file, std::string* old_owner,
                        std::string* new_owner) {
    PSID a = nullptr, b = nullptr;
    PSECURITY_DESCRIPTOR sa = owner_of(old_file->h, &a), sb = owner_of(new_file->h, &b);
    bool differ = sa && sb && owners_differ(a, b, old_owner, new_owner);
    LocalFree(sa);
    LocalFree(sb);
    return differ;
}

bool plat_owner_keeps_access(plat_file*, plat_file*, int* owner) {
    *owner = 0;
    return true;  // no owner bits: the entries above carry over whole
}

// The DOS read-only attribute.
bool plat_read_only(const std::string& path) {
    DWORD attributes = GetFileAttributesW(wpath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Windows has no chmod; its own ATTRIB is DOS's.
const char* plat_read_only_clearing() {
    return "ATTRIB -R, in Windows or in DOS";
}
