// The read lease as the swap relies on it: granted only while nobody holds
// the file open for writing, and broken, as the run can ask, by an open for
// writing that then waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "testing/test.h"

namespace {

class Lease : public testing::Test {
   protected:
    std::string dir, path;
    plat_file* f = nullptr;

    void SetUp() override {
        dir = make_scratch_dir("rostrim-lease-");
        path = dir + "/USER.LST";
        std::ofstream(path) << "records";
        ASSERT_EQ(plat_open_read(path, false, &f), 0);
        int err = 0;
        lease_outcome probe = plat_take_lease(f, &err);
        if (probe == lease_none) GTEST_SKIP() << "no leases on this file system";
        ASSERT_EQ(probe, lease_taken);
        plat_drop_lease(f);
    }
    void TearDown() override {
        plat_close(f);
        if (!dir.empty()) remove_scratch_dir(dir);
    }
};

TEST_F(Lease, RefusedWhileAWriterHoldsTheFile) {
    int writer = open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    int err = 0;
    EXPECT_EQ(plat_take_lease(f, &err), lease_written);
    close(writer);
    EXPECT_EQ(plat_take_lease(f, &err), lease_taken);
    plat_drop_lease(f);
}

TEST_F(Lease, AnOpenForWritingWaitsAndIsSeen) {
    int err = 0;
    ASSERT_EQ(plat_take_lease(f, &err), lease_taken);
    EXPECT_FALSE(plat_lease_broken(f));
    // A reader is no writer.
    int reader = open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    close(reader);
    EXPECT_FALSE(plat_lease_broken(f));
    // An open for writing that may not wait says so at once, and the break
    // it started is what the run reads.
    EXPECT_EQ(open(path.c_str(), O_WRONLY | O_NONBLOCK), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_TRUE(plat_lease_broken(f));
    plat_drop_lease(f);
    int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(writer, 0) << "let go: the writer gets in";
    if (writer >= 0) close(writer);
}

TEST(FileSystemName, NamesWhatStatfsTells) {
    std::string dir = make_scratch_dir("rostrim-fs-");
    std::ofstream(dir + "/f") << "x";
    plat_file* f = nullptr;
    ASSERT_EQ(plat_open_read(dir + "/f", false, &f), 0);
    struct statfs fs;
    ASSERT_EQ(statfs(dir.c_str(), &fs), 0);
    std::string name = plat_file_system_name(f);
    if (fs.f_type == 0xEF53) {
        EXPECT_EQ(name, "ext4");
    } else if (fs.f_type == 0x01021994) {
        EXPECT_EQ(name, "tmpfs");
    }
    EXPECT_FALSE(name.empty());
    plat_close(f);
    remove_scratch_dir(dir);
}

}  // namespace
