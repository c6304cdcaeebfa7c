// Opening a chat pane: a floating "[chat]" pane seeded with what the source pane shows.
#include <string>

#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/chat/agents.h"
#include "core/chat/seed.h"
#include "core/editor/arena.h"
#include "core/editor/chat_extract.h"
#include "core/editor/editor.h"
#include "core/editor/undo.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "windows/base/files.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/chat_proc.h"

namespace windows {

namespace {

// Must equal the kind that the tests count as a chat float, which is 2.
constexpr int32_t chat_float_kind = 2;

std::string seed_of(editor::Editor* source) {
    // With no source the seed stays empty, and editor_chat_open then falls back to a bare user
    // heading.
    if (!source) return {};
    editor::Arena_Region region = editor::arena_begin(&source->arena);
    std::string seed;
    {
        // The extracted text lives in the source's arena, so the inner scope destroys it before
        // arena_end gives that memory back. The seed is an ordinary string and outlives the
        // region.
        std::pmr::string text = editor::editor_extract_for_chat(source, &source->arena);
        seed = chat::format_seed_context(text, editor::editor_path(source));
    }
    editor::arena_end(region);
    return seed;
}

} // namespace

void editor_chat_open(App&, editor::Editor* source) {
    std::string seed = seed_of(source);
    editor::Editor* e = nullptr;
    // The count is checked before opening, so a full float table ends in the same error path as a
    // failed open.
    if (panetree::state && panetree::state->float_count < panetree::max_floats)
        e = panetree::open_float_pane(chat_float_kind, true);
    if (!e) {
        if (source) set_status_message(source, "E: chat pane failed");
        return;
    }
    editor::editor_set_content(e, seed.empty() ? std::string_view("### User\n\n") : seed, "[chat]");
    if (e->cursor && e->rope) {
        int64_t last = buffer::rope_newlines(e->rope);
        buffer::cursor_set(e->cursor, e->rope, last, buffer::rope_line_len(e->rope, last), false);
        buffer::cursor_clamp_col(e->cursor, e->rope, false);
        // The undo step is taken here, with the seed in place, and insert_undo_taken marks it as
        // done for this insert. One undo then removes the typed prompt and leaves the seed.
        editor::_push_undo(e);
        e->insert_undo_taken = true;
        e->mode = editor::Mode::Insert;
    }
    const chat::Agent& row = chat::agent_current();
    if (row.folder_settings && !row.needs_macos_app)
        set_status_message(e, "chat: " + std::string(row.name) +
                                  " will use this folder's agent settings (they can name "
                                  "programs it runs)");
    request_repaint();
}

} // namespace windows
