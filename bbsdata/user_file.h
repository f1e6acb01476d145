// The user file, USER.LST: fixed 2089-byte records (user_record.h), read
// once, front to back. Replacing it is replace.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bbsdata/user_record.h"
#include "platform/platform.h"

// Reading: one pass, front to back, through a ring of two halves. Each half
// is read, and for the new file written, at a file offset that is a multiple
// of its size: the page cache takes whole aligned blocks fastest, and the new
// file is written from the ring itself, with no copy between.

struct user_reader {
    plat_file* file = nullptr;
    int64_t size = 0;          // bytes, as the file system reports them
    int64_t record_count = 0;  // whole records
    file_identity opened;      // the file as it was at the open
    std::string holder;        // after err_held: the program that holds it, if named
    size_t half = 0;           // bytes in a half of the ring
    std::unique_ptr<unsigned char[]> ring_memory;
    unsigned char* ring = nullptr;  // inside ring_memory, on a page boundary
    int64_t base = 0;               // file offset of the oldest half still held
    int64_t read_end = 0;           // the ring holds the file from base to here
    int64_t next = 0;               // the record handed out next
    bool at_end = false;
    user_record wrapped;      // a record that wraps round the ring, copied
    int64_t wrapped_at = -1;  // its file offset
};

// Opens the user file, a regular file only. For a run that will replace it
// (for_process), a symbolic link and a file the running user may not write
// are refused too. Returns 0, or the error; err_held with r->holder naming
// the program that holds it, where it can be named.
int open_user_file(const std::string& host_path, bool for_process, user_reader* r);

enum read_outcome { read_whole_record, read_half_done, read_at_end, read_failed };

// The next records (*count of them at *recs, in file order), or the oldest
// half of the ring once every record in it has been handed out (*bytes, *n:
// read_half_done, to be written by a run that makes a new file). Both stay
// valid until the next call. The last half ends with the last whole record:
// a trailing piece shorter than a record counts as the end of the file.
read_outcome read_user_records(user_reader* r, user_record** recs, size_t* count,
                               const unsigned char** bytes, size_t* n, int* err);
// Sets a record's deleted bit, in the ring itself for a record handed out
// as a copy. Every other byte stays the record's own.
void mark_user_deleted(user_reader* r, user_record* rec);
// Clears it, alike.
void unmark_user_deleted(user_reader* r, user_record* rec);
// Back to the first record, for a second pass over the same open file.
int rewind_user_file(user_reader* r);
void close_user_file(user_reader* r);
