// The walk of a path's links as root meets it in a tree that another
// account can write: which links are followed, to where, and what is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "testing/test.h"

namespace {

constexpr uid_t other = 4321;  // an account that owns nothing but what it is given here

class LinkWalk : public testing::Test {
   protected:
    std::string dir;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to another account";
        dir = make_scratch_dir("rostrim-walk-");
        file("root_only", 0);
        file("theirs", other);
        mkdir_of("theirdir", other);
        file("theirdir/f", 0);
        mkdir_of("rootdir", 0);
        file("rootdir/f", 0);
    }
    void TearDown() override {
        if (!dir.empty()) remove_scratch_dir(dir);
    }

    std::string at(const std::string& name) const { return dir + "/" + name; }
    void file(const std::string& name, uid_t owner) {
        std::ofstream(at(name)) << name;
        ASSERT_EQ(chown(at(name).c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(at(name).c_str(), 0600), 0);
    }
    void mkdir_of(const std::string& name, uid_t owner) {
        ASSERT_EQ(mkdir(at(name).c_str(), 0700), 0);
        ASSERT_EQ(chown(at(name).c_str(), owner, owner), 0);
    }
    void link(const std::string& name, const std::string& target, uid_t owner) {
        ASSERT_EQ(symlink(target.c_str(), at(name).c_str()), 0);
        ASSERT_EQ(lchown(at(name).c_str(), owner, owner), 0);
    }
    // What a read of the path gives: the file's own text, or the error.
    std::string read_of(const std::string& path, bool no_links = false) {
        plat_file* f = nullptr;
        int err = plat_open_read(path, no_links, &f);
        if (err) return "error " + std::string(error_text(err));
        char buf[64];
        int64_t n = plat_read(f, buf, sizeof buf);
        plat_close(f);
        return n < 0 ? "read failed" : std::string(buf, static_cast<size_t>(n));
    }
};

TEST_F(LinkWalk, ALinkOfAnotherAccountLeadsOnlyToThatAccountsOwn) {
    link("own_abs", at("root_only"), 0);
    link("own_rel", "root_only", 0);
    link("their_to_root", at("root_only"), other);
    link("their_to_theirs", "theirs", other);
    link("their_dotdot", "theirdir/../theirs", other);
    link("their_dir", "theirdir", other);
    link("their_to_rootdir", at("rootdir"), other);
    link("their_into_rootdir", at("rootdir/missing"), other);
    link("their_past_a_file", at("root_only/x"), other);
    link("their_via_own", "own_abs", other);
    link("own_via_their", "their_to_root", 0);
    link("slash", "/", 0);
    link("their_slash", "/", other);
    const std::string denied = "error Permission denied";
    struct {
        std::string path, gives;
    } cases[] = {
        {at("own_abs"), "root_only"},
        {at("own_rel"), "root_only"},
        {at("their_to_root"), denied},
        {at("their_to_theirs"), "theirs"},
        {at("their_dotdot"), "theirs"},
        // A directory of theirs: what lies in it is reached as any file is.
        {at("their_dir/f"), "theirdir/f"},
        {at("their_dir/missing"), "error No such file or directory"},
        // Someone else's: nothing of it is told, not even what is missing.
        {at("their_to_rootdir/f"), denied},
        {at("their_into_rootdir"), denied},
        {at("their_past_a_file"), denied},
        // Every link of a chain is judged, whoever made the first.
        {at("their_via_own"), denied},
        {at("own_via_their"), denied},
        {at("slash") + dir + "/root_only", "root_only"},
        {at("their_slash") + dir + "/root_only", denied},
    };
    for (const auto& c : cases) EXPECT_EQ(read_of(c.path), c.gives) << c.path;
    EXPECT_EQ(read_of(at("own_abs"), true), "error Is a symbolic link");
    EXPECT_EQ(read_of(at("their_dir/f"), true), "theirdir/f");
}

TEST_F(LinkWalk, ANameToBeMadeIsMadeOnlyAtTheEndOfTrustedLinks) {
    link("their_nowhere", at("made_for_them"), other);
    link("own_nowhere", at("made_for_us"), 0);
    link("their_dir", "theirdir", other);
    struct {
        std::string path, made;
        int err;
    } cases[] = {
        {at("their_nowhere"), "made_for_them", EACCES},
        {at("own_nowhere"), "made_for_us", 0},
        {at("their_dir/new"), "theirdir/new", 0},  // their own directory, named by them
    };
    for (const auto& c : cases) {
        plat_file* f = nullptr;
        int64_t size = -1;
        EXPECT_EQ(plat_open_append(c.path, "", &f, &size), c.err) << c.path;
        plat_close(f);
        EXPECT_EQ(access(at(c.made).c_str(), F_OK) == 0, c.err == 0) << c.made;
    }
}

// The owner of USER.LST may set its times past 2262, where a count of
// nanoseconds no longer fits 64 bits: nothing overflows on the way (the
// sanitized build would say so), and a nanosecond still tells them apart.
TEST_F(LinkWalk, FileTimesPastTheYear2262StayApart) {
    plat_file* f = nullptr;
    ASSERT_EQ(plat_open_read(at("root_only"), false, &f), 0);
    int fd = open(at("root_only").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    constexpr time_t year_2400 = 13569465600;
    file_identity seen[2];
    for (long ns = 0; ns < 2; ns++) {
        const struct timespec t[2] = {{year_2400, ns}, {year_2400, ns}};
        ASSERT_EQ(futimens(fd, t), 0);
        ASSERT_EQ(plat_identity(f, &seen[ns]), 0);
    }
    close(fd);
    plat_close(f);
    if (seen[0].mtime_s != year_2400) GTEST_SKIP() << "this file system keeps no such time";
    seen[1].ctime_s = seen[0].ctime_s;    // the change time moved too; only the
    seen[1].ctime_ns = seen[0].ctime_ns;  // modification time is compared here
    EXPECT_FALSE(unchanged(seen[0], seen[1]));
}

TEST_F(LinkWalk, FortyLinksAreFollowedAndNoMore) {
    link("l0", at("root_only"), 0);
    for (int i = 1; i <= 40; i++) link("l" + std::to_string(i), "l" + std::to_string(i - 1), 0);
    EXPECT_EQ(read_of(at("l39")), "root_only");
    EXPECT_EQ(read_of(at("l40")), "error Too many levels of symbolic links");
    link("loop_a", "loop_b", 0);
    link("loop_b", at("loop_a"), 0);
    EXPECT_EQ(read_of(at("loop_a")), "error Too many levels of symbolic links");
    plat_file* f = nullptr;
    int64_t size = 0;
    EXPECT_EQ(plat_open_append(at("loop_a"), "", &f, &size), ELOOP);
}

}  // namespace
