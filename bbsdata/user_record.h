// One record of the user file, USER.LST: 2089 bytes, record n holding user
// n, record 0 holding no user. Only the layout: nothing here reads a file.
#pragma once

#include <cstddef>
#include <cstdint>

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
