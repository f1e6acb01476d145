// Replacing the user file: one unit owns the whole sequence, from what a
// stopped run left to the new file's durable name. USER.LST is the BBS's
// whole user base, so no step may leave the data directory without a whole
// USER.LST, none may start before the new file is known to be whole on disk,
// and none may throw away what another program wrote meanwhile.
//
// The run calls four entries, in this order, and maps the step an outcome
// names to its message; it never drives the steps itself:
//
//   swap_recover   What a stopped run left is sorted out, before USER.LST is
//                  opened: the leftovers are judged (judge_leftovers), a
//                  USER.L$T, USER.B$C or USER.N$K is removed, and a USER.B$K
//                  judged a run's is removed (it is USER.LST itself, or a
//                  copy equal to it) or becomes USER.BAK (it is the only copy
//                  of the file before that run's swap). A USER.B$K not judged
//                  a run's stops the run: it may be someone's planted file.
//                  The lock keeps a live run's names out of this: a second
//                  run never gets this far while the first holds it. Every
//                  run that changes the user file locks ROSTRIM.LCK, whatever
//                  its rights in the directory, so that runs of different
//                  rights meet on that one file.
//   swap_begin     1. A stale USER.L$T goes and the new file is created
//                  exclusively, never through a link planted under that name,
//                  with the old file's access and attributes; a new file that
//                  would lock the old file's owner out stops the run here,
//                  before the pass, so that a refusal costs nothing. Which
//                  file it is, is kept, to be known again before the rename.
//   swap_write     2. The pass marks the eligible records where they lie in
//                  the reader's ring, and each finished half of it is written
//                  from there; a failed write says at which record it stopped.
//   swap_commit    3. The new file's size and times are kept as the run's
//                  last write left them, and it is forced to disk and closed.
//                  Any error there fails the run while every name is still
//                  as it was.
//                  Then (Linux) a read lease is taken on USER.LST's read
//                  descriptor and one on the new file, opened again for
//                  reading: from here on, another program's open of either
//                  for writing waits until the run lets go, and the run can
//                  ask whether one came. A lease refused because someone holds
//                  USER.LST open for writing stops the run, whether the writer
//                  scan names them or not. Once the new file's lease is held
//                  its size and times must be those kept: a program that
//                  wrote it and closed it again before the lease (while the
//                  run synced it, say) breaks no lease. Where there are no
//                  leases, the checks of step 5 stand alone.
//                  4. With BACKUP, USER.LST is linked to USER.B$K (or, without
//                  hard links, copied to USER.B$C, synced, and renamed to
//                  USER.B$K once whole). With NOBACKUP under leases it is
//                  linked to USER.N$K, so that step 6 can put it back.
//                  5. Just before the rename: ROSTRIM.LCK still names the
//                  file the run locked (a lock on a file removed meanwhile
//                  keeps no second run out); USER.LST, still open, is the
//                  file the pass read, as it was; its name still leads to it
//                  in a data directory whose path still leads to the
//                  directory held; nobody holds it open for writing (its lease
//                  unbroken, or where there is none, the writer scan, which
//                  is made before step 4 as well, so that a holder there
//                  leaves no second name behind); the new
//                  file's lease is unbroken, its name still leads to the
//                  file swap_begin made, and that file's size and times are
//                  still those kept at step 3. (That USER.LST has no other name,
//                  which the swap would leave on the old file, was checked at
//                  its open.) A stop asked for by then ends the run here: this
//                  is the last moment at which a stop changes nothing.
//                  6. USER.L$T is renamed over USER.LST in one atomic step.
//                  Both leases are then read and let go. An open of the old
//                  file alone came meanwhile: its opener had found it by its
//                  old name, so the old file goes back under USER.LST from its
//                  second name before the leases go, and the opener writes
//                  into the file that is USER.LST; the run fails as if it had
//                  stopped before the rename. With an open of the new file too
//                  nothing more moves: the old file stays under its second
//                  name, and the run says so. Where the second name is a copy,
//                  or there is none, such an open is told, not undone.
//                  7. With BACKUP, the backups move up a generation, top
//                  down (shift_backups), and USER.B$K becomes USER.BAK last;
//                  USER.N$K goes; then the directory's names are made
//                  durable. Failures of step 7 come back with the outcome:
//                  the new file is in place, and the run completes and tells
//                  them after its totals.
//
// The old USER.BAK stays until the new USER.LST is in place. A RESTORE keeps
// the file before it as USER.RST instead, by way of USER.R$K, a name of its
// own, so that what a stopped RESTORE left is never taken for a backup.
//
// Generations. USER.BAK is the newest backup, USER.BK1 the one before it, up
// to USER.BK6. A shift moves each up by one, top down, into the lowest name
// that is free: where none is, USER.BK6 goes first; a generation the sysop
// removed takes the shift, and those above it stay. Every step is a rename
// or that one removal, so a kill between two leaves a free name exactly where
// the shift had got to, and the next run's swap_recover, finding USER.B$K
// that is not USER.LST, carries the same shift on from there before it makes
// USER.B$K USER.BAK. Without such a USER.B$K the backups are the sysop's, and
// gaps among them are left alone.
//
// What the run has made. The new file, the backup's copy and the old file's
// second name are the only names the unit makes; each is noted in a fixed set when
// made and taken off it when step 6 gives it over to the BBS. swap_rollback,
// the one way back, closes and removes whatever is still in the set. It is
// run only at the safe points of the run's own thread (the failure path, and
// a stop noted by the signal handler and acted on there), never inside the
// handler, where it could race the swap's own renames.
//
// A run killed at any point leaves USER.LST whole: the old file up to step 6,
// the new one after it (or the old one again, put back). A kill with NOBACKUP
// leaves USER.N$K at most, which is never taken for a backup. What a kill left is sorted out by the
// next PROCESS run's swap_recover. Which step the stopped run had reached is read from USER.B$K
// itself, never from whether a USER.L$T is there: that is a name anyone who may write the directory
// can make.
//
// One directory. Everything is done in the data directory held for the run
// (held_dir), by single names within it: a directory moved aside during the
// run keeps the run's files, which swap_rollback removes from it there, and
// before the swap the run checks that the directory's path still leads to
// the one held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bbsdata/status_file.h"
#include "bbsdata/user_file.h"
#include "platform/platform.h"

