/*
 * Routes a key press to the single shared float in float_::state and reports back whether the
 * float claimed it, plus an Action to run. The float's kind picks the key map, and kinds without
 * their own case share the autocomplete map at the end. A result of {true, ...} marks the key as
 * claimed, while an empty result leaves it unclaimed even when the float has just been closed or
 * refiltered. Accepting a completion copies what it needs out of the float, closes it, then
 * replaces the text between the float's anchor and the cursor.
 */
#include "core/editor/float_keys.h"

#include <algorithm>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/host_slots.h"
#include "core/editor/motions.h"
#include "core/editor/palettes.h"
#include "core/editor/undo.h"
#include "core/float/float.h"

namespace editor {

namespace {

using float_::Kind;

// Values below 2, including zero, give 1, so a page key still moves the selection by a row.
int32_t page_rows() {
    int32_t rows = float_::state.max_rows;
    return rows >= 2 ? rows : 1;
}

bool move_key(Key key) {
    switch (key) {
    case Key::Up: float_::move_selection(-1); return true;
    case Key::Down: float_::move_selection(1); return true;
    case Key::PageUp: float_::move_selection(-page_rows()); return true;
    case Key::PageDown: float_::move_selection(page_rows()); return true;
    default: return false;
    }
}

// Limited to ASCII so that filter_key can narrow the rune to a char without losing bits.
bool printable(char32_t rune) {
    return rune >= 0x20 && rune <= 0x7E;
}

void filter_key(Key key, char32_t rune) {
    if (key == Key::Backspace)
        float_::filter_backspace();
    else if (key == Key::Char && printable(rune))
        float_::filter_append(static_cast<char>(rune));
}

// Replaces [anchor, cursor) with the payload at the primary cursor.
void replace_word(Editor* e, std::string_view payload, int64_t anchor) {
    // Taken before the delete, while cursor and rope still agree. With anchor 10, cursor 13 and a
    // 5-byte payload, 3 bytes go, the column drops by 3, the insert lands at 10 and the column
    // rises by 5. Only the column is adjusted, so the range and the payload must stay on one line.
    // An anchor at or past the cursor deletes nothing and inserts at the cursor.
    int64_t cursor = buffer::cursor_offset(e->cursor, e->rope);
    int64_t at = cursor;
    if (anchor < cursor) {
        e->rope = buffer::rope_delete(e->rope, anchor, cursor - anchor, rope_alloc(e));
        e->cursor->col += anchor - cursor;
        e->modified = true;
        at = anchor;
    }
    if (!payload.empty()) {
        e->rope = buffer::rope_insert(e->rope, at, payload, rope_alloc(e));
        e->cursor->col += static_cast<int64_t>(payload.size());
        e->modified = true;
    }
}

Action accept_by_key(Editor* e) {
    std::pmr::string payload = float_::accept_payload(app_memory::pool_resource());
    std::string_view detail = float_::selected_detail();
    // Decided before close() because detail is only a view. A detail such as "f(int)" asks for
    // signature help, one without a parenthesis does not, and the chat picker never does.
    Action result = !e->chat_picker_active && detail.find('(') != std::string_view::npos
                        ? Action::SignatureHelpAt
                        : Action::None;
    int64_t anchor = float_::state.anchor_offset;
    float_::close();
    // A read-only editor still loses the float, but its text is untouched and no follow-up action
    // runs.
    if (e->read_only) return Action::None;
    replace_word(e, payload, anchor);
    return result;
}

// An installed hook replaces the plain close entirely, so closing the float is then up to the
// hook.
void close_tip() {
    if (debug_tip_close_hook)
        debug_tip_close_hook();
    else
        float_::close();
}

// Runs a Custom float's hook and closes the float unless the hook opened or changed one.
void custom_hook(Editor* e, void (*hook)(Editor*)) {
    if (!hook) {
        float_::close();
        return;
    }
    // Detecting a change relies on whoever alters the float raising its version, as the Hover
    // scroll below does.
    int32_t version = float_::state.version;
    hook(e);
    if (float_::state.open && float_::state.version == version) float_::close();
}

} // namespace

void accept_completion(Editor* e) {
    // A click routed to another editor must not edit it at this float's anchor.
    const float_::State& f = float_::state;
    if (!e || !f.open || f.kind != Kind::Autocomplete || f.owner != e) return;
    std::pmr::string payload = float_::accept_payload(app_memory::pool_resource());
    int64_t anchor = float_::state.anchor_offset;
    float_::close();
    // Unlike accept_by_key, this path brackets the replacement in its own begin/end edit pair,
    // with the tag from before the change handed to the end call.
    buffer::Rope_Tag before = editor_begin_edit(e);
    replace_word(e, payload, anchor);
    editor_end_edit(e, before);
    e->arena.rewind(0);
}

Float_Key _float_key(Editor* e, Key key, char32_t rune) {
    float_::State& f = float_::state;
    if (!f.open) return {};
    // The float belongs to another editor, so it is dismissed and the key stays unclaimed. A
    // Custom float's cancel hook runs first, on the owner rather than on e, while the float is
    // still open.
    if (f.owner != e) {
        if (f.kind == Kind::Custom && f.owner && f.owner->float_cancel_hook)
            f.owner->float_cancel_hook(f.owner);
        float_::close();
        return {};
    }
    switch (f.kind) {
    case Kind::Hover:
        if (key == Key::Esc) {
            float_::close();
            return {true, Action::None};
        }
        if (key == Key::Up || key == Key::Down) {
            // With 25 items and max_rows unset, 10 rows count as visible and scroll stays within 0
            // to 15. If everything fits, the limit is 0.
            int32_t visible = f.max_rows > 0 ? f.max_rows : 10;
            int32_t max = std::max<int32_t>(0, static_cast<int32_t>(f.items.size()) - visible);
            f.scroll = std::clamp<int32_t>(f.scroll + (key == Key::Up ? -1 : 1), 0, max);
            f.version += 1;
            return {true, Action::None};
        }
        float_::close();
        return {};
    case Kind::CommandPalette:
        if (key == Key::Esc || key == Key::CtrlP || key == Key::CtrlShiftP) {
            float_::close();
            return {true, Action::None};
        }
        if (key == Key::Return || key == Key::Tab) return {true, _accept_command_float_item(e)};
        // Typing narrows the list and the remaining keys try to move the selection. Keys that do
        // neither are still claimed, so they cannot reach the text behind the palette.
        if (key == Key::Backspace || (key == Key::Char && printable(rune)))
            filter_key(key, rune);
        else
            move_key(key);
        return {true, Action::None};
    case Kind::ContextMenu:
        if (key == Key::Return || key == Key::Tab) return {true, _run_context_menu_item(e)};
        // Any key that isn't a movement, Esc included, dismisses the menu and is still claimed.
        if (!move_key(key)) float_::close();
        return {true, Action::None};
    case Kind::SignatureHelp:
        if (key == Key::Esc) {
            float_::close();
            return {true, Action::None};
        }
        // Other keys stay unclaimed and leave the float open, so typing can continue beneath it.
        return {};
    case Kind::CmdlinePicker:
        if (key == Key::Esc) {
            float_::close();
            return {true, Action::None};
        }
        // With nothing selected, Return and Tab stay unclaimed. The second argument tells
        // cmdline_submit which of the two was pressed.
        if ((key == Key::Return || key == Key::Tab) && f.selected >= 0)
            return {true, cmdline_submit(e, key == Key::Tab)};
        // On the first row, Up is left unclaimed when history exists. With selected 2 it moves the
        // selection; with selected 0 and history_count 5 it falls through to the empty result.
        if (key == Key::Up && (f.selected > 0 || e->history_count == 0)) {
            float_::move_selection(-1);
            return {true, Action::None};
        }
        if (key == Key::Down) {
            float_::move_selection(1);
            return {true, Action::None};
        }
        return {};
    case Kind::Custom:
        // Every key is claimed while a Custom float is open, even those such as PageUp that have
        // no effect here.
        if (key == Key::Esc)
            custom_hook(e, e->float_cancel_hook);
        else if (key == Key::Return || key == Key::Tab)
            custom_hook(e, e->float_accept_hook);
        else if (key == Key::Backspace || (key == Key::Char && printable(rune)))
            filter_key(key, rune);
        else if (key == Key::Up || key == Key::Down)
            move_key(key);
        return {true, Action::None};
    case Kind::DebugTip:
        if (key == Key::Esc || (key == Key::Char && rune == U'q')) {
            close_tip();
            return {true, Action::None};
        }
        if (key == Key::Tab || key == Key::Right || (key == Key::Char && rune == U'l')) {
            // action_line carries the direction for DbgTipExpand: 1 for Tab, Right or l, and -1
            // for Left or h.
            e->action_line = 1;
            return {true, Action::DbgTipExpand};
        }
        if (key == Key::Left || (key == Key::Char && rune == U'h')) {
            e->action_line = -1;
            return {true, Action::DbgTipExpand};
        }
        if (key == Key::Up || (key == Key::Char && rune == U'k')) {
            float_::move_selection(-1);
            return {true, Action::None};
        }
        if (key == Key::Down || (key == Key::Char && rune == U'j')) {
            float_::move_selection(1);
            return {true, Action::None};
        }
        close_tip();
        return {};
    default: break;
    }
    // Autocomplete and any other kind.
    switch (key) {
    case Key::Esc: float_::close(); return {true, Action::None};
    case Key::Return:
    case Key::Tab: return {true, accept_by_key(e)};
    case Key::Up:
    case Key::Down: move_key(key); return {true, Action::None};
    case Key::CtrlU: float_::scroll_doc(true, -1); return {true, Action::None};
    case Key::CtrlD: float_::scroll_doc(true, 1); return {true, Action::None};
    // Page keys scroll the documentation here instead of moving the selection.
    case Key::PageUp: float_::scroll_doc(false, -1); return {true, Action::None};
    case Key::PageDown: float_::scroll_doc(false, 1); return {true, Action::None};
    case Key::Backspace:
        // The key stays unclaimed although the filter has changed, and the float closes once the
        // filter reports it could not shrink.
        if (!float_::filter_backspace()) float_::close();
        return {};
    case Key::Char:
        // The range check comes first, so only ASCII reaches is_word_byte and the char cast. A
        // rune such as U+00E9 closes the float, while '-' extends the filter when the chat picker
        // is active.
        if ((rune < 0x80 && is_word_byte(static_cast<int>(rune))) ||
            (e->chat_picker_active && (rune == U':' || rune == U'-')))
            float_::filter_append(static_cast<char>(rune));
        else
            float_::close();
        return {};
    default: float_::close(); return {};
    }
}

} // namespace editor
