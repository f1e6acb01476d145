// Replacing the user file. USER.LST is the BBS's whole user base, so no
// step may leave the data directory without a whole USER.LST, none may start
// before the new file is known to be whole on disk, and none may throw away
// what another program wrote meanwhile:
//
//   1. create_new_user_file removes a stale USER.L$T and creates the new file
//      exclusively, never through a link planted under that name. The run
//      then gives it the old file's access and attributes (plat_copy_access).
//   2. The pass marks the eligible records where they lie in the reader's
//      ring, and write_user_bytes writes each finished half of it from
//      there; a failed write says at which record it stopped.
//   3. complete_new_user_file forces the data to disk and closes the file.
//      Any error there fails the run while every name is still as it was.
//   4. The run checks that USER.LST, still open, is the file it read, as it
//      was, that its name still leads to it in a data directory whose path
//      still leads to the directory held (user_file_still_named), and that
//      nobody holds it open for writing. (That it has no other name, which
//      the swap would leave on the old file, was checked at its open.)
//   5. With BACKUP, make_temp_backup links USER.LST to USER.B$K (or copies it
//      to USER.B$C, syncs it, and renames that to USER.B$K once whole).
//   6. put_new_in_place renames USER.L$T over USER.LST in one atomic step.
//   7. With BACKUP, keep_temp_backup renames USER.B$K over USER.BAK; then
//      sync_user_dir makes the names durable.
//
// The old USER.BAK stays until the new USER.LST is in place.
//
// What the run has made. Every call that makes a name in the data directory
// (the new file, the backup's link or copy) puts an entry for it on one
// list and hands the entry back; the step that gives the name over to the
// BBS (put_new_in_place) takes the entries off again. undo_made_files, the
// one way back, closes and removes whatever is still on the list: the
// failure path and a stop call it before anything else, so a failed run
// leaves nothing behind. The list grows as the run makes names; nothing is
// dropped for want of room.
//
// A run killed at any point leaves USER.LST whole: the old file up to step
// 6, the new one after it. What a kill left is sorted out by the next
// PROCESS run (judge_leftovers, recover_temp_backup) before it opens
// USER.LST. Which step the stopped run had reached is read from USER.B$K
// itself, never from whether a USER.L$T is there: that is a name anyone who
// may write the directory can make.
//
// One directory. Everything is done in the data directory held for the run
// (held_dir), by name within it: a directory moved aside during the run
// keeps the run's files, which the failure path removes from it there, and
// before the swap the run checks that the directory's path still leads to
// the one held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

struct user_file_paths {
    // host paths of USER.LST, USER.L$T, USER.BAK, USER.B$K and USER.B$C
    std::string user_file, new_file, backup_file, temp_backup, copy_backup;
};

// Every name below is taken in the data directory held for the run (see
// plat_lock_run), by the last part of its host path.

// An entry of the list of what the run has made.
struct made_file;

struct user_writer {
    plat_file* file = nullptr;
    int64_t written = 0;         // bytes on disk
    int64_t failed_record = -1;  // after a failed write: the first record it lost
    made_file* made = nullptr;   // the new file's entry, until it is USER.LST
};

// Each returns 0, or the error.
int create_new_user_file(const held_dir& dir, const std::string& host_path, user_writer* w);
int write_user_bytes(user_writer* w, const unsigned char* bytes, size_t n);
// Forces the file to disk and closes it.
int complete_new_user_file(user_writer* w);

// Removes every name the run has made and not yet handed over, in the
// directory it made it in.
void undo_made_files();

// The swap's steps, each giving 0 or the error; see above. *backup is
// USER.B$K's entry, which put_new_in_place takes off the list with the new
// file's: from then on it is the only whole copy of the old file.
int make_temp_backup(const held_dir& dir, const user_file_paths& paths, bool* copied, made_file** backup);
// USER.LST is open as *old (plat_replace_open); err_held names its holder in *holder.
int put_new_in_place(const held_dir& dir, const user_file_paths& paths, user_writer* w, made_file* backup,
                     plat_file** old, std::string* holder);
int keep_temp_backup(const held_dir& dir, const user_file_paths& paths);
int sync_user_dir(const held_dir& dir);

// What a stopped run may have left: USER.L$T, USER.B$C and USER.B$K, each
// judged before anything is done to any. A name counts as a stopped run's
// when it is a regular file, not a link, with one name (USER.B$K may instead
// be USER.LST itself), whose owner a run of ours can have been: root, the
// running user, the owner of USER.LST or of the data directory. Anything
// else was put there by someone else. A USER.L$T or USER.B$C goes whoever
// made it (removing a name never writes through it); a USER.B$K that does
// not count may be someone's planted file, which no run may make its
// backup, nor its only copy of the old file, which no run may remove.
enum leftover { none_left, left_by_a_run, left_by_another };
struct leftovers {
    leftover new_file = none_left, copy_backup = none_left, temp_backup = none_left;
    file_identity temp_backup_id;  // the USER.B$K judged, if any
};
// 0, or the error of looking at one of them.
int judge_leftovers(const held_dir& dir, const user_file_paths& paths, leftovers* left);

// The data directory's path still leads to the directory held, and
// USER.LST's name in it to the file opened.
bool user_file_still_named(const held_dir& dir, const user_file_paths& paths, const file_identity& opened);

// A stopped run's USER.B$C, removed.
int remove_copy_backup(const held_dir& dir, const user_file_paths& paths);

// A USER.B$K left by a stopped run, sorted out before this run opens
// USER.LST: where it is USER.LST itself, or equal to it byte for byte (a
// copy made before the stopped run's first rename), it is removed;
// otherwise it is the only copy of the file before that run's swap, and
// becomes USER.BAK. Only the very file judged a run's is acted on: one that
// came after the judging (whoever may write the directory can time a name
// to the removal of USER.B$C) is left_unjudged and left alone. *err is 0,
// or the error of the removal or rename that failed.
enum recovery { nothing_left, left_removed, left_kept_as_backup, left_unjudged };
recovery recover_temp_backup(const held_dir& dir, const user_file_paths& paths, const leftovers& judged,
                             int* err);
