#include "bbsdata/status_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "bbsdata/stored_text.h"

const char status_file_name[] = "STATUS.DAT";

user_file_names names_from_status_record(const unsigned char* record) {
    user_file_names n;
    n.data_path = strtp2c(record, status_record_size);
    n.user_file = n.data_path + "USER.LST";
    n.new_file = n.data_path + "USER.L$T";
    n.backup_file = n.data_path + "USER.BAK";
    return n;
}

status_outcome read_status_file(const std::string& host_path, user_file_names* names, int* err) {
    int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return status_open_failed;
    }
    unsigned char record[status_record_size];
    size_t got = 0;
    *err = 0;
    while (got < sizeof record) {
        ssize_t r = read(fd, record + got, sizeof record - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) *err = errno;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    if (got < sizeof record) return status_short;
    *names = names_from_status_record(record);
    return status_read;
}
