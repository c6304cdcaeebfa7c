#pragma once
#include <cstdint>
#include <memory_resource>
#include <string_view>

#include "core/editor/theme.h"
#include "core/filetree/git_status.h"
#include "tui/screen.h"

namespace editor {
struct Editor;
}

// The file-tree pane's rows: the header with the root's name and five buttons, then one row per
// visible entry with guides, chevron, name and git mark.
namespace tui {

// The colour of a git state's mark and name.
Rgb git_status_color(const editor::Theme& palette, filetree::Git_Kind kind);
// The text cut to fewer than `columns` columns with "…" after it; empty when columns ≤ 1.
std::string_view _ellipsize(std::string_view text, int32_t columns, std::pmr::memory_resource* mem);
// Paints the tree's body (every row but the status row) into (x, y, w, h).
void draw_tree_rows(bool focused, int32_t x, int32_t y, int32_t w, int32_t h,
                    const editor::Theme& palette, std::pmr::memory_resource* mem);

} // namespace tui
