#include "rules/restore.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

user_record named(const char* name) {
    user_record r{};
    r.bytes[user_name_at] = static_cast<unsigned char>(std::strlen(name));
    std::memcpy(r.bytes + user_name_at + 1, name, std::strlen(name));
    r.bytes[calls_at] = 7;
    return r;
}

user_record deleted(user_record r) {
    r.bytes[flags_at] |= flag_deleted;
    return r;
}

TEST(Restore, PutsBackOnlyWhatATrimAloneChanged) {
    const user_record before = named("ALICE");
    user_record locked_since = deleted(before);
    locked_since.bytes[flags_at] |= flag_locked;  // another bit of the same byte
    user_record called_since = deleted(before);
    called_since.bytes[calls_at]++;
    user_record last_byte = deleted(before);
    last_byte.bytes[user_record_size - 1] = 1;
    struct {
        const char* what;
        user_record now, before;
        restore_verdict want;
    } cases[] = {
        {"deleted by the trim", deleted(before), before, restore_put_back},
        {"not deleted now", before, before, restore_untouched},
        {"deleted in the backup already", deleted(before), deleted(before), restore_untouched},
        {"locked out since", locked_since, before, restore_changed_since},
        {"called since", called_since, before, restore_changed_since},
        {"the record's last byte", last_byte, before, restore_changed_since},
    };
    for (const auto& c : cases) {
        run_tallies t;
        restore_match m;
        EXPECT_EQ(restore_record(c.now, &c.before, 5, &t, &m), c.want) << c.what;
        // A user put back is counted as the run's, and no longer as deleted.
        bool back = c.want == restore_put_back;
        EXPECT_EQ(t.eligible_count, back ? 1 : 0) << c.what;
        EXPECT_EQ(t.deleted_count, back ? 0 : int64_t(user_deleted(c.now))) << c.what;
        EXPECT_EQ(m.common, 1) << c.what;
    }
}

TEST(Restore, RecordZeroAndRecordsPastTheBackupAreOnlyCounted) {
    const user_record before = named("ALICE");
    const user_record now = deleted(before);
    run_tallies t;
    restore_match m;
    EXPECT_EQ(restore_record(now, &before, 0, &t, &m), restore_untouched);
    EXPECT_EQ(t.deleted_count, 0);  // record 0 holds no user
    EXPECT_EQ(restore_record(now, nullptr, 9, &t, &m), restore_untouched);
    EXPECT_EQ(t.deleted_count, 1);
    EXPECT_EQ(t.eligible_count, 0);
    EXPECT_EQ(m.common, 0);
}

TEST(Restore, TheBackupMustBeOfThisBoard) {
    restore_match m;
    run_tallies t;
    user_record alice = named("ALICE"), bob = named("BOB");
    restore_record(alice, &alice, 1, &t, &m);
    restore_record(alice, &bob, 2, &t, &m);
    EXPECT_EQ(m.common, 2);
    EXPECT_EQ(m.same_names, 1);
    EXPECT_TRUE(same_board(m));  // half is enough
    restore_record(bob, &alice, 3, &t, &m);
    EXPECT_FALSE(same_board(m));
    EXPECT_TRUE(shares_a_user(m));
    EXPECT_TRUE(same_board(restore_match()));  // nothing to compare
}

TEST(Restore, ABackupWithNoUserInCommonSharesNone) {
    user_record alice = named("ALICE"), bob = named("BOB");
    restore_match none;  // an empty backup, or one of record 0 alone
    EXPECT_FALSE(shares_a_user(none));
    restore_match strangers;  // every user differs
    run_tallies t;
    restore_record(alice, &bob, 1, &t, &strangers);
    restore_record(bob, &alice, 2, &t, &strangers);
    restore_record(alice, &alice, 0, &t, &strangers);  // record 0 is nobody's
    EXPECT_EQ(strangers.common, 2);
    EXPECT_FALSE(shares_a_user(strangers));
}

TEST(Restore, NamesCompareAsFarAsTheirLengthAndField) {
    user_record a = named("ALICE"), b = named("ALICE");
    b.bytes[user_name_at + 6] = 'X';  // past the name: not looked at
    EXPECT_TRUE(same_user_name(a, b));
    b.bytes[user_name_at + 5] = 'X';
    EXPECT_FALSE(same_user_name(a, b));
    // A length byte past the field compares the field and no further.
    user_record c = named("ALICE"), d = named("ALICE");
    c.bytes[user_name_at] = d.bytes[user_name_at] = 200;
    d.bytes[user_name_width] = 'X';
    EXPECT_TRUE(same_user_name(c, d));
    d.bytes[user_name_width - 1] = 'X';
    EXPECT_FALSE(same_user_name(c, d));
}

}  // namespace
