#pragma once
#include <cstdint>

#include "core/buffer/fold.h"
#include "core/buffer/rope.h"

// Bracket partners (`%` and the partner highlight) and the regions a fold can cover: bracket
// blocks, multi-line block comments and Markdown quotes. Nothing is cached; every answer is
// computed from the text as it is.
namespace editor {

struct Editor;

// The leaf of the rope last read, so that a scan in either direction descends once per leaf.
struct Leaf_Cache {
    const char* bytes = nullptr;
    int64_t start = 0;
    int64_t len = 0;
};

// Walks a Zig text from `offset` to `end` (exclusive), skipping strings, character literals, line
// comments and multi-line string lines; `line` counts the line feeds passed, from 0.
struct Zig_Scanner {
    Editor* e = nullptr;
    int64_t offset = 0;
    int64_t end = 0;
    int64_t line = 0;
    Leaf_Cache leaf;
};

struct Zig_Token {
    bool found = false;
    int64_t offset = 0;
    int64_t line = 0;
    int kind = 0; // 0 {}, 1 [], 2 ()
    bool closing = false;
};

Zig_Token _zig_scan_next(Zig_Scanner* s);

// The partner of the bracket at the offset, -1 when the byte there is not a bracket or it has no
// partner.
int64_t _zig_matching_bracket(Editor* e, int64_t offset);

struct Fold_Region {
    bool found = false;
    int64_t first = 0;
    int64_t last = 0;
    buffer::Fold_Kind kind = buffer::Fold_Kind::Bracket;
};

// The foldable region that starts on the line; with `enclosing` also the innermost bracket block
// around the view cursor.
Fold_Region _zig_enclosing_open(Editor* e, int64_t line, bool enclosing);

// zM: closes every bracket block and block comment of the text and moves the cursors out of the
// hidden lines.
void _zig_fold_all_close(Editor* e);

struct Bracket_Match {
    bool found = false;
    int64_t line = 0;
    int64_t col = 0;
};
// The partner of the bracket under the view cursor.
Bracket_Match bracket_match_at_cursor(Editor* e);
// The same when the cursor and its partner both lie in the bytes [lo, hi): the painter asks only
// about what it shows, so a partner far off screen costs no scan of the text between.
Bracket_Match bracket_match_at_cursor_within(Editor* e, int64_t lo, int64_t hi);

} // namespace editor
