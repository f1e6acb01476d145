// The parts of windows.cpp that its own tests call directly, beside what
// platform.h gives every system: how Windows' error codes read, and the
// form a long path is given to Windows in.
#pragma once

#include <string>

// Reasons Windows gives that errno has no word for.
constexpr int err_locked = -101;     // another program's byte-range lock
constexpr int err_no_medium = -102;  // a drive with no disk in it

// A Windows error code as the error number error_text reads: the one
// table of them. at_open: the code came from opening a file, where a
// sharing violation means another program holds it (err_held).
int win_errno(unsigned long code, bool at_open);

// A full path (as GetFullPathNameW gives it) as Windows takes it at any
// length: from MAX_PATH characters on, terminator included, in the form
// that starts \\?\ and is not held to MAX_PATH.
std::wstring win_long_form(const std::wstring& full);
