// Any status record: the names are the converted path joined to the fixed
// names, and looking them up on disk copes with whatever the path holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bbsdata/dos_name.h"
#include "bbsdata/status_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> record(status_record_size, 0);
    for (size_t i = 0; i < size && i < record.size(); i++) record[i] = data[i];
    user_file_names n = names_from_status_record(record.data());
    if (n.user_file != n.data_path + "USER.LST" || n.new_file != n.data_path + "USER.L$T" ||
        n.backup_file != n.data_path + "USER.BAK")
        std::abort();
    dos_host_path(n.user_file);
    return 0;
}
