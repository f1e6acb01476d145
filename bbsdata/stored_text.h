// Text fields of the BBS files: a length byte, then that many code page 437
// characters, with the BBS's inline colour codes among them.
#pragma once

#include <cstddef>

// A colour code is an introducer, 0x03 or '^', and the one byte after it.
constexpr unsigned char colour_code_ctrl = 0x03;
constexpr unsigned char colour_code_caret = 0x5E;

// Converts the counted text at field into a terminated text with the colour
// codes removed. room is how many bytes of the record lie from field on; the
// conversion never reads past them. The result lives in one shared area that
// the next call overwrites, so callers copy it at once.
const char* strtp2c(const unsigned char* field, size_t room);
// The same conversion into out, which holds 256 bytes. Gives the length of
// the text as every caller reads it: a stored 0 byte ends it.
size_t strtp2c_to(const unsigned char* field, size_t room, char* out);
