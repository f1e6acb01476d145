// The report tests' scratch directory, made the current one, shared by the
// cases that hold on every system and those that need POSIX to set up.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "report/report_file.h"
#include "testing/scratch_dir.h"

// Each case runs inside its own new directory, so a bare file name, in the code under test or in
// get, lands there. The working directory belongs to the whole process, so TearDown puts it back
// before the next case, while eligible builds verdicts to report without a user file.
class ReportFile : public ::testing::Test {
   protected:
    void SetUp() override {
        dir = make_scratch_dir("report-test-");
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        // Leave the directory before removing it: some systems refuse to delete a current
        // directory.
        std::filesystem::current_path(old_cwd);
        std::error_code ec = remove_scratch_dir(dir);
        EXPECT_FALSE(ec) << ec.message();
        std::strcpy(audfile, "ROSTRIM.LOG");
    }
    // A file that cannot be opened reads as an empty string, just like an empty one.
    static std::string get(const char* name) {
        std::ifstream f(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::string dir;
    std::filesystem::path old_cwd;
};

// The texts are copied unchecked, so each must fit its array with the closing zero; the lengths
// leave that zero out, so "ANN" gives 3.
inline user_verdict eligible(int reason, int64_t index, const char* name, const char* real,
                      const char* date, int16_t calls, int32_t days) {
    user_verdict v;
    v.eligible = true;
    v.deletion_reason = reason;
    v.index = index;
    std::strcpy(v.user_name, name);
    std::strcpy(v.real_name, real);
    std::strcpy(v.date_text, date);
    v.user_name_len = std::strlen(name);
    v.real_name_len = std::strlen(real);
    v.date_len = std::strlen(date);
    v.calls = calls;
    v.inactive_days = days;
    return v;
}
