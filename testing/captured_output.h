// What the console writes, caught in a scratch file and read back as it
// grows: the tests' stand-in for a terminal, on every system.
#pragma once

#include <string>

#include "platform/plat_test.h"
#include "platform/platform.h"
#include "testing/scratch_dir.h"

struct captured_output {
    std::string dir, path;
    plat_file *write_file = nullptr, *read_file = nullptr;

    bool open() {
        dir = make_scratch_dir("console-");
        path = dir + "/out";
        return plat_create_new(path, &write_file) == 0 && plat_open_read(path, false, &read_file) == 0;
    }
    // The bytes written since the last take.
    std::string take() {
        std::string s;
        char buf[4096];
        for (int64_t n; (n = plat_read(read_file, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
        return s;
    }
    void close() {
        plat_close(write_file);
        plat_close(read_file);
        write_file = read_file = nullptr;
        remove_scratch_dir(dir);
    }
};
