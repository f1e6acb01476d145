// Linux: the identity a run works in. Root's nightly run in a tree that the
// board's own account may write takes that account's file-system identity
// (setfsuid, setfsgid) and its login groups, as su does: the kernel then
// drops root's powers over files (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH,
// CAP_CHOWN, CAP_FOWNER) for every open, create, rename and removal, so that
// no link, second name or data path of that account can lead root's run to
// a file the account could not reach itself. Only the file-system identity
// changes: the process stays root's, able to take root's identity back for
// the two things only root may do, and to see every program in /proc.
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <vector>

#include "platform/linux_detail.h"
#include "platform/platform.h"

using namespace linux_detail;

namespace {

struct acting_state {
    bool acting = false;  // a root run working as the main directory's owner
    uid_t uid = 0;
    gid_t gid = 0;
    // STATUS.DAT's owner where its data path is held to that owner's folders.
    bool judge_data_path = false;
    uid_t data_path_owner = 0;
};

acting_state act;

// setfsuid gives the previous value whether it changed anything or not: the
// value is read back with an id no account has.
bool fsuid_is(uid_t uid) {
    return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid;
}
bool fsgid_is(gid_t gid) {
    return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
}

std::string account_name(uid_t uid) {
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return pw.pw_name;
    return std::to_string(uid);
}

// The account's login groups, as the account database gives them; a uid it
// has no name for gets the main directory's group and no other.
int login_groups(uid_t uid, gid_t dir_gid, gid_t* gid, std::vector<gid_t>* groups) {
    std::vector<char> buf(16384);
    struct passwd pw, *found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) {
        *gid = dir_gid;
        groups->clear();
        return 0;
    }
    *gid = pw.pw_gid;
    int count = 64;
    groups->resize(static_cast<size_t>(count));
    while (getgrouplist(pw.pw_name, pw.pw_gid, groups->data(), &count) < 0) {
        if (static_cast<size_t>(count) <= groups->size()) return EINVAL;
        groups->resize(static_cast<size_t>(count));
    }
    groups->resize(static_cast<size_t>(count));
    return 0;
}

}  // namespace

uid_t linux_detail::fs_uid() {
    return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
}

uid_t linux_detail::acting_uid() {
    return act.acting ? act.uid : geteuid();
}

bool linux_detail::data_path_judged(uid_t* owner) {
    *owner = act.data_path_owner;
    return act.judge_data_path;
}

int linux_detail::root_back() {
    if (!act.acting) return 0;
    setfsuid(0);
    return fsuid_is(0) ? 0 : EPERM;
}

int linux_detail::root_drop() {
    if (!act.acting) return 0;
    setfsuid(act.uid);
    return fsuid_is(act.uid) ? 0 : EPERM;
}

act_outcome plat_act_as_main_owner(std::string* account, int* err) {
    *err = 0;
    struct stat st;
    // A main directory that cannot be looked at gives STATUS.DAT's open its reason.
    if (getuid() != 0 || stat(".", &st) != 0 || st.st_uid == 0) return act_self;
    *account = account_name(st.st_uid);
    gid_t gid = 0;
    std::vector<gid_t> groups;
    if ((*err = login_groups(st.st_uid, st.st_gid, &gid, &groups))) return act_failed;
    if (setgroups(groups.size(), groups.data()) != 0) {
        *err = fail_errno();
        return act_failed;
    }
    setfsgid(gid);
    setfsuid(st.st_uid);
    if (!fsgid_is(gid) || !fsuid_is(st.st_uid)) {
        *err = EPERM;
        return act_failed;
    }
    act.acting = true;
    act.uid = st.st_uid;
    act.gid = gid;
    return act_as_owner;
}

int plat_judge_status_file(plat_file* f, std::string* owner) {
    struct stat st, main_dir;
    if (fstat(f->fd, &st) != 0) return fail_errno();
    uid_t me = acting_uid();
    if (st.st_nlink > 1 && (stat(".", &main_dir) != 0 || main_dir.st_uid != st.st_uid))
        return err_other_names;
    if (st.st_uid == 0 || st.st_uid == me) return 0;
    if (getuid() == 0) {
        *owner = account_name(st.st_uid);
        return EPERM;
    }
    act.judge_data_path = true;
    act.data_path_owner = st.st_uid;
    return 0;
}

bool plat_can_keep_owner(plat_file* f, std::string* owner) {
    if (geteuid() == 0) return true;  // root, or root's stand-in with root's identity at hand
    struct stat st;
    if (fstat(f->fd, &st) != 0) return true;  // the new file's own checks say why
    *owner = account_name(st.st_uid);
    if (st.st_uid != geteuid()) return false;
    if (st.st_gid == getegid()) return true;
    int n = getgroups(0, nullptr);
    std::vector<gid_t> mine(n > 0 ? static_cast<size_t>(n) : 0);
    n = getgroups(n, mine.data());
    for (int i = 0; i < n; i++)
        if (mine[static_cast<size_t>(i)] == st.st_gid) return true;
    return false;
}

bool plat_running_account(std::string* name, int* uid) {
    uid_t me = acting_uid();
    *uid = static_cast<int>(me);
    *name = account_name(me);
    return true;
}

bool plat_other_owner(const std::string& path, std::string* owner) {
    // A root run is kept out by the account it works as, on purpose.
    if (geteuid() == 0) return false;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || st.st_uid == acting_uid()) return false;
    *owner = account_name(st.st_uid);
    return true;
}

bool plat_owners_by_mount(plat_file* f) {
    // Their kernels' and FUSE's own numbers: a FUSE mount is most often
    // ntfs-3g's or exFAT's, which take uid= and gid= as the kernel's do.
    constexpr long msdos = 0x4d44, exfat = 0x2011BAB0, ntfs = 0x5346544e, ntfs3 = 0x7366746e,
                   fuse = 0x65735546;
    struct statfs fs;
    if (fstatfs(f->fd, &fs) != 0) return false;
    long type = static_cast<long>(fs.f_type);
    return type == msdos || type == exfat || type == ntfs || type == ntfs3 || type == fuse;
}
