#include "core/editor/register.h"

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"

namespace editor {

Register& the_register() {
    static Register* reg =
        new Register{std::pmr::string(app_memory::pool_resource()), false, false};
    return *reg;
}

void _reg_set(std::string_view text, bool linewise) {
    Register& r = the_register();
    r.text.assign(text);
    r.linewise = linewise;
    r.changed = true;
}

// The view cursor only: a linewise text goes below the cursor line, a charwise one after the
// cursor's character.
void _put_at_cursors(Editor* e, bool after) {
    Register& r = the_register();
    if (!e || r.text.empty()) return;
    buffer::Allocator alloc = rope_alloc(e);
    buffer::Cursor* c = e->cursor;
    if (r.linewise) {
        std::pmr::string text(r.text, app_memory::pool_resource());
        if (text.back() != '\n') text.push_back('\n');
        int64_t line = after ? c->line + 1 : c->line;
        int64_t at = buffer::rope_line_start(e->rope, line);
        if (after && line > buffer::rope_newlines(e->rope)) {
            text.pop_back();
            text.insert(text.begin(), '\n');
            at = buffer::rope_len(e->rope);
        }
        e->rope = buffer::rope_insert(e->rope, at, text, alloc);
        buffer::cursor_set(c, e->rope, line, 0, true);
    } else {
        int64_t at = buffer::cursor_offset(c, e->rope);
        if (after && at < buffer::rope_line_range(e->rope, c->line).second)
            at = next_char_offset(e, c->line, c->col);
        e->rope = buffer::rope_insert(e->rope, at, r.text, alloc);
        Line_Col lc = line_col_of_offset(e, at + static_cast<int64_t>(r.text.size()) - 1);
        buffer::cursor_set(c, e->rope, lc.line, lc.col, true);
    }
    e->modified = true;
}

} // namespace editor
