#pragma once
#include <cstdint>
#include <string_view>

// Columns as a language server counts them (UTF-16 code units) and as the editor does (bytes of
// the UTF-8 line). Invalid bytes count as one code point each.
namespace lsp {

// The UTF-16 units before byte `byte_col` of the line; a code point that starts before the
// column and ends after it counts whole. The column is clamped to the line.
int64_t utf16_units_before(std::string_view line, int64_t byte_col);
// The byte offset of UTF-16 column `units` in the line: code points are walked while they fit
// under the column; 0 for a column of 0 or less, the line's length for one beyond it.
int64_t byte_col_of_utf16(std::string_view line, int64_t units);

} // namespace lsp
