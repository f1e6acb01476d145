#include "bbsdata/user_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

int open_user_file(const std::string& host_path, bool for_process, user_reader* r) {
    r->holder.clear();
    int err = plat_open_read(host_path, for_process, &r->file, &r->holder);
    if (!err && for_process) err = plat_check_writable(r->file);
    if (!err) err = plat_identity(r->file, &r->opened);
    if (err) {
        close_user_file(r);
        return err;
    }
    r->size = r->opened.size;
    r->record_count = r->size / static_cast<int64_t>(user_record_size);
    // The new file is written fastest in halves of 256 KiB; a pass that
    // writes nothing reads fastest through a ring that stays in the cache.
    r->half = for_process ? 256 * 1024 : 128 * 1024;
    // On a page boundary, as the page cache's own pages are: the system's
    // copy into the ring, the dearest step of a pass, runs fastest between
    // buffers that are aligned alike.
    constexpr size_t page = 4096;
    r->ring_memory.reset(new unsigned char[2 * r->half + page]);
    auto at = reinterpret_cast<uintptr_t>(r->ring_memory.get());
    r->ring = r->ring_memory.get() + ((page - at % page) % page);
    r->base = r->read_end = r->next = 0;
    r->at_end = false;
    r->wrapped_at = -1;
    return 0;
}

read_outcome read_user_records(user_reader* r, user_record** recs, size_t* count,
                               const unsigned char** bytes, size_t* n, int* err) {
    const int64_t record = static_cast<int64_t>(user_record_size);
    const int64_t half = static_cast<int64_t>(r->half);
    const size_t ring_size = 2 * r->half;  // a power of two
    for (;;) {
        int64_t at = r->next * record;
        if (at + record <= r->read_end) {
            size_t pos = static_cast<size_t>(at) & (ring_size - 1);
            size_t here = static_cast<size_t>((r->read_end - at) / record);
            size_t before_wrap = (ring_size - pos) / user_record_size;
            if (before_wrap > 0) {
                *recs = reinterpret_cast<user_record*>(r->ring + pos);
                *count = std::min(here, before_wrap);
            } else {
                size_t first = ring_size - pos;
                std::memcpy(r->wrapped.bytes, r->ring + pos, first);
                std::memcpy(r->wrapped.bytes + first, r->ring, user_record_size - first);
                r->wrapped_at = at;
                *recs = &r->wrapped;
                *count = 1;
            }
            r->next += static_cast<int64_t>(*count);
            return read_whole_record;
        }
        if (!r->at_end && r->read_end - r->base < static_cast<int64_t>(ring_size)) {
            // The next half, or the rest of one a short read left open.
            size_t pos = static_cast<size_t>(r->read_end) & (ring_size - 1);
            size_t room = r->half - static_cast<size_t>(r->read_end % half);
            int64_t got = plat_read(r->file, r->ring + pos, room);
            if (got < 0) {
                *err = static_cast<int>(-got);
                return read_failed;
            }
            if (got == 0) r->at_end = true;
            r->read_end += got;
            continue;
        }
        // The oldest half has had all its records handed out (the record
        // that does not fit starts past it), or the file has ended: the
        // half goes, up to the end of the last whole record at most.
        int64_t done = std::min(r->base + half, r->next * record);
        if (done <= r->base) return read_at_end;
        *bytes = r->ring + (static_cast<size_t>(r->base) & (ring_size - 1));
        *n = static_cast<size_t>(done - r->base);
        r->base = done;
        return read_half_done;
    }
}

void mark_user_deleted(user_reader* r, user_record* rec) {
    rec->bytes[flags_at] |= flag_deleted;
    if (rec == &r->wrapped)
        r->ring[(static_cast<size_t>(r->wrapped_at) + flags_at) & (2 * r->half - 1)] |=
            flag_deleted;
}

void unmark_user_deleted(user_reader* r, user_record* rec) {
    rec->bytes[flags_at] &= static_cast<unsigned char>(~flag_deleted);
    if (rec == &r->wrapped)
        r->ring[(static_cast<size_t>(r->wrapped_at) + flags_at) & (2 * r->half - 1)] &=
            static_cast<unsigned char>(~flag_deleted);
}

int rewind_user_file(user_reader* r) {
    if (int err = plat_rewind(r->file)) return err;
    r->base = r->read_end = r->next = 0;
    r->at_end = false;
    r->wrapped_at = -1;
    return 0;
}

void close_user_file(user_reader* r) {
    plat_close(r->file);
    r->file = nullptr;
    r->ring_memory.reset();
    r->ring = nullptr;
}
