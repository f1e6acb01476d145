// A Windows program beside the run, for the tests under wine: it holds a
// file open for writing as a BBS node does ("write") or for reading as a
// backup program does ("read"), both sharing reading and writing but not
// deletion; for writing, sharing nothing ("alone") or sharing deletion too
// ("shared"); for writing
// with its first 64 KiB locked, as a node updating records does
// ("records"); or it takes the lock of one run at a time as a run does
// ("lock": on the data directory, or the old way, on a status file). It says "ready", and lets go
// when its standard input closes; "passing" reads as a virus scanner does (sharing reading and
// writing, not deletion) and lets go half a second after the file named third appears.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    bool passing = argc == 4 && std::wcscmp(argv[1], L"passing") == 0;
    if (argc != 3 && !passing) {
        std::fprintf(
            stderr,
            "usage: hold_file write|read|alone|shared|records|lock PATH | passing PATH AFTER\n");
        return 2;
    }
    bool lock = std::wcscmp(argv[1], L"lock") == 0;
    bool shared = std::wcscmp(argv[1], L"shared") == 0;
    bool records = std::wcscmp(argv[1], L"records") == 0;
    bool alone = std::wcscmp(argv[1], L"alone") == 0;
    bool write = shared || records || alone || std::wcscmp(argv[1], L"write") == 0;
    DWORD share = alone ? 0
                        : FILE_SHARE_READ | FILE_SHARE_WRITE |
                              (lock || shared || records ? FILE_SHARE_DELETE : 0);
    // A run holds its data directory: the right to delete it, shared with nobody.
    bool dir = lock && (GetFileAttributesW(argv[2]) & FILE_ATTRIBUTE_DIRECTORY);
    HANDLE h = dir ? CreateFileW(argv[2], FILE_READ_ATTRIBUTES | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                   : CreateFileW(argv[2], GENERIC_READ | (write ? GENERIC_WRITE : 0), share,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open: error %lu\n", GetLastError());
        return 1;
    }
    if ((lock && !dir) || records) {
        OVERLAPPED at;
        std::memset(&at, 0, sizeof at);
        if (lock) at.OffsetHigh = 0x7FFFFFF0;
        if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, lock ? 1 : 65536,
                        0, &at)) {
            std::fprintf(stderr, "cannot lock: error %lu\n", GetLastError());
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (passing) {
        while (GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES) Sleep(10);
        Sleep(500);
        CloseHandle(h);
        return 0;
    }
    char buf[64];
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) {
    }
    CloseHandle(h);
    return 0;
}
