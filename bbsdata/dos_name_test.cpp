#include "bbsdata/dos_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A scratch tree standing for an emulator's drive C, the program started in
// its BBS main directory.
class DosNames : public ::testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dos-name-test-XXXXXX";
        root = mkdtemp(tmpl);
        drive = root + "/drive_c";
        make_dir("drive_c");
        make_dir("drive_c/Bbs");
        make_dir("drive_c/Bbs/data");
        touch("drive_c/Bbs/data/user.lst");
        touch("drive_c/Bbs/status.dat");
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf);
        ASSERT_EQ(chdir((drive + "/Bbs").c_str()), 0);
        unsetenv("ROSTRIM_DRIVE_C");
        unsetenv("ROSTRIM_DRIVE_D");
    }
    void TearDown() override {
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        std::string cmd = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        unsetenv("ROSTRIM_DRIVE_C");
        unsetenv("ROSTRIM_DRIVE_D");
    }
    void make_dir(const std::string& rel) { ASSERT_EQ(mkdir((root + "/" + rel).c_str(), 0755), 0); }
    void touch(const std::string& rel) {
        FILE* f = std::fopen((root + "/" + rel).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    std::string root, drive, old_cwd;
};

TEST_F(DosNames, DriveAbsoluteNamesFindTheAncestorThatHoldsTheirDirectories) {
    EXPECT_EQ(dos_host_path("C:\\BBS\\DATA\\USER.LST"), drive + "/Bbs/data/user.lst");
    EXPECT_EQ(dos_host_path("c:\\bbs\\data\\user.lst"), drive + "/Bbs/data/user.lst");
    EXPECT_EQ(dos_host_path("\\BBS\\DATA\\USER.LST"), drive + "/Bbs/data/user.lst");
    // A file still to be created takes the directories' spelling and its own.
    EXPECT_EQ(dos_host_path("C:\\BBS\\DATA\\USER.L$T"), drive + "/Bbs/data/USER.L$T");
    // Slashes separate as in DOS; the root of a drive has no parent.
    EXPECT_EQ(dos_host_path("C:/BBS/DATA/USER.LST"), drive + "/Bbs/data/user.lst");
    EXPECT_EQ(dos_host_path("C:\\..\\..\\BBS\\.\\DATA\\USER.LST"), drive + "/Bbs/data/user.lst");
    EXPECT_EQ(dos_host_path("C:\\BBS\\GONE\\..\\DATA\\USER.LST"), drive + "/Bbs/data/user.lst");
    // DOS drops the dots that end a name.
    EXPECT_EQ(dos_host_path("C:\\BBS.\\DATA..\\USER.LST."), drive + "/Bbs/data/user.lst");
}

TEST_F(DosNames, TheSearchNeverTakesTheHostRootForADrive) {
    // The scratch tree lies under /tmp: only the host's root holds a TMP.
    EXPECT_EQ(dos_host_path("C:\\TMP\\USER.LST"), "TMP/USER.LST");
}

TEST_F(DosNames, DriveVariableNamesTheDriveRoot) {
    std::string other = root + "/elsewhere";
    make_dir("elsewhere");
    make_dir("elsewhere/BBS");
    make_dir("elsewhere/BBS/DATA");
    setenv("ROSTRIM_DRIVE_C", other.c_str(), 1);
    EXPECT_EQ(dos_host_path("C:\\BBS\\DATA\\USER.LST"), other + "/BBS/DATA/USER.LST");
    EXPECT_EQ(dos_host_path("\\BBS\\DATA\\USER.LST"), other + "/BBS/DATA/USER.LST");
    setenv("ROSTRIM_DRIVE_D", drive.c_str(), 1);
    EXPECT_EQ(dos_host_path("d:\\BBS\\DATA\\USER.LST"), drive + "/Bbs/data/user.lst");
}

TEST_F(DosNames, ADriveRootNamesNoFolderWithoutItsVariable) {
    // Every folder holds no folder at all: the search would take the
    // current directory itself, the BBS's main directory.
    touch("drive_c/Bbs/USER.LST");
    for (const char* name : {"C:\\USER.LST", "\\USER.LST", "C:\\.\\USER.LST", "C:/USER.LST"}) {
        EXPECT_EQ(dos_host_path(name), "") << name;
        dos_lookup l = describe_dos_lookup(name, "");
        EXPECT_TRUE(l.searched && l.no_folder) << name;
    }
    EXPECT_FALSE(describe_dos_lookup("C:\\BBS\\USER.LST", "").no_folder);
    EXPECT_FALSE(describe_dos_lookup("USER.LST", "").no_folder);
    setenv("ROSTRIM_DRIVE_C", drive.c_str(), 1);
    EXPECT_EQ(dos_host_path("C:\\USER.LST"), drive + "/USER.LST");
    EXPECT_FALSE(describe_dos_lookup("C:\\USER.LST", "").no_folder);
}

TEST(HostDirs, ADriveRootKeepsItsSlash) {
    EXPECT_EQ(host_dir_of("Y:/USER.LST"), "Y:/");  // "Y:" would be Y's current directory
    EXPECT_EQ(host_dir_of("Y:/BBS/USER.LST"), "Y:/BBS");
    EXPECT_EQ(host_dir_of("/USER.LST"), "/");
    EXPECT_EQ(host_dir_of("USER.LST"), ".");
}

TEST_F(DosNames, RelativeNamesLieUnderTheCurrentDirectory) {
    EXPECT_EQ(dos_host_path("DATA\\USER.LST"), "data/user.lst");
    EXPECT_EQ(dos_host_path("C:DATA\\USER.LST"), "data/user.lst");
    // With a drive, ".." stops where the name starts, which is at or below
    // the drive's root.
    EXPECT_EQ(dos_host_path("C:..\\..\\DATA\\USER.LST"), "data/user.lst");
    EXPECT_EQ(dos_host_path("STATUS.DAT"), "status.dat");
    EXPECT_EQ(dos_host_path("ROSTRIM.LOG"), "ROSTRIM.LOG");  // nothing to match: as written
}

TEST_F(DosNames, LinuxPathsStandButTheirLastNameIsMatched) {
    EXPECT_EQ(dos_host_path(drive + "/Bbs/data/USER.LST"), drive + "/Bbs/data/user.lst");
    EXPECT_EQ(dos_host_path(drive + "/Bbs/data/user.lst"), drive + "/Bbs/data/user.lst");
    // Directories of a Linux path are not guessed at.
    EXPECT_EQ(dos_host_path(drive + "/BBS/DATA/USER.LST"), drive + "/BBS/DATA/USER.LST");
}

TEST_F(DosNames, ExactMatchFirstThenFirstInByteOrder) {
    EXPECT_FALSE(has_case_twin(drive + "/Bbs/data/user.lst"));
    touch("drive_c/Bbs/data/User.Lst");
    EXPECT_TRUE(has_case_twin(drive + "/Bbs/data/user.lst"));
    EXPECT_TRUE(has_case_twin(drive + "/Bbs/data/USER.LST"));
    touch("drive_c/Bbs/data/USER.lst");
    EXPECT_EQ(match_dir_entry(drive + "/Bbs/data", "user.lst"), "user.lst");
    EXPECT_EQ(match_dir_entry(drive + "/Bbs/data", "USER.LST"), "USER.lst");
    EXPECT_EQ(match_dir_entry(drive + "/Bbs/data", "uSER.LST"), "USER.lst");
}

TEST_F(DosNames, MissingDirectoriesKeepEveryPart) {
    // No ancestor holds them: the name stays whole, so opening it fails cleanly.
    EXPECT_EQ(dos_host_path("C:\\BBS\\GONE\\DEEP\\USER.LST"), "BBS/GONE/DEEP/USER.LST");
}

}  // namespace
