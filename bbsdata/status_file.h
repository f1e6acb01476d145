// The BBS's system status file, STATUS.DAT: where the data directory is.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t status_record_size = 5666;
extern const char status_file_name[];  // "STATUS.DAT"

// The backups older than USER.BAK: USER.BK1 (the one before it) to USER.BK6.
constexpr int older_backups = 6;

// The user files, by their DOS names: the data path joined to the fixed names.
struct user_file_names {
    std::string data_path;
    std::string user_file;    // USER.LST
    std::string new_file;     // USER.L$T
    std::string backup_file;  // USER.BAK
    std::string temp_backup;  // USER.B$K: the old file while the swap is under way
    std::string
        copy_backup;  // USER.B$C: USER.B$K while it is copied, where there are no hard links
    std::string older[older_backups];  // USER.BK1 to USER.BK6
    std::string temp_nobackup;  // USER.N$K: NOBACKUP's second name of the old file in the swap
    std::string restored;       // USER.RST: the file before the last RESTORE
    std::string temp_restored;  // USER.R$K: USER.RST while a RESTORE's swap is under way
};

// The names formed from a whole status record. Nothing between the path and
// the fixed names: a path without its closing backslash gives C:\BBS\DATAUSER.LST.
user_file_names names_from_status_record(const unsigned char* record);

// status_untrusted: refused before it was read (plat_judge_status_file),
// with *owner naming its owner where that is why.
enum status_outcome { status_read, status_open_failed, status_short, status_untrusted };

// Reads the first record of the status file at host_path. On failure *err is
// the error: errno's, or err_short_file when the file simply ends
// before a whole record.
status_outcome read_status_file(const std::string& host_path, user_file_names* names, int* err,
                                std::string* owner = nullptr);
