#include "core/editor/cmdline_pickers.h"

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/process_settings.h"
#include "core/editor/trim.h"

namespace editor {

std::pmr::vector<float_::Item> (*chat_picker_items_hook)(std::string_view,
                                                         std::pmr::memory_resource*) = nullptr;

bool open_chat_slash_picker(Editor* e) {
    e->chat_picker_active = false;
    if (!chat_picker_items_hook || !is_chat_buffer(e) || !e->cursors.empty()) return false;
    int64_t line = e->cursor->line;
    if (buffer::rope_line_len(e->rope, line) != 1 || e->cursor->col != 1) return false;
    int64_t above = line - 1;
    std::pmr::memory_resource* pool = app_memory::pool_resource();
    for (; above >= 0; --above) {
        std::pmr::string text = buffer::rope_get_line(e->rope, above, pool);
        std::string_view t = _trim(text);
        if (t.empty()) continue;
        if (t != "### User") return false;
        break;
    }
    if (above < 0) return false;
    std::pmr::vector<float_::Item> items = chat_picker_items_hook("slash", pool);
    if (items.empty()) return false;
    int64_t at = buffer::cursor_offset(e->cursor, e->rope);
    if (!float_::open(float_::Kind::Autocomplete, e, static_cast<int32_t>(line), 0, at - 1, items,
                      12, 0, float_::Anchor::CursorCell, float_::FilterKind::Substring))
        return false;
    e->chat_picker_active = true;
    return true;
}

} // namespace editor