// The run's files on this machine: the one place their host names are found.
struct swap_names {
    std::string user_file, new_file, backup_file, temp_backup, copy_backup;  // names in dir
    std::string older[older_backups];                                        // USER.BK1 to USER.BK6
    std::string restored, temp_restored;                                     // USER.RST, USER.R$K
    std::string temp_nobackup;                                               // USER.N$K
};
struct run_paths {
    std::string user_file;  // USER.LST's host path
    std::string dir;        // the data directory's host path
    swap_names in_dir;      // PROCESS only: each file's name in dir
};
// Looks the DOS names up (dos_name.h); only USER.LST's where all is false.
run_paths find_run_paths(const user_file_names& dos, bool all);

// One replacement, from swap_begin to swap_commit.
struct user_swap {
    const held_dir* dir = nullptr;
    const run_paths* paths = nullptr;
    plat_file* file = nullptr;   // the new file, open for writing
    int64_t written = 0;         // bytes of it on disk
    int64_t failed_record = -1;  // after a failed write: the first record it lost
    file_identity made;          // the new file as created, known again before the rename
    file_identity left;          // the new file as the run last wrote and synced it
};

// Which step an outcome stopped at. The run maps each to its message.
enum swap_step {
    swap_done,
    // swap_recover
    swap_leftover_unreadable,   // err: a leftover could not be looked at
    swap_planted_backup,        // USER.B$K was not left by a run of ours
    swap_planted_restored,      // USER.R$K was not left by a run of ours
    swap_backup_not_regular,    // generation: a backup that is not a file
    swap_backup_untrusted,      // generation: a backup another account made
    swap_copy_not_removed,      // err: USER.B$C
    swap_new_not_removed,       // err: USER.L$T
    swap_nobackup_not_removed,  // err: USER.N$K
    swap_left_not_removed,      // err: USER.B$K
    swap_left_not_kept,         // err: USER.B$K could not become USER.BAK
    swap_restored_not_removed,  // err: USER.R$K
    swap_restored_not_kept,     // err: USER.R$K could not become USER.RST
    // swap_begin
    swap_not_created,        // err: USER.L$T
    swap_access_not_copied,  // err
    swap_owner_locked_out,   // owner: the new file would lock its uid out
    // swap_commit
    swap_not_completed,  // err: the new file's last data or its close
    swap_not_reopened,   // err: the new file could not be opened again for its lease
    swap_user_file_changed,
    swap_writer_unnamed,     // the system says USER.LST is held for writing; the scan names nobody
    swap_opened,             // opened for writing meanwhile (new_file_opened: USER.L$T);
                             // nothing changed, the old file put back where need be
    swap_new_file_replaced,  // USER.L$T is no longer the file swap_begin made
    swap_lock_lost,          // ROSTRIM.LCK is no longer the file the run locked
    swap_writer_found,       // writer
    swap_writer_unchecked,   // writer.err: the scan could not be made
    swap_stop_asked,         // stop
    swap_backup_not_made,    // err: USER.B$K
    swap_held,               // holder: another program has USER.LST open
    swap_not_renamed,        // err: USER.L$T over USER.LST
};

