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

namespace {

// Walks code points from `at` while they fit under `units`; `at` ends on the last boundary reached.
void walk_to_units(std::string_view line, Utf16_Line_Index::Checkpoint& at, int64_t units) {
    int64_t i = at.byte, count = at.units;
    const int64_t n = int64_t(line.size());
    while (i < n && count < units) {
        if (uint8_t(line[size_t(i)]) < 0x80) {
            ++count, ++i;
            continue;
        }
        buffer::utf8::Decoded d = buffer::utf8::decode(line, i);
        if (d.len == 0) break;
        int64_t w = d.cp > 0xFFFF ? 2 : 1;
        if (count + w > units) break;
        count += w;
        i += d.len;
    }
    at = {count, i};
}

} // namespace

int64_t byte_col_of_utf16(std::string_view line, int64_t units) {
    if (units <= 0 || line.empty()) return 0;
    Utf16_Line_Index::Checkpoint at;
    walk_to_units(line, at, units);
    return at.byte;
}

void Utf16_Line_Index::index(std::string_view text) {
    line = text;
    last = {};
    checkpoints.clear();
    checkpoints.reserve(size_t(int64_t(text.size()) / stride + 1));
    checkpoints.push_back({0, 0});
    int64_t units = 0, next = stride;
    for (int64_t i = 0; i < int64_t(text.size());) {
        if (i >= next) {
            checkpoints.push_back({units, i});
            next = i + stride;
        }
        if (uint8_t(text[size_t(i)]) < 0x80) {
            ++units, ++i;
            continue;
        }
        buffer::utf8::Decoded d = buffer::utf8::decode(text, i);
        if (d.len == 0) break;
        units += d.cp > 0xFFFF ? 2 : 1;
        i += d.len;
    }
}

int64_t Utf16_Line_Index::byte_col(int64_t units) const {
    if (units <= 0 || line.empty() || checkpoints.empty()) return 0;
    // Columns in rising order resume where the last one stopped; others start from the last
    // checkpoint whose units fit under the column. The walk from the line start passes through
    // either point with the same count.
    Checkpoint at = last;
    if (at.units > units) {
        auto after = std::upper_bound(checkpoints.begin(), checkpoints.end(), units,
                                      [](int64_t u, const Checkpoint& c) { return u < c.units; });
        at = *(after - 1);
    }
    walk_to_units(line, at, units);
    last = at;
    return at.byte;
}

} // namespace lsp
