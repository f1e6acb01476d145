// Windows: whose run it is, which Windows has no identity to take for.
#include <windows.h>

#include <aclapi.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_detail.h"

using namespace win_detail;

// --- Whose run it is
//
// Windows has no file-system identity to take for a run: the folder's
// access entries decide, and an administrator passes most of them. An
// administrator's or SYSTEM's run in a folder of another account is told so.

namespace {

// The run's own account, where it is an administrator's (elevated) or SYSTEM.
bool powerful_run(std::vector<unsigned char>* user) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD need = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &need);
    user->resize(need);
    bool got = need && GetTokenInformation(token, TokenUser, user->data(), need, &need);
    CloseHandle(token);
    if (!got) return false;
    PSID me = reinterpret_cast<TOKEN_USER*>(user->data())->User.Sid;
    if (IsWellKnownSid(me, WinLocalSystemSid)) return true;
    unsigned char admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admins;
    BOOL member = FALSE;
    return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size) &&
           CheckTokenMembership(nullptr, admins, &member) && member;
}

}  // namespace

act_outcome plat_act_as_main_owner(std::string* account, int* err) {
    *err = 0;
    std::vector<unsigned char> user;
    if (!powerful_run(&user)) return act_self;
    PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring here = wpath("");
    if (GetNamedSecurityInfoW(here.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return act_self;
    act_outcome out = act_self;
    if (owner && !EqualSid(owner, me) && !IsWellKnownSid(owner, WinBuiltinAdministratorsSid) &&
        !IsWellKnownSid(owner, WinLocalSystemSid)) {
        wchar_t name[256], domain[256];
        DWORD name_len = 256, domain_len = 256;
        SID_NAME_USE use;
        if (LookupAccountSidW(nullptr, owner, name, &name_len, domain, &domain_len, &use)) {
            *account = narrow(name, name_len);
            out = act_admin_elsewhere;
        }
    }
    LocalFree(sd);
    return out;
}

int plat_judge_status_file(plat_file*, std::string*) {
    return 0;
}

bool plat_can_keep_owner(plat_file*, std::string*) {
    return true;
}

// Accounts have no numbers here.
bool plat_running_account(std::string*, int*) {
    return false;
}

bool plat_other_owner(const std::string&, std::string*) {
    return false;
}

// NTFS and FAT alike: the access entries decide, not an owner the mount gave.
bool plat_owners_by_mount(plat_file*) {
    return false;
}