struct swap_outcome {
    swap_step step = swap_done;
    int err = 0;
    int generation = 0;  // the backup refused: 0 USER.BAK, n USER.BKn
    plat_stop stop = 0;
    int owner = 0;
    std::string old_owner, new_owner;  // swap_begin: the new file's owner is not the old one's
    writer_info writer;
    std::string holder;
    // swap_recover: USER.B$K left by a stopped run became USER.BAK, or
    // USER.R$K became USER.RST.
    bool left_kept = false, restored_kept = false;
    // swap_commit done: what went wrong once the new file was in place.
    int keep_err = 0;  // USER.B$K could not become USER.BAK (or USER.R$K USER.RST)
    // keep_err, swap_left_not_kept: the backup whose move up failed, the one
    // another program holds (0 USER.BAK, n USER.BKn); -1 for the old file's
    // own rename.
    int moved = -1;
    // The old file was opened for writing during the rename: kept under its
    // second name (opened_kept_aside), or, that being a copy, what was
    // written is not in any file the BBS reads (opened_lost).
    bool opened_kept_aside = false, opened_lost = false;
    bool new_file_opened = false;  // swap_opened: USER.L$T, not USER.LST
    // No lease could be taken (lease_err, or 0 where the file system's
    // leases do not see every writer, lease_fs), and the checks stood alone.
    bool no_lease = false;
    int lease_err = 0;
    std::string lease_fs;
    int sync_err = 0;  // the data directory's names could not be made durable
};

// backup: the run keeps a backup, so the backups must be fit to move.
swap_outcome swap_recover(const held_dir& dir, const run_paths& paths, bool backup);
// old is USER.LST, open for reading.
swap_outcome swap_begin(user_swap* s, const held_dir& dir, const run_paths& paths, plat_file* old);
// Gives 0, or the error; s->failed_record tells where it stopped.
int swap_write(user_swap* s, const unsigned char* bytes, size_t n);
// What becomes of the old file: nothing (NOBACKUP), the newest of the
// backups (BACKUP), or USER.RST (RESTORE, which leaves the backups alone).
enum swap_keep { keep_nothing, keep_backup, keep_restored };
// old is USER.LST as the pass read it; it is closed when the commit is done.
swap_outcome swap_commit(user_swap* s, user_reader* old, swap_keep keep);
// Removes every name the unit has made and not yet given over.
void swap_rollback();

// The leftover rule. A name counts as a stopped run's when it is a regular
// file, not a link, with one name (USER.B$K may instead be USER.LST itself),
// whose owner a run of ours can have been: root, the running user, the
// owner of USER.LST or of the data directory. Anything else was put there by
// someone else. A USER.L$T, USER.B$C or USER.N$K goes whoever made it, and
// whatever the run then decides (removing a name never writes through it;
// USER.N$K is never a backup); a USER.B$K that does not count may be someone's
// planted file, which no run may make its backup, nor its only copy of the
// old file, which no run may remove.
enum leftover { none_left, left_by_a_run, left_by_another };
struct leftovers {
    leftover new_file = none_left, copy_backup = none_left, temp_backup = none_left,
             temp_restored = none_left;
    file_identity temp_backup_id, temp_restored_id;  // the USER.B$K and USER.R$K judged, if any
};
// 0, or the error of looking at one of them.
int judge_leftovers(const held_dir& dir, const swap_names& names, leftovers* left);
// What RESTORE will read as generation g (0 USER.BAK, n USER.BKn) once its
// swap_recover has sorted out what a stopped run left, for ESTIMATE RESTORE
// to preview: a USER.B$K judged a run's, and not USER.LST or a copy equal
// to it, becomes USER.BAK after each generation has moved up into the
// lowest free name, so generation g is read from the name it has now
// (*name, in dir). *shifted says that such a shift is due. 0, or the error
// of looking.
int name_after_recovery(const held_dir& dir, const swap_names& names, int g, std::string* name,
                        bool* shifted);
// swap_recover's last step, apart for the test of a name planted between the
// judging and it: a USER.B$K judged a run's is removed (it is USER.LST itself,
// or a copy equal to it) or becomes USER.BAK; only the very file judged is
// acted on, and one that came after the judging is refused as planted.
swap_outcome recover_temp_backup(const held_dir& dir, const swap_names& names,
                                 const leftovers& judged);
