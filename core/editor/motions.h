#pragma once
#include <cstdint>
#include <memory_resource>
#include <string>

#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/editor/commands.h"

// Cursor motions over one editor's text, and the word and character questions they answer for
// search, completion and the tools. Every motion works on one cursor (the view cursor or a
// secondary one) and rests it with the Normal-mode rule.
namespace editor {

struct Editor;

// ASCII letters, digits and `_`: the one word class of the engine.
constexpr bool is_word_byte(int b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}
// Space, tab, line feed and carriage return.
constexpr bool is_blank_byte(int b) {
    return b == ' ' || b == '\t' || b == '\n' || b == '\r';
}

// A code point as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
std::string _encode_rune(char32_t rune);

// The byte at the offset, -1 outside the text.
int _byte_at(const buffer::Rope_Node* rope, int64_t offset);

// Offset clamped into the text; the cursor rests there with the Normal rule ((0, 0) when empty).
void _move_to_offset(Editor* e, buffer::Cursor* cursor, int64_t offset);
int _utf8_len_at(const buffer::Rope_Node* rope, int64_t offset);
int64_t _prev_char_start(const buffer::Rope_Node* rope, int64_t line_start, int64_t c);

void _move_left(Editor* e, buffer::Cursor* cursor);
void _move_right(Editor* e, buffer::Cursor* cursor);
void _move_line_start(Editor* e, buffer::Cursor* cursor);
void _move_line_end(Editor* e, buffer::Cursor* cursor);
void _first_nonblank(Editor* e, buffer::Cursor* cursor);
void _move_file_start(Editor* e, buffer::Cursor* cursor);
void _move_file_end(Editor* e, buffer::Cursor* cursor);

void _word_forward(Editor* e, buffer::Cursor* cursor);
void _word_backward(Editor* e, buffer::Cursor* cursor);
void _word_end(Editor* e, buffer::Cursor* cursor);
void _bigword_forward(Editor* e, buffer::Cursor* cursor);
void _bigword_backward(Editor* e, buffer::Cursor* cursor);
void _bigword_end(Editor* e, buffer::Cursor* cursor);
// Where `w` and `W` go from p before the offset is clamped (the text length when they run off
// the end): the change operators need to tell "the last character" from "past it".
int64_t _word_forward_target(const buffer::Rope_Node* rope, int64_t p);
int64_t _bigword_forward_target(const buffer::Rope_Node* rope, int64_t p);

bool _is_empty_line(Editor* e, int64_t line);
void _paragraph_forward(Editor* e, buffer::Cursor* cursor);
void _paragraph_backward(Editor* e, buffer::Cursor* cursor);
void _move_matching_bracket(Editor* e, buffer::Cursor* cursor);

void _find_char_forward(Editor* e, buffer::Cursor* cursor, char32_t rune);
void _find_char_backward(Editor* e, buffer::Cursor* cursor, char32_t rune);
void _till_char_forward(Editor* e, buffer::Cursor* cursor, char32_t rune);
void _till_char_backward(Editor* e, buffer::Cursor* cursor, char32_t rune);

// Runs a motion at the view cursor and then at each secondary cursor.
void _apply_motion(Editor* e, void (*motion)(Editor*, buffer::Cursor*));
// FindCharForward .. TillCharBackward: remembers the find, then moves every cursor.
void _find_char(Editor* e, Command find, char32_t rune);
// RepeatFind (`;`) and RepeatFindReverse (`,`).
void _repeat_find(Editor* e, bool reverse);

struct Word_Bounds {
    bool found = false;
    int64_t start = 0;
    int64_t end = 0; // exclusive
};
Word_Bounds _word_bounds(Editor* e, int64_t offset);
std::pmr::string word_under_cursor(Editor* e);
void editor_select_word(Editor* e);
void _select_all(Editor* e);

struct Word_Start {
    bool ok = false;
    int64_t start = 0;
};
Word_Start completion_word_start(Editor* e);
bool _in_comment_or_string(Editor* e, int64_t offset, int context);
int64_t line_utf16_col(Editor* e, int64_t line, int64_t byte_col);

// The completion trigger characters the focused buffer's language server announced (at most 64
// single bytes); the language-server glue fills it.
struct Trigger_Chars {
    char bytes[64] = {};
    int64_t count = 0;
};
extern Trigger_Chars completion_trigger_chars;

} // namespace editor
