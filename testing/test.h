// What the unit tests share, in one place: scratch directories, the
// console's output caught in a file, and the fixtures of the report and user
// file tests, for the cases that hold on every system and those that need
// POSIX to set up. Nothing of the program includes it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

#include "bbsdata/replace.h"
#include "bbsdata/user_file.h"
#include "platform/plat_test.h"
#include "platform/platform.h"
#include "report/report_file.h"

// A fresh directory under the system's temporary one, for the unit tests of
// every system; its path has '/' between its parts, as the program's do.
inline std::string make_scratch_dir(const char* prefix) {
    std::random_device seed;
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (prefix + std::to_string(seed()));
    std::filesystem::create_directory(dir);
    return dir.generic_string();
}

inline std::error_code remove_scratch_dir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ec;
}

// What the console writes, caught in a scratch file and read back as it
// grows: the tests' stand-in for a terminal, on every system.
struct captured_output {
    std::string dir, path;
    plat_file *write_file = nullptr, *read_file = nullptr;

    bool open() {
        if (write_file || read_file) close();
        dir = make_scratch_dir("console-");
        path = dir + "/out";
        return plat_create_new(path, &write_file) == 0 &&
               plat_open_read(path, false, &read_file) == 0;
    }
    // The bytes written since the last take.
    std::string take() {
        std::string s;
        char buf[4096];
        for (int64_t n; (n = plat_read(read_file, buf, sizeof buf)) > 0;)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }
    void close() {
        plat_close(write_file);
        plat_close(read_file);
        write_file = read_file = nullptr;
        remove_scratch_dir(dir);
    }
};

// The report tests' scratch directory, made the current one, shared by the
// cases that hold on every system and those that need POSIX to set up.
class ReportFile : public ::testing::Test {
   protected:
    void SetUp() override {
        dir = make_scratch_dir("report-test-");
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd);
        std::error_code ec = remove_scratch_dir(dir);
        EXPECT_FALSE(ec) << ec.message();
        std::strcpy(audfile, "ROSTRIM.LOG");
    }
    static std::string get(const char* name) {
        std::ifstream f(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::string dir;
    std::filesystem::path old_cwd;
};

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

// The scratch data directory of the user-file tests, shared by the cases
// that hold on every system and those that need POSIX to set up.
class UserFiles : public ::testing::Test {
   protected:
    void SetUp() override {
        dir = make_scratch_dir("user-file-test-");
        run.dir = dir;
        run.in_dir = swap_names{
            "USER.LST", "USER.L$T",
            "USER.BAK", "USER.B$K",
            "USER.B$C", {"USER.BK1", "USER.BK2", "USER.BK3", "USER.BK4", "USER.BK5", "USER.BK6"},
            "USER.RST", "USER.R$K",
            "USER.N$K"};
        run.user_file = dir + "/USER.LST";
        paths.user_file = run.user_file;
        paths.new_file = dir + "/USER.L$T";
        paths.backup_file = dir + "/USER.BAK";
        paths.temp_backup = dir + "/USER.B$K";
        paths.copy_backup = dir + "/USER.B$C";
        ASSERT_EQ(plat_hold_dir(dir, &held), 0);
    }
    void TearDown() override {
        swap_rollback();  // the set lives as long as the process; each case starts empty
        plat_release_dir(&held);
        std::error_code ec = remove_scratch_dir(dir);
        EXPECT_FALSE(ec) << ec.message();
    }
    static void put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string get(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static bool exists(const std::string& path) { return plat_exists(path); }
    // One pass as a run makes it: every record read gathered into *read, each
    // marked deleted when mark_all says so, each finished half written to w.
    static void pass(user_reader* r, user_swap* w, bool mark_all, std::string* read) {
        user_record* recs;
        size_t count = 0;
        const unsigned char* half;
        size_t n = 0;
        int err = 0;
        for (;;) {
            read_outcome got = read_user_records(r, &recs, &count, &half, &n, &err);
            ASSERT_NE(got, read_failed);
            if (got == read_at_end) break;
            if (got == read_half_done) {
                if (w) {
                    ASSERT_EQ(swap_write(w, half, n), 0);
                }
                continue;
            }
            for (size_t i = 0; i < count; i++) {
                read->append(reinterpret_cast<const char*>(recs[i].bytes), user_record_size);
                if (mark_all) mark_user_deleted(r, &recs[i]);
            }
        }
    }
    // USER.LST opened as PROCESS opens it, and the swap begun beside it.
    void begin(user_reader* r, user_swap* w) {
        ASSERT_EQ(open_user_file(paths.user_file, true, r), 0);
        ASSERT_EQ(swap_begin(w, held, run, r->file).step, swap_done);
    }
    // Copies the user file to a new file, as a run with nobody eligible does,
    // and commits it where commit says so; gives the commit's outcome.
    swap_step copy_through(bool commit = false, bool backup = false) {
        user_reader r;
        EXPECT_EQ(open_user_file(paths.user_file, true, &r), 0);
        user_swap w;
        swap_outcome began = swap_begin(&w, held, run, r.file);
        EXPECT_EQ(began.step, swap_done);
        std::string read;
        pass(&r, &w, false, &read);
        swap_step step =
            commit ? swap_commit(&w, &r, backup ? keep_backup : keep_nothing).step : swap_done;
        close_user_file(&r);
        return step;
    }
    std::string dir;
    held_dir held;
    run_paths run;
    struct {
        std::string user_file, new_file, backup_file, temp_backup, copy_backup;
    } paths;  // the same files by their host paths
};
