// Finding DOS file names on a Linux file system.
//
// The BBS stores names such as C:\BBS\DATA\USER.LST. They are formed and shown
// in that form; only the moment a file is opened, created, renamed or removed
// asks for the host path:
//
//  - A name with no backslash and no drive letter is a host path as it stands
//    (on a host with drives, one that starts with "/" is a DOS name too).
//  - Otherwise it is a DOS name, in which backslashes and slashes both
//    separate directories, as in DOS, and the dots that end a name are
//    dropped (DATA. is DATA). A name with a drive letter, or a leading
//    separator (drive C), has its "." and ".." resolved by text first,
//    never above the drive's root (C:\..\X is C:\X) nor, for a name
//    without a leading separator, above the current directory. A
//    drive-absolute name then lies under $ROSTRIM_DRIVE_X when that is set,
//    X the drive letter, and otherwise under the nearest ancestor of the
//    current directory, itself included, that holds the name's
//    directories: never the host's root, but a drive's or share's root on
//    a host with drives, other than the root of the drive of the name's
//    own letter (the real C:\ for C:\BBS\DATA\). Where none holds them the name lies under the
//    current directory, and fails to open there. A drive-absolute name
//    with no directory at all (C:\USER.LST) needs its variable: without it
//    dos_host_path gives "", which names no file. A name with a drive letter but no
//    leading separator, or with neither, is relative to the current
//    directory.
//  - Each DOS directory name, and the last name of every path, is matched
//    against its folder's listing, never by trying the name itself,
//    exactly first and then without regard to the case of A to Z. Where
//    several entries match, the one first in byte order wins. A name that
//    matches nothing is used as written, so a file created under it takes
//    that spelling. A name with "~" and a digit is matched against the
//    folder's own names first, and only then left to the system, which may
//    take it for a short name of its own (dos_short_name_taken).
#pragma once

#include <string>

std::string dos_host_path(const std::string& dos_name);

// Where a DOS name was looked for on this machine, for the sysop whose file
// was not found there.
struct dos_lookup {
    bool dos = false;        // a DOS name; a host path needs no telling
    bool searched = false;   // drive-absolute, with no ROSTRIM_DRIVE_X set
    bool no_folder = false;  // searched, but with no directory to search for
    char drive = 'C';        // upper case; C for a name with a separator first
    std::string dos_rest;    // the name without its drive, as written
    // The host path tried (made absolute), or for a search the current
    // directory it started from.
    std::string where;
};
dos_lookup describe_dos_lookup(const std::string& dos_name, const std::string& host_path);

// The entry of dir that the name stands for, as the folder's own listing
// spells it: the exact name when it is there, else the first in byte order
// that equals it but for the case of A to Z, else the name itself (also
// where the folder cannot be read). dir "" is the current directory.
std::string match_dir_entry(const std::string& dir, const std::string& name);

// The first name that only the system's short names found ("" for none):
// the emulator numbers its short names in its own way.
std::string dos_short_name_taken();

// Another entry of the file's folder differs from its name only in the case
// of A to Z. DOS cannot hold both; on a host that can, whoever may write the
// folder could have put one beside the real file for the match to find.
bool has_case_twin(const std::string& host_path);

// The directory part of a host path ("." for a bare name).
std::string host_dir_of(const std::string& host_path);
