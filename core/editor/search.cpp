/*
 * Moves the cursor to literal matches of a stored pattern and hands the word under the cursor to
 * the find and definition commands. The pattern lives in the Editor, so a typed search, a repeat
 * and a find under the cursor all work from the same one. Both directions go through one helper,
 * which moves the view only after a match is found.
 */
#include "core/editor/search.h"

#include "core/editor/motions.h"

#include <string>

#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/buffer/scratch.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"

namespace editor {

namespace {

void report_not_found(Editor* e, std::string_view pattern) {
    std::string msg = "Pattern not found: ";
    msg.append(pattern);
    editor_set_status(e, msg);
}

void search(Editor* e, bool forward) {
    if (!e || !e->cursor) return;
    std::string_view pattern = e->search_pattern.view();
    buffer::Cursor* c = e->cursor;
    buffer::Find_Result r = forward ? buffer::rope_find_next(e->rope, c->line, c->col, pattern)
                                    : buffer::rope_find_prev(e->rope, c->line, c->col, pattern);
    if (!r.found) {
        report_not_found(e, pattern);
        return;
    }
    // Insert mode passes false, which lets the column stand one past the last byte of a line. The
    // centring call sees only the cursor, so it must follow this move.
    buffer::cursor_set(c, e->rope, r.line, r.col, e->mode != Mode::Insert);
    buffer::cursor_center_view(c);
}

} // namespace

void editor_set_search_pattern(Editor* e, std::string_view text) {
    if (!e) return;
    e->search_pattern.set(text, search_pattern_max);
}

void _search_next(Editor* e) {
    search(e, true);
}

void _search_prev(Editor* e) {
    search(e, false);
}

void _search_repeat(Editor* e, bool forward) {
    if (!e) return;
    if (e->search_pattern.len == 0) {
        editor_set_status(e, "E: no search pattern");
        return;
    }
    search(e, forward);
}

void _search_execute(Editor* e) {
    if (!e) return;
    // Search mode ends before the input is tested, so an empty line closes it too; the typed text
    // has to outlast this call.
    _cmd_leave_search(e);
    if (e->cmdline.len == 0) return;
    editor_set_search_pattern(e, e->cmdline.view());
    _search_next(e);
}

std::pmr::string word_under_cursor(Editor* e, std::pmr::memory_resource* allocator) {
    return std::pmr::string(word_under_cursor(e), allocator);
}

Action _find_under_cursor(Editor* e) {
    if (!e) return Action::None;
    // Declared before the word, so the word is destroyed before its memory is given back.
    buffer::Scratch_Scope scratch;
    std::pmr::string word = word_under_cursor(e, scratch.resource());
    if (word.empty()) {
        editor_set_status(e, "E: no word under cursor");
        return Action::None;
    }
    editor_set_action_word(e, word);
    editor_set_search_pattern(e, word);
    return Action::OpenSearch;
}

Action goto_definition_request(Editor* e) {
    if (!e) return Action::None;
    buffer::Scratch_Scope scratch;
    std::pmr::string word = word_under_cursor(e, scratch.resource());
    if (word.empty()) {
        editor_set_status(e, "E: no word under cursor");
        return Action::None;
    }
    // Unlike the find command, this leaves the search pattern as it was.
    editor_set_action_word(e, word);
    return Action::LookupDefinition;
}

} // namespace editor
