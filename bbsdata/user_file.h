// The user file, USER.LST: fixed 2089-byte records, record n holding user n,
// record 0 holding no user.
//
// Replacing it. The file is the BBS's whole user base, so no step may leave
// the data directory without a whole USER.LST, none may start before the new
// file is known to be whole on disk, and none may throw away what another
// program wrote meanwhile:
//
//   1. create_new_user_file removes a stale USER.L$T and creates the new file
//      exclusively, never through a link planted under that name. The run
//      then gives it the old file's access (see plat_copy_access).
//   2. The pass marks the eligible records where they lie in the read
//      buffer, and write_user_bytes writes each finished half of it from
//      there; a failed write says at which record it stopped.
//   3. complete_new_user_file forces the data to disk and closes the file.
//      Any error there fails the run while every name is still as it was.
//   4. The run checks that USER.LST, still open, is the file it read, as it
//      was, and that nobody holds it open for writing.
//   5. With BACKUP, make_temp_backup links USER.LST to USER.B$K (or copies it
//      to USER.B$C, syncs it, and renames that to USER.B$K once whole).
//   6. put_new_in_place renames USER.L$T over USER.LST in one atomic step.
//   7. With BACKUP, keep_temp_backup renames USER.B$K over USER.BAK; then
//      sync_user_dir makes the names durable.
//
// The old USER.BAK stays until the new USER.LST is in place. Every name the
// run has made (USER.L$T, USER.B$K, USER.B$C) is on one list, which the
// failure path and a stop remove before anything else, so a failed run
// leaves nothing behind. A run killed at any point leaves USER.LST whole:
// the old file up to step 6, the new one after it. A USER.B$K that a kill
// left is sorted out by the next PROCESS run (recover_temp_backup).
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
    int fd = -1;
    int64_t size = 0;          // bytes, as the file system reports them
    int64_t record_count = 0;  // whole records
    file_identity opened;      // the file as it was at the open
    size_t half = 0;           // bytes in a half of the ring
    std::unique_ptr<unsigned char[]> ring;
    int64_t base = 0;          // file offset of the oldest half still held
    int64_t read_end = 0;      // the ring holds the file from base to here
    int64_t next = 0;          // the record handed out next
    bool at_end = false;
    user_record wrapped;       // a record that wraps round the ring, copied
    int64_t wrapped_at = -1;   // its file offset
};

// Opens the user file, a regular file only. For a run that will replace it
// (for_process), a symbolic link and a file the running user may not write
// are refused too. Returns 0, or the error.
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
void close_user_file(user_reader* r);

struct user_writer {
    int fd = -1;
    int64_t written = 0;         // bytes on disk
    int64_t failed_record = -1;  // after a failed write: the first record it lost
};

// Each returns 0, or the error.
int create_new_user_file(const std::string& host_path, user_writer* w);
int write_user_bytes(user_writer* w, const unsigned char* bytes, size_t n);
// Forces the file to disk and closes it.
int complete_new_user_file(user_writer* w);

struct user_file_paths {
    // host paths of USER.LST, USER.L$T, USER.BAK, USER.B$K and USER.B$C
    std::string user_file, new_file, backup_file, temp_backup, copy_backup;
};

// Removes every name the run has made and not yet handed over.
void undo_made_files();

// The swap's steps, each giving 0 or the error; see above.
int make_temp_backup(const user_file_paths& paths, bool* copied);
int put_new_in_place(const user_file_paths& paths);
int keep_temp_backup(const user_file_paths& paths);
int sync_user_dir(const user_file_paths& paths);

// What an earlier, stopped run left as USER.B$K, sorted out before this run
// opens USER.LST. *err is 0, or the error of the removal or rename that failed.
enum recovery { nothing_left, left_removed, left_kept_as_backup };
recovery recover_temp_backup(const user_file_paths& paths, int* err);
