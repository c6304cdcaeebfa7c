/*
 * Keeps one piece of suggested text per editor and turns it into real text on request. The
 * suggestion is a byte buffer with a kind and an anchor, the cursor offset it belongs to, and it
 * counts as valid while the cursor stands there. Accepting inserts a front part into the rope and
 * keeps the rest, re-anchored. Around a command, ghost_before_command must run first, while the
 * cursor is still at the anchor, and its answer goes to ghost_after_command once the text and
 * cursor have changed.
 */
#include "core/editor/ghost.h"

#include <cstring>

#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/buffer/utf8.h"
#include "core/editor/editor.h"
#include "core/editor/motions.h"

namespace editor {

Inline_Suggestions inline_suggestions = Inline_Suggestions::Off;
void (*ghost_schedule_hook)(Editor* e) = nullptr;
void (*ghost_cancel_hook)() = nullptr;

namespace {

// The bytes stay in the buffer; a length of 0 alone makes the suggestion empty.
void clear_ghost(Editor* e) {
    e->ghost.len = 0;
    e->ghost_anchor = 0;
    e->ghost_kind = Ghost_None;
}

// Needs 0 <= n <= ghost.len. Anchor and kind are left to the caller, which knows where the cursor
// went.
void drop_front(Editor* e, int64_t n) {
    char* bytes = e->ghost.bytes.data();
    // Source and target overlap, so memcpy would not do: with "foo bar" and n = 4, the 3 bytes of
    // "bar" move to the front.
    std::memmove(bytes, bytes + n, static_cast<size_t>(e->ghost.len - n));
    e->ghost.len -= n;
}

// Inserts the first n bytes of the suggestion at the cursor and puts the cursor after them, on the
// line and column of the new offset so that a suggestion holding line feeds leaves it on a real
// position. Answers whether anything was inserted.
bool insert_front(Editor* e, int64_t n) {
    if (n <= 0 || !e->rope) return false;
    buffer::Cursor* c = e->cursor;
    // Taken before the insert, because the new position is counted from it as at + n.
    int64_t at = buffer::cursor_offset(c, e->rope);
    e->rope = buffer::rope_insert(e->rope, at, e->ghost.view().substr(0, static_cast<size_t>(n)),
                                  rope_alloc(e));
    buffer::Line_Col lc = buffer::line_col_of_offset(e->rope, at + n);
    c->line = lc.line;
    c->col = lc.col;
    buffer::cursor_clamp_col(c, e->rope, false);
    buffer::cursor_follow(c, e->rope);
    e->modified = true;
    e->edit_count += 1;
    return true;
}

// Leans on the order of the Command enumerators: whatever is declared between the two bounds
// counts as entering Insert.
bool enters_insert(Command c) {
    return (c >= Command::EnterInsert && c <= Command::EnterInsertNewAbove) ||
           c == Command::EnterInsertFirstNonBlank;
}

bool accepts_ghost(Command c) {
    return c == Command::InsertTab || c == Command::GhostAcceptWord ||
           c == Command::GhostAcceptLine;
}

} // namespace

void editor_set_ghost(Editor* e, std::string_view text, int32_t kind) {
    if (!e || !e->cursor) return;
    if (text.empty()) {
        clear_ghost(e);
        return;
    }
    int64_t n = static_cast<int64_t>(text.size());
    // A two-byte character at bytes 511 and 512 would be split by a cut at 512, so n falls back to
    // 511.
    if (n > ghost_max) n = buffer::utf8::prev_char_start(text, ghost_max);
    std::memcpy(e->ghost.bytes.data(), text.data(), static_cast<size_t>(n));
    e->ghost.len = n;
    e->ghost_anchor = buffer::cursor_offset(e->cursor, e->rope);
    e->ghost_kind = kind;
}

bool ghost_valid(const Editor* e) {
    return e && e->cursor && e->ghost.len > 0 &&
           buffer::cursor_offset(e->cursor, e->rope) == e->ghost_anchor;
}

bool ghost_accept(Editor* e) {
    if (!ghost_valid(e)) return false;
    insert_front(e, e->ghost.len);
    clear_ghost(e);
    return true;
}

void ghost_accept_prefix(Editor* e, int64_t n) {
    if (!ghost_valid(e)) return;
    if (n > e->ghost.len) n = e->ghost.len;
    if (!insert_front(e, n)) return;
    // Follows the insert, which still reads these bytes from the front of the buffer.
    drop_front(e, n);
    e->ghost_anchor = buffer::cursor_offset(e->cursor, e->rope);
    if (e->ghost.len == 0) e->ghost_kind = Ghost_None;
}

void ghost_accept_word(Editor* e) {
    if (!ghost_valid(e)) return;
    std::string_view g = e->ghost.view();
    size_t n = 0;
    while (n < g.size() && is_word_byte(static_cast<unsigned char>(g[n]))) ++n;
    while (n < g.size() && (g[n] == ' ' || g[n] == '\t')) ++n;
    // "foo(bar)" gives n = 3 and leaves "(bar)"; "(x) y" gives n = 0 and "foo  " gives n = 5, its
    // full size, so both go in whole.
    if (n == 0 || n == g.size())
        ghost_accept(e);
    else
        ghost_accept_prefix(e, static_cast<int64_t>(n));
}

void ghost_accept_line(Editor* e) {
    if (!ghost_valid(e)) return;
    size_t lf = e->ghost.view().find('\n');
    // "one\ntwo" has lf = 3, so 4 bytes go in; in "one\n" lf + 1 equals the length and nothing
    // would remain.
    if (lf == std::string_view::npos || lf + 1 == static_cast<size_t>(e->ghost.len))
        ghost_accept(e);
    else
        ghost_accept_prefix(e, static_cast<int64_t>(lf + 1));
}

void ghost_consume(Editor* e, int64_t n) {
    if (!e || n <= 0) return;
    // A count beyond the suggestion leaves it untouched, though the cancel hook below still runs.
    if (n <= e->ghost.len) {
        drop_front(e, n);
        // The typed character has already moved the cursor, so the remainder must be anchored
        // there to stay valid.
        if (e->cursor) e->ghost_anchor = buffer::cursor_offset(e->cursor, e->rope);
        if (e->ghost.len == 0) e->ghost_kind = Ghost_None;
    }
    if (inline_suggestions == Inline_Suggestions::Ai && ghost_cancel_hook) ghost_cancel_hook();
}

int64_t ghost_before_command(Editor* e, Command command, char32_t rune) {
    if (!e) return 0;
    int64_t consumed = 0;
    if (command == Command::InsertChar && rune >= 32 && ghost_valid(e)) {
        char bytes[4];
        int k = buffer::utf8::encode(rune, bytes);
        // Compares the whole UTF-8 form, so é takes 2 bytes off at once and the remainder starts
        // on a character.
        if (k > 0 && e->ghost.len >= k && std::memcmp(e->ghost.bytes.data(), bytes, size_t(k)) == 0)
            consumed = k;
    }
    if (e->ghost.len > 0 && consumed == 0 && command != Command::None && !enters_insert(command) &&
        !accepts_ghost(command))
        clear_ghost(e);
    return consumed;
}

void ghost_after_command(Editor* e, Command command, bool edit_command, int64_t consumed) {
    if (!e) return;
    ghost_consume(e, consumed);
    if (inline_suggestions == Inline_Suggestions::Ai && !accepts_ghost(command)) {
        // Counts commands that are not edits too, in any mode; the accepting commands leave it
        // alone.
        e->ghost_generation += 1;
        if (e->mode == Mode::Insert && edit_command && consumed == 0 && ghost_schedule_hook)
            ghost_schedule_hook(e);
    }
    // Entering Insert may move the cursor, which would make the suggestion kept by
    // ghost_before_command invalid.
    if (e->ghost.len > 0 && enters_insert(command) && e->cursor)
        e->ghost_anchor = buffer::cursor_offset(e->cursor, e->rope);
}

} // namespace editor
