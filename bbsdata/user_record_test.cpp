/*
 * Builds zeroed records with a few bytes set at literal offsets and reads them back through the
 * inline readers, so a moved layout constant fails here.
 */
#include "bbsdata/user_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<unsigned char> record_with(size_t at, std::vector<unsigned char> bytes) {
    std::vector<unsigned char> rec(user_record_size, 0);
    // Unchecked copy: at plus the number of bytes must not pass user_record_size.
    std::copy(bytes.begin(), bytes.end(), rec.begin() + static_cast<long>(at));
    return rec;
}

// A view into v, not a copy: a temporary vector lasts only to the end of the full expression.
const user_record& as_record(const std::vector<unsigned char>& v) {
    return *reinterpret_cast<const user_record*>(v.data());
}

TEST(UserRecord, FieldsAtTheirPlaces) {
    EXPECT_EQ(user_calls(as_record(record_with(2059, {0x05, 0x00}))), 5);
    EXPECT_EQ(user_calls(as_record(record_with(2059, {0xFF, 0xFF}))), -1);
    // 0x80 << 8 is 32768, which the int16_t cast turns negative.
    EXPECT_EQ(user_calls(as_record(record_with(2059, {0x00, 0x80}))), -32768);
    EXPECT_EQ(user_calls(as_record(record_with(2059, {0x34, 0x12}))), 0x1234);  // low byte first

    EXPECT_TRUE(user_locked(as_record(record_with(406, {0x01}))));
    EXPECT_TRUE(user_deleted(as_record(record_with(406, {0x02}))));
    EXPECT_FALSE(user_locked(as_record(record_with(406, {0xFC}))));  // unused bits mean nothing
    // 0xFD lacks only bit 1, so a set locked bit must not read as deleted.
    EXPECT_FALSE(user_deleted(as_record(record_with(406, {0xFD}))));
    EXPECT_TRUE(user_protected(as_record(record_with(412, {0x80}))));
    EXPECT_FALSE(user_protected(as_record(record_with(412, {0x7F}))));
}

}  // namespace
