#include "bbsdata/stored_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {
// A length byte is unsigned: 255 characters and the terminator fit.
char result_area[256];

constexpr uint64_t ones = 0x0101010101010101ULL;
constexpr uint64_t highs = 0x8080808080808080ULL;

// Whether a word holds a byte that needs a look of its own: a colour-code
// introducer, a 0 byte, and (to test less) bytes 1 and 2, which the slow
// way then takes as the characters they are. Bytes are flagged by their
// high bit; a flag is exact up to the first true one, and those above it
// may be wrong, which only ever asks for the slow way where it was asked
// for already.
inline uint64_t special_bytes(uint64_t w) {
    static_assert(colour_code_ctrl < 4);
    uint64_t caret = w ^ (ones * colour_code_caret);
    return ((w - ones * 4) & ~w & highs) | ((caret - ones) & ~caret & highs);
}

// For a text of 0 to 16 characters, which bytes of its two words are its own.
struct text_bytes {
    uint64_t first, second;
};
constexpr uint64_t low_bytes(size_t n) {
    return n >= 8 ? ~0ULL : (1ULL << (8 * n)) - 1;
}
constexpr auto make_text_bytes() {
    struct {
        text_bytes of[17];
    } t{};
    for (size_t n = 0; n <= 16; n++) t.of[n] = {low_bytes(n), n > 8 ? low_bytes(n - 8) : 0};
    return t;
}
constexpr auto text_bytes_table = make_text_bytes();
constexpr const text_bytes* text_bytes_of = text_bytes_table.of;

}  // namespace

const char* strtp2c(const unsigned char* field, size_t room) {
    strtp2c_to(field, room, result_area);
    return result_area;
}

namespace {

// A text longer than two words, or one that needs a look at its bytes.
size_t convert_longer(const unsigned char* text, size_t len, size_t room, char* result) {
    if (std::endian::native == std::endian::little && len > 16 && len + 8 <= room && len <= 248) {
        uint64_t special = 0, w;
        size_t at = 0;
        for (; at + 8 <= len; at += 8) {
            std::memcpy(&w, text + at, 8);
            std::memcpy(result + at, &w, 8);
            special |= special_bytes(w);
        }
        if (at < len) {
            std::memcpy(&w, text + at, 8);
            std::memcpy(result + at, &w, 8);
            special |= special_bytes(w) & low_bytes(len - at);
        }
        if (!special) {
            result[len] = '\0';
            return len;
        }
    }
    size_t out = 0;
    for (size_t i = 0; i < len;) {
        unsigned char b = text[i];
        if (b == colour_code_ctrl || b == colour_code_caret) {
            i += 2;  // an introducer in the last place goes alone
        } else if (b == 0) {
            break;  // a stored 0 byte ends the text for every reader
        } else {
            result[out++] = static_cast<char>(b);
            i++;
        }
    }
    result[out] = '\0';
    return out;
}

}  // namespace

size_t strtp2c_to(const unsigned char* field, size_t room, char* result) {
    if (room == 0) {
        result[0] = '\0';
        return 0;
    }
    size_t len = field[0];
    if (len > room - 1) len = room - 1;
    // Most texts hold neither a colour code nor a 0 byte: they go across
    // eight bytes at a time, those past the text read but not taken (the
    // field's room holds them, and the result's 256 bytes the words
    // written), with no step per character. A name or a date is two words,
    // whatever its length, with no loop.
    if (std::endian::native == std::endian::little && len <= 16 && room >= 17) {
        uint64_t w0, w1;
        std::memcpy(&w0, field + 1, 8);
        std::memcpy(&w1, field + 9, 8);
        std::memcpy(result, &w0, 8);
        std::memcpy(result + 8, &w1, 8);
        const text_bytes& keep = text_bytes_of[len];
        if (!((special_bytes(w0) & keep.first) | (special_bytes(w1) & keep.second))) {
            result[len] = '\0';
            return len;
        }
    }
    return convert_longer(field + 1, len, room - 1, result);
}
