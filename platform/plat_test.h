// What the unit tests reach of the platform unit beyond platform.h: calls
// the program itself has no use for, given by every system.
#pragma once

#include <string>

#include "platform/platform.h"

// Creates path exclusively for writing, after removing a stale file of that
// name; never through a link planted under it.
int plat_create_new(const std::string& path, plat_file** f);
// Opens dir to be held, as plat_lock_run does without locking it; 0 or
// the error. Released by plat_release_dir.
int plat_hold_dir(const std::string& dir, held_dir* held);
