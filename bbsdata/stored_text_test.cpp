#include "bbsdata/stored_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct text_case {
    std::vector<unsigned char> stored;  // length byte first
    std::string converted;
    const char* why;
};

TEST(StoredText, ConvertsCountedTextsAndDropsColourCodes) {
    const text_case cases[] = {
        {{0x00}, "", "empty"},
        {{0x05, 'H', 'e', 'l', 'l', 'o'}, "Hello", "plain"},
        {{0x07, '^', '1', 'H', 'e', 'l', 'l', 'o'}, "Hello", "caret code"},
        {{0x06, 0x03, '5', 'J', 'o', 'e', '!'}, "Joe!", "0x03 code"},
        {{0x04, 'A', '^', '^', 'B'}, "AB", "second caret is the colour byte"},
        {{0x03, 'A', 'b', '^'}, "Ab", "introducer in the last place dropped alone"},
        {{0x02, '^', 0x03}, "", "0x03 as a colour byte"},
        {{0x02, 'A', 'B', 'C'}, "AB", "bytes past the length are no part of it"},
        {{0x04, ' ', 'J', 'o', ' '}, " Jo ", "spaces stay"},
        {{0x03, 0xB0, 0xDB, 0xFF}, "\xB0\xDB\xFF", "graphics pass through"},
    };
    for (const text_case& c : cases) {
        EXPECT_EQ(strtp2c(c.stored.data(), c.stored.size()), c.converted) << c.why;
    }
}

TEST(StoredText, ZeroByteEndsTheTextForEveryCaller) {
    const unsigned char stored[] = {0x03, 'A', 0x00, 'B'};
    EXPECT_STREQ(strtp2c(stored, sizeof stored), "A");
    char out[256];
    EXPECT_EQ(strtp2c_to(stored, sizeof stored, out), 1u);  // the length callers compare
}

// What callers rely on: a result copied at once is whole, whatever the next
// call converts, and both forms of the conversion give the same text.
TEST(StoredText, AResultCopiedAtOnceStaysWhole) {
    const unsigned char first[] = {5, 'l', 'o', 'n', 'g', '!'};
    const unsigned char second[] = {0x02, 'a', 'b'};
    std::string kept = strtp2c(first, sizeof first);
    std::string next = strtp2c(second, sizeof second);
    EXPECT_EQ(kept, "long!");
    EXPECT_EQ(next, "ab");
    char out[256];
    size_t len = strtp2c_to(first, sizeof first, out);
    EXPECT_EQ(std::string(out, len), kept);
}

TEST(StoredText, LengthAbove127ReadsUnsigned) {
    std::vector<unsigned char> stored(256, 'x');
    stored[0] = 255;
    EXPECT_EQ(std::string(strtp2c(stored.data(), stored.size())), std::string(255, 'x'));
}

TEST(StoredText, NeverReadsPastTheRecord) {
    // Every length byte against every shorter room: the result holds only
    // bytes inside the room (the sanitizer build catches any read beyond).
    for (size_t room = 0; room <= 4; room++) {
        std::vector<unsigned char> field(room ? room : 1, 'z');
        field[0] = 200;
        std::string got = strtp2c(field.data(), room);
        EXPECT_EQ(got, std::string(room > 1 ? room - 1 : 0, 'z')) << "room " << room;
    }
}

// Texts inside a record's worth of room go a word at a time: any mix of
// plain bytes, introducers, 0 bytes and line ends, at every length and
// alignment, and rooms that end inside the text or just past it, against
// the conversion read character by character.
TEST(StoredText, WordAtATimeAgreesWithCharacterByCharacter) {
    auto slow = [](const unsigned char* field, size_t room) {
        std::string out;
        if (room == 0) return out;
        size_t len = field[0] < room - 1 ? field[0] : room - 1;
        for (size_t i = 1; i <= len; i++) {
            if (field[i] == 0x03 || field[i] == '^')
                i++;
            else if (field[i] == 0)
                break;
            else
                out += static_cast<char>(field[i]);
        }
        return out;
    };
    const unsigned char bytes[] = {'A',  'z',  ' ',  0x03, '^',  0x00,
                                   '\n', 0xDB, 0xFF, '7',  0x01, 0x02};
    unsigned seed = 1988;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    std::vector<unsigned char> record(400);
    for (int n = 0; n < 200000; n++) {
        unsigned rare = next() % 4;  // how often the bytes that need a look come
        for (unsigned char& b : record)
            b = next() % 8 < rare ? bytes[3 + next() % 3] : bytes[next() % sizeof bytes];
        size_t at = next() % 20;
        record[at] = static_cast<unsigned char>(next() % 4 ? next() % 40 : next() % 256);
        size_t room = next() % 2 ? record.size() - at : 1 + next() % 60;
        char out[256];
        size_t len = strtp2c_to(record.data() + at, room, out);
        std::string want = slow(record.data() + at, room);
        ASSERT_EQ(std::string(out), want) << "case " << n;
        ASSERT_EQ(len, want.size()) << "case " << n;
    }
}

}  // namespace
