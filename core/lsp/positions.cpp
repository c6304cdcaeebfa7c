#include "core/lsp/positions.h"

#include <algorithm>

#include "core/buffer/utf8.h"

namespace lsp {

int64_t utf16_units_before(std::string_view line, int64_t byte_col) {
    int64_t col = std::clamp<int64_t>(byte_col, 0, int64_t(line.size()));
    int64_t units = 0;
    for (int64_t i = 0; i < col;) {
        buffer::utf8::Decoded d = buffer::utf8::decode(line, i);
        if (d.len == 0) break;
        units += d.cp > 0xFFFF ? 2 : 1;
        i += d.len;
    }
    return units;
}

int64_t byte_col_of_utf16(std::string_view line, int64_t units) {
    if (units <= 0 || line.empty()) return 0;
    int64_t count = 0, i = 0;
    while (i < int64_t(line.size()) && count < units) {
        buffer::utf8::Decoded d = buffer::utf8::decode(line, i);
        if (d.len == 0) break;
        int64_t w = d.cp > 0xFFFF ? 2 : 1;
        if (count + w > units) break;
        count += w;
        i += d.len;
    }
    return i;
}

} // namespace lsp
