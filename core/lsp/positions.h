#pragma once
#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

// Columns as a language server counts them (UTF-16 code units) and as the editor does (bytes of
// the UTF-8 line). Invalid bytes count as one code point each.
namespace lsp {

// The UTF-16 units before byte `byte_col` of the line; a code point that starts before the
// column and ends after it counts whole. The column is clamped to the line.
int64_t utf16_units_before(std::string_view line, int64_t byte_col);
// The byte offset of UTF-16 column `units` in the line: code points are walked while they fit
// under the column; 0 for a column of 0 or less, the line's length for one beyond it.
int64_t byte_col_of_utf16(std::string_view line, int64_t units);

// Many UTF-16 columns of one line for the cost of one walk: `index` walks the line once and notes
// a checkpoint every few hundred bytes; `byte_col` then starts from where the previous column
// stopped, or from the closest checkpoint at or before the column when that is behind it, and
// gives byte_col_of_utf16's answer. The line's bytes must outlive the index.
struct Utf16_Line_Index {
    struct Checkpoint {
        int64_t units = 0, byte = 0;
    };
    static constexpr int64_t stride = 256; // bytes between checkpoints
    std::string_view line;
    std::pmr::vector<Checkpoint> checkpoints;
    mutable Checkpoint last; // where the previous column's walk stopped

    explicit Utf16_Line_Index(std::pmr::memory_resource* memory) : checkpoints(memory) {}
    void index(std::string_view text);
    int64_t byte_col(int64_t units) const;
};

} // namespace lsp
