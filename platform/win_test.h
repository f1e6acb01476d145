// The Windows platform tests' scratch folder, and the files they put in it
// and read back through the platform's own calls.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/plat_test.h"
#include "platform/platform.h"

class WindowsPlatform : public ::testing::Test {
   protected:
    void SetUp() override {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        wchar_t name[MAX_PATH];
        GetTempFileNameW(base, L"rst", 0, name);
        DeleteFileW(name);
        CreateDirectoryW(name, nullptr);
        dir = narrow(name);
        for (char& c : dir)
            if (c == '\\') c = '/';
    }
    void TearDown() override {
        if (dir.size() > 3 && dir[1] == ':') remove_tree(L"\\\\?\\" + wide_long(dir));
    }
    // By full names in the long form only: the command interpreter's rmdir
    // cuts a long name short and goes on with what is left of it, relative
    // to the current directory.
    static void remove_tree(const std::wstring& full) {
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW((full + L"\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                std::wstring path = full + L"\\" + name;
                DWORD attrs = found.dwFileAttributes;
                if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
                    remove_tree(path);
                } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveDirectoryW(path.c_str());
                } else {
                    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(h, &found));
            FindClose(h);
        }
        RemoveDirectoryW(full.c_str());
    }
    static std::string narrow(const wchar_t* w) {
        char buf[4 * MAX_PATH];
        WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, sizeof buf, nullptr, nullptr);
        return buf;
    }
    static std::wstring wide(const std::string& s) {
        wchar_t buf[2 * MAX_PATH];
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, buf, 2 * MAX_PATH);
        return buf;
    }
    // A path of any length, with Windows' separators.
    static std::wstring wide_long(const std::string& s) {
        std::wstring w(s.size(), L'\0');
        w.resize(static_cast<size_t>(MultiByteToWideChar(
            CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], static_cast<int>(w.size()))));
        for (wchar_t& c : w)
            if (c == L'/') c = L'\\';
        return w;
    }
    std::string put(const std::string& name, const std::string& bytes) {
        std::string path = dir + "/" + name;
        plat_file* f = nullptr;
        EXPECT_EQ(plat_create_new(path, &f), 0);
        size_t done = 0;
        EXPECT_EQ(plat_write_all(f, bytes.data(), bytes.size(), &done), 0);
        EXPECT_EQ(plat_close(f), 0);
        return path;
    }
    static std::string get(const std::string& path) {
        plat_file* f = nullptr;
        if (plat_open_read(path, false, &f) != 0) return "<unreadable>";
        std::string out;
        char buf[4096];
        for (int64_t n; (n = plat_read(f, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        plat_close(f);
        return out;
    }
    std::string dir;
};
