// Any field, any room: the conversion stays inside the bytes it was given
// and never lets a colour-code introducer through.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bbsdata/stored_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> field(data, data + size);  // exact size: overreads are caught
    const char* out = strtp2c(field.data(), field.size());
    size_t n = std::strlen(out);
    if (n > 255 || (size > 0 && n > field[0])) std::abort();
    if (std::memchr(out, colour_code_ctrl, n) || std::memchr(out, colour_code_caret, n))
        std::abort();
    return 0;
}
