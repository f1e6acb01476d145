// Room first: a run that cannot finish for want of disk is refused while
// nothing is written, not met half way by a failed write.
#include <cstdint>

#include "app/failure.h"
#include "app/run.h"
#include "bbsdata/user_record.h"
#include "platform/platform.h"
#include "report/report_file.h"

namespace {

constexpr char msg_no_room[] = "\r\nNot enough room for %s: %lld KB needed, %lld KB free";

long long kb_up(int64_t bytes) {
    return static_cast<long long>((bytes + 1023) / 1024);
}
long long kb_down(int64_t bytes) {
    return static_cast<long long>(bytes > 0 ? bytes / 1024 : 0);
}

// The new file, and a copy of the old one where the swap keeps it and the
// data directory's disk has no hard links to keep it by.
int64_t swap_room(const run_options& options, const run_tallies& tallies, const run_files& files,
                  const disk_room& room) {
    int64_t new_size = tallies.records_read * static_cast<int64_t>(user_record_size);
    int64_t need = room_taken(room, 0, new_size);
    if (swap_keep_of(options) != keep_nothing && !room.links)
        need += room_taken(room, 0, files.reader.size);
    return need;
}

}  // namespace

void room_stage(const run_options& options, const run_tallies& tallies, bool replace,
                const run_files& files) {
    // A disk that cannot be asked is not refused for: a write that fails
    // still fails as it always did.
    disk_room data;
    int64_t data_need = 0;
    bool data_known = replace && files.held.file && plat_disk_room(files.held.file, &data) == 0;
    if (data_known) {
        data_need = swap_room(options, tallies, files, data);
        if (data_need > data.free_bytes) {
            report_drop_waiting();
            failx(exit_new_user_file, msg_no_room, files.names.new_file.c_str(), kb_up(data_need),
                  kb_down(data.free_bytes));
        }
    }
    disk_room rep;
    int64_t rep_need = 0;
    if (report_room_needed(tallies, options.mode,
                           closing_lines(options, replace, tallies.eligible_count), &rep,
                           &rep_need) != 0)
        return;
    // On the data's own disk the report has what the new file leaves.
    int64_t rep_free = rep.free_bytes;
    if (data_known && data.id == rep.id) rep_free -= data_need;
    if (rep_need > rep_free) {
        report_drop_waiting();
        failx(exit_report_file, msg_no_room, audfile, kb_up(rep_need), kb_down(rep_free));
    }
}
