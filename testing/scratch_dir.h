// A fresh directory under the system's temporary one, for the unit tests of
// every system; its path has '/' between its parts, as the program's do.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

inline std::string make_scratch_dir(const char* prefix) {
    std::random_device seed;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(seed()));
    std::filesystem::create_directory(dir);
    return dir.generic_string();
}

inline std::error_code remove_scratch_dir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ec;
}
