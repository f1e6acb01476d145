// Room on a volume, as the account that runs sees it: the bytes its quota
// leaves it, not the volume's own free bytes.
#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/windows_detail.h"

using namespace win_detail;

int plat_disk_room(plat_file* f, disk_room* room) {
    HANDLE h = handle_of(f);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return last_error();
    // The volume's root, from the file's own path: a folder mounted in
    // another volume's folder is a volume of its own.
    std::vector<wchar_t> path(32768), root(32768);
    DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= path.size()) return last_error();
    if (!GetVolumePathNameW(path.data(), root.data(), static_cast<DWORD>(root.size())))
        return last_error();
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(root.data(), &available, nullptr, nullptr)) return last_error();
    DWORD per_cluster = 0, sector = 0, free_clusters = 0, clusters = 0;
    int64_t cluster = 1;
    if (GetDiskFreeSpaceW(root.data(), &per_cluster, &sector, &free_clusters, &clusters))
        cluster = static_cast<int64_t>(per_cluster) * sector;
    DWORD flags = 0;
    // FAT and exFAT have no hard links: the backup is then a whole copy.
    // Asked of the handle: asked of the root, wine reads the volume's label
    // and says on the console that it cannot.
    bool links =
        GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_SUPPORTS_HARD_LINKS);
    room->free_bytes =
        available.QuadPart > INT64_MAX ? INT64_MAX : static_cast<int64_t>(available.QuadPart);
    room->block = cluster > 0 ? cluster : 1;
    room->id = info.dwVolumeSerialNumber;
    room->links = links;
    return 0;
}
