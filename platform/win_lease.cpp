// Windows: no lease holds an opener back (a shared oplock only tells its
// holder after the open has been granted), so the swap relies on its own
// checks, made just before the replace.
#include <string>

#include "platform/platform.h"
#include "platform/windows_detail.h"

lease_outcome plat_take_lease(plat_file*, int* err) {
    *err = 0;
    return lease_no_leases;
}

bool plat_lease_broken(plat_file*) {
    return false;
}

void plat_drop_lease(plat_file*) {}

std::string plat_file_system_name(plat_file*) {
    return "unknown";
}
