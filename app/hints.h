// The second line of a failure that says what to fix, where the system's
// reason alone does not: shown after the reason, on the console and on
// standard error, never in the report. Each gives "" where it does not apply.
#pragma once

#include <string>

#include "bbsdata/replace.h"
#include "bbsdata/status_file.h"

// USER.L$T could not be made (err): the data directory is closed to the
// run's account, or on a file system mounted read-only.
std::string unwritable_dir_hint(const user_file_names& names, const run_paths& host, int err);
// USER.LST could not be opened (err) for a run that replaces it: the file
// may carry the read-only attribute, which even root is held to, or lie on
// a read-only mount.
std::string read_only_hint(const user_file_names& names, const run_paths& host, int err,
                           bool process);
// A report file (name, at host) could not be opened (err) because it is
// another account's.
std::string other_owner_hint(const std::string& name, const std::string& host, int err);
// A user file that is no file (err): the data path ends in a name that
// Windows takes for a device wherever it stands.
std::string device_hint(const std::string& name, const std::string& host, int err);
// USER.LST could not be opened: a data path that no path can be (control
// bytes, or no separator at all) is most likely another version's layout
// of STATUS.DAT.
std::string foreign_status_hint(const user_file_names& names);
// The first of two hints that applies.
std::string first_hint(const std::string& hint, const std::string& otherwise);

// ESTIMATE, with TZ unset: the day counts are Eastern time's, which a sysop
// elsewhere may not expect.
void note_unset_zone();
