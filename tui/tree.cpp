/*
 * Draws the file tree panel into the screen's cell grid: a header line with buttons and, below it,
 * the visible part of the rows. draw_tree_rows syncs the view, sets the clip, and passes each
 * visible row to paint_row before painting the header. Names too long for their columns are
 * shortened into memory from the caller's resource, which must stay valid while they are drawn.
 */
#include "tui/tree.h"

#include <algorithm>
#include <string>

#include "core/editor/editor.h"
#include "core/filetree/filetree.h"
#include "core/filetree/rows.h"
#include "tui/paint.h"

namespace tui {

namespace {

using editor::Color;
using editor::Slot;
using filetree::Git_Kind;
using filetree::Row;
using filetree::Row_Kind;

void tint(int32_t x, int32_t y, int32_t w, const Color& c, float alpha) {
    screen_fill(x, y, w, 1, c.r, c.g, c.b, alpha);
}

int32_t put(int32_t x, int32_t y, std::string_view text, Rgb fg, uint8_t attrs = 0) {
    return screen_put_string(x, y, text, fg, attrs, {});
}

// Relies on the order of Git_Kind: kinds below Untracked have no mark. A directory gets a dot
// whatever its kind from there on.
std::string_view git_mark(Git_Kind kind, bool dir) {
    if (kind < Git_Kind::Untracked) return {};
    if (dir) return "•";
    switch (kind) {
    case Git_Kind::Untracked: return "?";
    case Git_Kind::Added: return "A";
    case Git_Kind::Modified: return "M";
    case Git_Kind::Deleted: return "D";
    case Git_Kind::Conflict: return "U";
    default: return {};
    }
}

// The text in `columns` cells at most: whole when it fits, else shortened with "…".
std::string_view fitted(std::string_view text, int32_t columns, std::pmr::memory_resource* mem) {
    // The result points into text or into mem, so it is valid only as long as both are.
    if (display_width(text, static_cast<int64_t>(text.size())) <= columns) return text;
    return _ellipsize(text, columns, mem);
}

void paint_row(const Row& r, bool focused, int32_t x, int32_t row, int32_t w, bool git_loaded,
               const editor::Theme& pal, std::pmr::memory_resource* mem) {
    if (!r.selected) {
        if (r.open) tint(x, row, w, pal[Slot::Tree_Row_Open], pal[Slot::Tree_Row_Open].a);
        if (r.hovered) tint(x, row, w, pal[Slot::Tree_Row_Hover], pal[Slot::Tree_Row_Hover].a);
        if (r.focused_open) put(x, row, "▎", rgb_of(pal[Slot::Tree_Dir_Fg]));
    } else {
        const Color& c = pal[Slot::Tree_Row_Selected];
        // With focus the selection is twice as strong, capped at opaque: 0.2 becomes 0.4 and 0.6
        // becomes 1. Tints come before the text because an opaque fill erases what is under it.
        tint(x, row, w, c, focused ? std::min(1.0f, 2 * c.a) : c.a);
        put(x, row, "▎", rgb_of(pal[Slot::Tree_Dir_Fg]));
    }
    if (r.kind == Row_Kind::Empty) {
        put(x + 1, row, r.text, rgb_of(pal[Slot::Syn_Comment]));
        return;
    }
    int32_t depth = std::min(r.depth, 32);
    Rgb guide = rgb_of(pal[Slot::Tree_Indent_Guide]);
    for (int32_t j = 0; j + 1 < depth; ++j) put(x + 1 + 2 * j, row, "│", guide);
    if (depth > 0) put(x + 1 + 2 * (depth - 1), row, r.last_child ? "└" : "│", guide);
    if (r.chevron != 0)
        put(x + 1 + 2 * depth, row, r.chevron == 2 ? "▾" : "▸", rgb_of(pal[Slot::Tree_Chevron]));

    // Each level takes two columns. At x 0 and depth 2 the guides are at 1 and 3, the chevron at 5
    // and the name at 7. With w 30 and git loaded, right is 27, so the name has columns 7 to 26
    // and the mark stands at 27.
    int32_t nx = x + 3 + 2 * depth;
    int32_t right = x + w - 1 - (git_loaded ? 2 : 0);
    Rgb name;
    // Ignored files and dotfiles are dimmed before the status is looked at, so a modified dotfile
    // has a dim name but still a mark in the modified colour.
    if (r.git == Git_Kind::Ignored || r.dotfile)
        name = rgb_of(pal[Slot::Syn_Comment]);
    else if (r.git >= Git_Kind::Untracked && r.git <= Git_Kind::Conflict)
        name = git_status_color(pal, r.git);
    else
        name = rgb_of(pal[r.kind == Row_Kind::Dir ? Slot::Tree_Dir_Fg : Slot::Syn_Text]);
    if (right - nx >= 1) {
        push_clip(nx, row, right - nx, 1);
        put(nx, row, fitted(r.text, right - nx, mem), name);
        pop_clip();
    }
    if (git_loaded) {
        std::string_view mark = git_mark(r.git, r.kind == Row_Kind::Dir);
        if (!mark.empty()) put(right, row, mark, git_status_color(pal, r.git));
    }
}

void paint_header(int32_t x, int32_t y, int32_t w, const editor::Theme& pal,
                  std::pmr::memory_resource* mem) {
    Row header = filetree::row_at(0);
    if (!header.valid) return;
    const Color& bg = pal[Slot::Statusbar_Dim_Bg];
    screen_fill(x, y, w, 1, bg.r, bg.g, bg.b, 1);
    // The title ends one column before the buttons: at w 30 it has columns 1 to 17 and the buttons
    // stand at 19, 21, 23, 25 and 27. Below 14 no title column is left.
    if (w >= 14) {
        push_clip(x + 1, y, w - 13, 1);
        put(x + 1, y, fitted(header.text, w - 13, mem), rgb_of(pal[Slot::Line_Num_Active]),
            Attr_Bold);
        pop_clip();
    }
    static constexpr std::string_view buttons[] = {"+", "▤", "↻", "⊟", "↑"};
    Rgb c = rgb_of(pal[Slot::Tree_Chevron]);
    // In a panel narrower than 11 the first buttons fall left of x, where the caller's clip cuts
    // them off.
    for (int32_t i = 0; i < 5; ++i) put(x + w - 11 + 2 * i, y, buttons[i], c);
}

} // namespace

Rgb git_status_color(const editor::Theme& pal, Git_Kind kind) {
    switch (kind) {
    case Git_Kind::Untracked: return rgb_of(pal[Slot::Tree_Git_Untracked]);
    case Git_Kind::Added: return rgb_of(pal[Slot::Gitdiff_Added]);
    case Git_Kind::Modified: return rgb_of(pal[Slot::Gitdiff_Modified]);
    case Git_Kind::Deleted: return rgb_of(pal[Slot::Gitdiff_Deleted]);
    case Git_Kind::Conflict: return rgb_of(pal[Slot::Diag_Error]);
    default: return rgb_of(pal[Slot::Syn_Comment]);
    }
}

std::string_view _ellipsize(std::string_view text, int32_t columns,
                            std::pmr::memory_resource* mem) {
    if (columns <= 1) return {};
    // The longest prefix narrower than the room ends where the character covering its last
    // column starts.
    size_t cut = static_cast<size_t>(byte_at_column(text, columns - 1));
    constexpr std::string_view ellipsis = "…";
    char* bytes = static_cast<char*>(mem->allocate(cut + ellipsis.size(), 1));
    std::copy_n(text.data(), cut, bytes);
    std::copy(ellipsis.begin(), ellipsis.end(), bytes + cut);
    return {bytes, cut + ellipsis.size()};
}

void draw_tree_rows(bool focused, int32_t x, int32_t y, int32_t w, int32_t h,
                    const editor::Theme& pal, std::pmr::memory_resource* mem) {
    bool git_loaded = filetree::status_loaded;
    filetree::sync_view(static_cast<float>(h - 1), 1);
    push_clip(x, y, w, h - 1);
    if (h >= 3) {
        const editor::Editor* e = filetree::tree_editor;
        int64_t top = e && e->cursor && e->rope ? e->cursor->top : 1;
        // Row 0 is the header, so indexes run from 1 to rows.size(). With no rows the end is 2, so
        // index 1 is still asked for.
        int64_t end = filetree::rows.empty() ? 2 : static_cast<int64_t>(filetree::rows.size()) + 1;
        // The header takes line y and the panel's last line is left alone: with h 10 the rows go
        // on y + 1 to y + 8.
        for (int32_t i = 1; i <= h - 2; ++i) {
            int64_t k = top + i - 1;
            if (k < 0 || k >= end) break;
            Row r = filetree::row_at(k);
            if (!r.valid || r.kind == Row_Kind::Header) continue;
            paint_row(r, focused, x, y + i, w, git_loaded, pal, mem);
        }
    }
    paint_header(x, y, w, pal, mem);
    pop_clip();
}

} // namespace tui
