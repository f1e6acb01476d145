// One record of the user file, USER.LST: 2089 bytes, record n holding user
// n, record 0 holding no user. Only the layout: nothing here reads a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t user_record_size = 2089;

// Byte places within a record.
constexpr size_t user_name_at = 0;
constexpr size_t user_name_width = 37;  // the length byte and up to 36 characters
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

inline bool user_locked(const user_record& r) {
    return r.bytes[flags_at] & flag_locked;
}
inline bool user_deleted(const user_record& r) {
    return r.bytes[flags_at] & flag_deleted;
}
inline bool user_protected(const user_record& r) {
    return r.bytes[protect_at] & flag_protected;
}
inline int16_t user_calls(const user_record& r) {
    return static_cast<int16_t>(r.bytes[calls_at] | (r.bytes[calls_at + 1] << 8));
}

// A trimmed record differs from its copy before the trim in the deleted bit
// alone: a deleted user cannot call.
inline bool same_but_deleted_bit(const user_record& a, const user_record& b) {
    return std::memcmp(a.bytes, b.bytes, flags_at) == 0 &&
           ((a.bytes[flags_at] ^ b.bytes[flags_at]) & ~flag_deleted) == 0 &&
           std::memcmp(a.bytes + flags_at + 1, b.bytes + flags_at + 1,
                       user_record_size - flags_at - 1) == 0;
}

// The user names as stored, the length byte and the characters it counts
// (no more than the field holds); what lies after them is not looked at.
inline bool same_user_name(const user_record& a, const user_record& b) {
    size_t len = a.bytes[user_name_at];
    if (len > user_name_width - 1) len = user_name_width - 1;
    return std::memcmp(a.bytes + user_name_at, b.bytes + user_name_at, len + 1) == 0;
}
