#pragma once
// Edit cases driven by keys: a start text with its cursor marked, keys in the notation `:map`
// parses ("ihello<Esc>", "<C-w>", "<leader>f"), each key run as the terminal front end runs it
// (one edit batch per key, with the key-press depth raised).
#include <string>
#include <string_view>

#include "core/editor/bindings.h"
#include "core/editor/exec_command.h"
#include "core/editor/handle_key.h"
#include "core/editor/marked_text_test_support.h"

namespace editor_test {

// Feeds the keys; false when the key text does not parse. The last key's action lands in `last`.
inline bool feed_keys(editor::Editor* e, std::string_view keys, editor::Action* last = nullptr) {
    size_t at = 0;
    while (at < keys.size()) {
        auto t = editor::parse_key_token(keys, at, e->leader.key, e->leader.rune);
        if (!t) return false;
        at += t->length;
        editor::User_Input_Scope input;
        editor::Action a = editor::Action::None;
        batch(e, [&] { a = editor::handle_key(e, t->key, t->rune); });
        if (last) *last = a;
    }
    return true;
}

// One key that the key text has no name for (PageUp, PageDown), run as feed_keys runs each key.
inline editor::Action press(editor::Editor* e, editor::Key key, char32_t rune = 0) {
    editor::User_Input_Scope input;
    editor::Action a = editor::Action::None;
    batch(e, [&] { a = editor::handle_key(e, key, rune); });
    return a;
}

} // namespace editor_test
