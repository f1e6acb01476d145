#include "bbsdata/status_file.h"

#include "bbsdata/stored_text.h"
#include "platform/platform.h"

const char status_file_name[] = "STATUS.DAT";

user_file_names names_from_status_record(const unsigned char* record) {
    user_file_names n;
    n.data_path = strtp2c(record, status_record_size);
    n.user_file = n.data_path + "USER.LST";
    n.new_file = n.data_path + "USER.L$T";
    n.backup_file = n.data_path + "USER.BAK";
    n.temp_backup = n.data_path + "USER.B$K";
    n.copy_backup = n.data_path + "USER.B$C";
    for (int i = 0; i < older_backups; i++)
        n.older[i] = n.data_path + "USER.BK" + std::to_string(i + 1);
    n.temp_nobackup = n.data_path + "USER.N$K";
    n.restored = n.data_path + "USER.RST";
    n.temp_restored = n.data_path + "USER.R$K";
    return n;
}

status_outcome read_status_file(const std::string& host_path, user_file_names* names, int* err,
                                std::string* owner) {
    plat_file* f = nullptr;
    *err = plat_open_read(host_path, false, &f);
    if (*err) return status_open_failed;
    std::string owned_by;
    if ((*err = plat_judge_status_file(f, &owned_by))) {
        plat_close(f);
        if (owner) *owner = owned_by;
        return status_untrusted;
    }
    unsigned char record[status_record_size];
    size_t got = 0;
    // A read may give less than was asked: go on until the record is full, the file ends (0) or an
    // error comes (negative).
    while (got < sizeof record) {
        int64_t r = plat_read(f, record + got, sizeof record - got);
        if (r < 0) *err = static_cast<int>(-r);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    plat_close(f);
    if (got < sizeof record) {
        // Still 0 when the file just ended; a failed read keeps its own error, though the outcome
        // is status_short as well.
        if (!*err) *err = err_short_file;
        return status_short;
    }
    *names = names_from_status_record(record);
    return status_read;
}
