/*
 * Edits the one input line that Command and Search mode share, and keeps a ring of earlier command
 * lines. Text, cursor and origin live in the editor; the cursor is a byte offset that the moves
 * keep at the start of a character. Inserting, removing and replacing text all end in note_change,
 * which folds the origin of whoever runs now into the line's origin. Entering a mode empties the
 * line and resets that origin. Going up in the history first saves the typed line, and going down
 * past the newest entry brings it back.
 */
#include "core/editor/cmdline_input.h"

#include <algorithm>
#include <cstring>

#include "core/buffer/utf8.h"
#include "core/editor/editor.h"
#include "core/editor/motions.h"

namespace editor {

namespace {

// Counted in bytes, not characters. The array needs one byte more, for the zero that terminate
// writes at index len.
constexpr int64_t input_cap = 255;

std::string_view input(const Editor* e) {
    return e->cmdline.view();
}

void terminate(Editor* e) {
    e->cmdline.bytes[static_cast<size_t>(e->cmdline.len)] = '\0';
}

// The line changed, by whatever runs now and, for a history line, by what wrote it first: an
// empty line holds nobody's text.
void note_change(Editor* e, Origin written_by = Origin::User) {
    if (e->cmdline.len == 0)
        e->cmdline_origin = Origin::User;
    else
        e->cmdline_origin = combine(combine(e->cmdline_origin, written_by), running_origin());
}

// The start of the character before `cursor`: back over continuation bytes, at most 4 bytes.
int64_t step_back(const Editor* e, int64_t cursor) {
    // A UTF-8 character has at most 4 bytes, so broken text cannot pull the cursor back further.
    // The cursor must be above 0. With "aé" and cursor 3, byte 2 is a continuation and byte 1 is
    // not, so the result is 1.
    int64_t bound = std::max<int64_t>(0, cursor - 4);
    int64_t i = cursor - 1;
    while (i > bound && buffer::utf8::is_continuation(static_cast<uint8_t>(e->cmdline.bytes[i])))
        --i;
    return i;
}

// Needs 0 <= from <= to <= len. The tail moves down over the gap: "abcd" with 1 and 3 becomes
// "ad". The cursor is left to the caller.
void remove_range(Editor* e, int64_t from, int64_t to) {
    char* b = e->cmdline.bytes.data();
    std::memmove(b + from, b + to, static_cast<size_t>(e->cmdline.len - to));
    e->cmdline.len -= to - from;
    terminate(e);
    note_change(e);
}

void set_input(Editor* e, std::string_view text, Origin written_by) {
    e->cmdline.set(text, input_cap);
    e->cmdline_cursor = e->cmdline.len;
    // The old text is gone, so its origin must not count against the new line; note_change then
    // adds the writer and the runner.
    e->cmdline_origin = Origin::User;
    note_change(e, written_by);
}

// The flag is used up here: if it stayed set, a later visit that began in Normal mode would end in
// Results.
void leave_to_results_or_normal(Editor* e, bool& from_results) {
    e->mode = from_results ? Mode::Results : Mode::Normal;
    from_results = false;
}

// Index 0 is the newest line. With 50 slots and a count of 53, index 0 gives slot 2 and index 1
// gives slot 1. The second modulo is needed because % keeps the sign of a negative left side in
// C++.
size_t history_slot(const Editor* e, int64_t index) {
    return static_cast<size_t>(((e->history_count - index - 1) % history_slots + history_slots) %
                               history_slots);
}

// The view points into the slot and changes once a later push reuses that slot.
std::string_view history_line(const Editor* e, int64_t index) {
    size_t slot = history_slot(e, index);
    return {e->history[slot].data(), static_cast<size_t>(e->history_lens[slot])};
}

void recall(Editor* e, int64_t index) {
    set_input(e, history_line(e, index), e->history_origins[history_slot(e, index)]);
}

} // namespace

void cmdline_insert_text(Editor* e, std::string_view text) {
    // The length of the move below is len minus cursor, which must not be negative.
    e->cmdline_cursor = std::clamp<int64_t>(e->cmdline_cursor, 0, e->cmdline.len);
    int64_t pos = 0;
    while (pos < static_cast<int64_t>(text.size())) {
        buffer::utf8::Decoded d = buffer::utf8::decode(text, pos);
        int64_t n = d.len;
        // A bad byte decodes to the replacement character with length 1. A real U+FFFD in the text
        // is 3 bytes long and is kept.
        bool invalid = d.cp == buffer::utf8::replacement && n == 1;
        // Line breaks and tabs are dropped as well, so the input stays one line: "a\nb" is
        // inserted as "ab".
        bool control = d.cp < 32 || d.cp == 127;
        if (invalid || control) {
            pos += n;
            continue;
        }
        // Stops instead of splitting a character: at 254 bytes a 2-byte one no longer fits, and
        // nothing after it is tried.
        if (e->cmdline.len + n > input_cap) break;
        char* b = e->cmdline.bytes.data();
        std::memmove(b + e->cmdline_cursor + n, b + e->cmdline_cursor,
                     static_cast<size_t>(e->cmdline.len - e->cmdline_cursor));
        std::memcpy(b + e->cmdline_cursor, text.data() + pos, static_cast<size_t>(n));
        e->cmdline.len += n;
        e->cmdline_cursor += n;
        pos += n;
    }
    terminate(e);
    note_change(e);
}

void cmdline_insert_rune(Editor* e, char32_t rune) {
    cmdline_insert_text(e, _encode_rune(rune));
}

int64_t cmdline_rune_len(const Editor* e, int64_t index) {
    if (index < 0 || index >= e->cmdline.len) return 0;
    int64_t n = buffer::utf8::decode(input(e), index).len;
    // At least 1, so a step to the right always gets on, and never past the end of the line.
    return std::clamp<int64_t>(n, 1, e->cmdline.len - index);
}

void cmdline_backspace(Editor* e) {
    if (e->cmdline_cursor <= 0) return;
    int64_t start = step_back(e, e->cmdline_cursor);
    remove_range(e, start, e->cmdline_cursor);
    e->cmdline_cursor = start;
}

void cmdline_history_push(Editor* e) {
    if (e->cmdline.len == 0) return;
    Origin written_by = combine(e->cmdline_origin, running_origin());
    // The same line again is the last pusher's: an agent's repeat of the user's line is the
    // agent's.
    if (e->history_count > 0 && history_line(e, 0) == input(e)) {
        e->history_origins[history_slot(e, 0)] = written_by;
        return;
    }
    // This is the slot that history_slot gives for index 0 once the count has gone up. When the
    // ring is full, it holds the oldest line.
    size_t slot = static_cast<size_t>(e->history_count % history_slots);
    e->history_origins[slot] = written_by;
    size_t n = std::min<size_t>(static_cast<size_t>(e->cmdline.len), 256);
    std::memcpy(e->history[slot].data(), e->cmdline.bytes.data(), n);
    e->history_lens[slot] = static_cast<int64_t>(n);
    // Counts all stored pushes, not the lines still held, and so it can exceed the number of
    // slots.
    e->history_count += 1;
}

void enter_cmdline_with(Editor* e, std::string_view text) {
    if (e->mode == Mode::Results) e->cmdline_from_results = true;
    e->mode = Mode::Command;
    e->cmdline.len = 0;
    e->cmdline_cursor = 0;
    e->cmdline_origin = Origin::User;
    cmdline_insert_text(e, text);
}

void _cmd_enter_command(Editor* e) {
    e->mode = Mode::Command;
    e->cmdline.clear();
    e->cmdline_cursor = 0;
    e->cmdline_origin = Origin::User;
    // -1 means that no history line is shown; 0 and up are indexes into the history.
    e->history_index = -1;
}

void _cmd_enter_search(Editor* e) {
    // Must be read before the mode is overwritten, or the way back to Results is lost.
    if (e->mode == Mode::Results) e->search_from_results = true;
    e->mode = Mode::Search;
    e->cmdline.clear();
    e->cmdline_cursor = 0;
    e->cmdline_origin = Origin::User;
}

void _cmd_leave_command(Editor* e) {
    leave_to_results_or_normal(e, e->cmdline_from_results);
}
void _cmd_leave_search(Editor* e) {
    leave_to_results_or_normal(e, e->search_from_results);
}

void _cmd_input_backspace(Editor* e) {
    // Only an empty line leaves the mode. With text present and the cursor at 0, the key does
    // nothing.
    if (e->cmdline.len > 0) {
        cmdline_backspace(e);
        return;
    }
    if (e->mode == Mode::Search)
        _cmd_leave_search(e);
    else
        _cmd_leave_command(e);
}

void _cmd_cursor_left(Editor* e) {
    if (e->cmdline_cursor > 0) e->cmdline_cursor = step_back(e, e->cmdline_cursor);
}

void _cmd_cursor_right(Editor* e) {
    if (e->cmdline_cursor < e->cmdline.len)
        e->cmdline_cursor += cmdline_rune_len(e, e->cmdline_cursor);
}

void _cmd_delete(Editor* e) {
    if (e->cmdline_cursor < e->cmdline.len)
        remove_range(e, e->cmdline_cursor,
                     e->cmdline_cursor + cmdline_rune_len(e, e->cmdline_cursor));
}

void _cmd_command_cancel(Editor* e) {
    _cmd_leave_command(e);
    e->history_index = -1;
}

void _cmd_search_cancel(Editor* e) {
    _cmd_leave_search(e);
}

void _cmd_history_up(Editor* e) {
    if (e->history_count == 0) return;
    if (e->history_index == -1) {
        // Saved only on the first step up; on later steps the line holds a history entry and would
        // overwrite what was typed.
        e->history_saved.set(input(e), 255);
        e->history_saved_origin = e->cmdline_origin;
    }
    // Older lines have been overwritten: after 60 pushes 50 are held, so the index stops at 49 and
    // that line is shown again.
    int64_t held = std::min<int64_t>(e->history_count, history_slots);
    if (e->history_index + 1 < held) e->history_index += 1;
    recall(e, e->history_index);
}

void _cmd_history_down(Editor* e) {
    if (e->history_index == -1) return;
    // From 0 this goes to -1, which ends the browsing and restores the typed line with its saved
    // origin.
    e->history_index -= 1;
    if (e->history_index >= 0)
        recall(e, e->history_index);
    else
        set_input(e, e->history_saved.view(), e->history_saved_origin);
}

} // namespace editor
