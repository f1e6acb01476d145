// The user-file cases that need POSIX to set up: FIFOs and symbolic links.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "testing/test.h"

namespace {

TEST_F(UserFiles, OnlyARegularFileIsOpened) {
    put(dir + "/plain", std::string(user_record_size, 'u'));
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir + "/dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir + "/plain").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
    struct {
        const char* name;
        int estimate, process;  // the error of each kind of run
    } cases[] = {
        {"plain", 0, 0},
        {"fifo", err_not_regular, err_not_regular},  // and no hang at the open
        {"dir", err_not_regular, err_not_regular},
        {"zero", err_not_regular, err_symlink},
        {"link", 0, err_symlink},  // read as the file it leads to; never replaced
        {"missing", ENOENT, ENOENT},
    };
    for (const auto& c : cases) {
        for (bool process : {false, true}) {
            user_reader r;
            EXPECT_EQ(open_user_file(dir + "/" + c.name, process, &r),
                      process ? c.process : c.estimate)
                << c.name << (process ? " for PROCESS" : " for ESTIMATE");
            EXPECT_EQ(r.file == nullptr, (process ? c.process : c.estimate) != 0);
            close_user_file(&r);
        }
    }
}

}  // namespace
