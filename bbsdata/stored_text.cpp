#include "bbsdata/stored_text.h"

namespace {
// A length byte is unsigned: 255 characters and the terminator fit.
char result_area[256];
}  // namespace

const char* strtp2c(const unsigned char* field, size_t room) {
    strtp2c_to(field, room, result_area);
    return result_area;
}

size_t strtp2c_to(const unsigned char* field, size_t room, char* result) {
    size_t out = 0;
    if (room > 0) {
        size_t len = field[0];
        if (len > room - 1) len = room - 1;
        for (size_t i = 1; i <= len;) {
            unsigned char b = field[i];
            if (b == colour_code_ctrl || b == colour_code_caret) {
                i += 2;  // an introducer in the last place goes alone
            } else {
                result[out++] = static_cast<char>(b);
                i++;
            }
        }
    }
    result[out] = '\0';
    size_t text = 0;
    while (result[text] != '\0') text++;
    return text;
}
