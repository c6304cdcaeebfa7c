/*
 * Fills the focused editor with fixed visual state, so that what is painted next has something of
 * each kind to show. The main cursor is placed first, because the extra cursors, the ghost text
 * and the completion float all take their position from it. Line numbers are capped at the rope's
 * newline count, so a short text still gets the whole scene, with items sharing its last line.
 */
#include "windows/paint/render_stage.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/float/float.h"
#include "core/panetree/ops.h"

namespace render {

void snapshot_stage() {
    editor::Editor* e = panetree::focused_editor();
    if (!e || !e->rope || !e->cursor) return;
    int64_t n = buffer::rope_newlines(e->rope);
    e->mode = editor::Mode::Visual;
    e->visual_anchor_line = n == 0 ? 0 : 1;
    e->visual_anchor_col = 0;
    buffer::cursor_set(e->cursor, e->rope, std::min<int64_t>(n, 3), 4, true);
    e->search_pattern.set("e");
    e->diagnostics.clear();
    // k gives both line and severity: 5 to 8 become severities 1 to 4. With n = 6 the lines are 5,
    // 6, 6, 6.
    for (int32_t k = 5; k <= 8; k++) {
        editor::Diagnostic_Row d;
        d.line = int32_t(std::min<int64_t>(k, n));
        d.col = 0;
        d.end_col = 6;
        d.severity = k - 4;
        static constexpr char message[] = "staged diagnostic";
        std::memcpy(d.message.data(), message, sizeof message);
        e->diagnostics.push_back(d);
    }
    e->cursors.clear();
    for (int64_t line : {int64_t(10), int64_t(11)}) {
        buffer::Cursor c = *e->cursor;
        c.line = std::min(n, line);
        c.col = 2;
        e->cursors.push_back(c);
    }
    e->ghost.set("ghost suggestion");
    // A byte offset in the whole text: the start of the cursor's line plus its column.
    e->ghost_anchor = buffer::rope_line_start(e->rope, e->cursor->line) + e->cursor->col;
    std::array<float_::Item, 3> items;
    items[0].label = "staged_alpha";
    items[0].detail = "fn()";
    items[0].documentation =
        "Staged documentation body for the side panel, long enough that the framesetter has to "
        "break it across several lines.\nA second paragraph after a hard newline, which a "
        "typesetter loop would silently run together with the first.";
    items[1].label = "staged_beta";
    items[1].detail = "var";
    items[2].label = "staged_gamma";
    items[2].deprecated = true;
    float_::open(float_::Kind::Autocomplete, e, int32_t(e->cursor->line), int32_t(e->cursor->col),
                 e->ghost_anchor, items, 10, 0, float_::Anchor::CursorCell,
                 float_::FilterKind::Substring);
}

} // namespace render
