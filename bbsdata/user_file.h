// The user file, USER.LST: fixed 2089-byte records, record n holding user n,
// record 0 holding no user.
//
// Replacing it. The file is the BBS's whole user base, so no step may leave
// the data directory without a whole USER.LST, and none may start before the
// new file is known to be whole on disk:
//
//   1. create_new_user_file removes a stale USER.L$T and creates the new file
//      with O_CREAT|O_EXCL|O_NOFOLLOW, so a link planted under that name
//      cannot redirect the write. It takes the old file's owner, where the
//      process may set it, and permission bits, so the BBS can still use it.
//   2. write_user_record gathers each record into the new file as it is read.
//   3. complete_new_user_file forces the data to disk and closes the file.
//      Any error there fails the run while every name is still as it was.
//   4. replace_user_file, with BACKUP, removes the old USER.BAK and makes it a
//      hard link to USER.LST (a synced copy where the file system has no hard
//      links); then, in either case, it renames USER.L$T over USER.LST in one
//      atomic step and syncs the directory.
//
// A run killed at any point therefore leaves USER.LST whole: the old file up
// to the rename, the new one after it. The DOS way of deleting the old file
// first and renaming the new one into the gap is exactly what this avoids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr size_t user_record_size = 2089;

// Byte places within a record.
constexpr size_t user_name_at = 0;
constexpr size_t real_name_at = 37;
constexpr size_t last_on_at = 200;
constexpr size_t flags_at = 406;    // bit 0 locked out, bit 1 deleted
constexpr size_t protect_at = 412;  // bit 7 protected from deletion
constexpr size_t calls_at = 2059;   // signed 16-bit, low byte first

constexpr unsigned char flag_locked = 0x01;
constexpr unsigned char flag_deleted = 0x02;
constexpr unsigned char flag_protected = 0x80;

struct user_record {
    unsigned char bytes[user_record_size];
};

inline bool user_locked(const user_record& r) { return r.bytes[flags_at] & flag_locked; }
inline bool user_deleted(const user_record& r) { return r.bytes[flags_at] & flag_deleted; }
inline bool user_protected(const user_record& r) { return r.bytes[protect_at] & flag_protected; }
inline int16_t user_calls(const user_record& r) {
    return static_cast<int16_t>(r.bytes[calls_at] | (r.bytes[calls_at + 1] << 8));
}

// Reading: one pass, front to back, through a fixed buffer.
struct user_reader {
    int fd = -1;
    int64_t size = 0;          // bytes, as the file system reports them
    int64_t record_count = 0;  // whole records
    std::unique_ptr<unsigned char[]> buf;
    size_t start = 0, end = 0;
    bool at_end = false;
};

// Returns 0, or the errno of the failure.
int open_user_file(const std::string& host_path, user_reader* r);

enum read_outcome { read_whole_record, read_at_end, read_failed };

// A whole record comes back in *rec, valid until the next read. A trailing
// piece shorter than a record counts as the end of the file.
read_outcome read_user_record(user_reader* r, const user_record** rec, int* err);
void close_user_file(user_reader* r);

// Writing: records are gathered into blocks of whole records, so that a file
// of 32767 users costs a few hundred system calls rather than one per user.
// A failed write is therefore seen at the record that ends its block, or at
// the completion; either way before any name has changed.
struct user_writer {
    int fd = -1;
    std::unique_ptr<unsigned char[]> buf;
    size_t used = 0;
};

// Each returns 0, or the errno of the failure.
int create_new_user_file(const std::string& host_path, const user_reader& like, user_writer* w);
// The copy written carries the deleted flag when set_deleted says so; every
// other byte is the record's own.
int write_user_record(user_writer* w, const user_record& rec, bool set_deleted);
// Writes what is gathered, forces it to disk and closes the file.
int complete_new_user_file(user_writer* w);

struct user_file_paths {
    std::string user_file, new_file, backup_file;  // host paths
};

enum swap_step { swap_done, swap_remove_backup, swap_make_backup, swap_rename_new };

// Puts the completed new file in the user file's place. Gives swap_done, or
// the step that failed with its errno in *err; USER.LST is then unchanged.
swap_step replace_user_file(const user_file_paths& paths, bool keep_backup, int* err);
