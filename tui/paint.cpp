#include "tui/paint.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/buffer/journal.h"
#include "core/buffer/rows.h"
#include "core/buffer/scratch.h"
#include "core/buffer/utf8.h"
#include "core/buffer/wrap.h"
#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/inline_values.h"
#include "core/debug/pane_rows.h"
#include "core/debug/session.h"
#include "core/editor/brackets.h"
#include "core/editor/diff_view.h"
#include "core/editor/editor.h"
#include "core/editor/folds.h"
#include "core/editor/ghost.h"
#include "core/editor/host_slots.h"
#include "core/editor/line_states.h"
#include "core/editor/pane_style.h"
#include "core/editor/semantic_spans.h"
#include "core/editor/status_line.h"
#include "core/editor/view.h"
#include "core/filetree/filetree.h"
#include "core/syntax/lex.h"
#include "platform/fs.h"
#include "tui/pane_state.h"
#include "tui/tree.h"
#include "tui/tui.h"

#ifndef EDITOR_CHECK_ROW_REUSE
#define EDITOR_CHECK_ROW_REUSE 0
#endif

namespace tui {

namespace {

using editor::Color;
using editor::Mode;
using editor::Slot;
using editor::Theme;

constexpr int64_t paint_tab_width = 4;
constexpr int32_t span_capacity_max = 65536;

struct Family_Cache {
    Theme theme;
    uint64_t theme_gen = 0;
    uint64_t style_gen = 0;
    bool built = false;
};
Family_Cache family_cache[5];

void fill(int32_t x, int32_t y, int32_t w, int32_t h, const Color& c) {
    screen_fill(x, y, w, h, c.r, c.g, c.b, c.a);
}
void fill_opaque(int32_t x, int32_t y, int32_t w, int32_t h, const Color& c) {
    screen_fill(x, y, w, h, c.r, c.g, c.b, 1);
}
// Highlights that must stay visible whatever alpha a theme gives them.
void tint_strong(int32_t x, int32_t y, int32_t w, int32_t h, const Color& c) {
    screen_fill(x, y, w, h, c.r, c.g, c.b, std::max(0.55f, c.a));
}

int32_t put(int32_t x, int32_t y, std::string_view text, const Color& c, uint8_t attrs = 0) {
    return screen_put_string(x, y, text, rgb_of(c), attrs, {});
}

int32_t digits(int64_t n) {
    int32_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

int32_t number_columns(const editor::Editor* e) {
    if (e->line_numbers == 0 || !e->rope) return 0;
    int64_t lines = buffer::rope_line_count(e->rope);
    return lines <= 9 ? 4 : digits(lines) + 3;
}

const gitdiff::Hunk* hunk_for_line(const gitdiff::State& s, int64_t line) {
    for (const gitdiff::Hunk& h : s.hunks) {
        if (h.kind == gitdiff::HunkKind::Deleted) {
            if (std::max<int64_t>(h.new_start - 1, 0) == line) return &h;
        } else if (h.new_start <= line && line < h.new_end) {
            return &h;
        }
    }
    return nullptr;
}

// A row the walk put on the screen, remembered for the cursors, the bracket and the ghost text.
struct Shown_Row {
    int64_t line = -1;
    int64_t offset = 0; // of the line's first byte in the rope
    int64_t start = 0, end = 0;
    bool last = false;
    bool is_virtual = false;
    bool cut = false; // the line goes on past the display cap
};

bool row_holds(const Shown_Row& r, int64_t line, int64_t col) {
    if (r.is_virtual || r.line != line) return false;
    return (col >= r.start && col < r.end) || (r.last && col >= r.end) ||
           (col < r.start && r.start == 0);
}

// What the lexer made of one line. It depends only on the bytes, the language and the entry
// state, so frames reuse it across edits, panes and moved lines alike.
struct Lexed_Line {
    std::string text;
    syntax::Lang lang = syntax::Lang::None;
    uint8_t entry = 0;
    uint8_t exit = 0;
    std::vector<syntax::Span> spans;
    uint64_t used = 0; // the pane paint that used it last
};

struct Lex_Cache {
    std::unordered_map<uint64_t, Lexed_Line> lines;
    uint64_t paint = 0;
    size_t bytes = 0; // text and spans held
};
Lex_Cache lex_cache;
// Far more lines than any screen shows; past either bound the lines no paint has used lately go.
constexpr size_t lex_cache_limit = 8192;
constexpr size_t lex_cache_byte_limit = size_t(8) << 20;
// Longer lines are lexed every time: keeping a copy would cost more than it saves.
constexpr size_t lex_cache_line_max = size_t(64) << 10;

size_t held_bytes(const Lexed_Line& l) {
    return l.text.size() + l.spans.size() * sizeof(syntax::Span);
}

uint64_t lex_key(std::string_view text, syntax::Lang lang, uint8_t entry) {
    uint64_t h = std::hash<std::string_view>{}(text);
    return h ^ ((uint64_t(lang) << 8 | entry) * 0x9E3779B97F4A7C15ull);
}

void lex_cache_begin_paint() {
    ++lex_cache.paint;
    if (lex_cache.lines.size() <= lex_cache_limit && lex_cache.bytes <= lex_cache_byte_limit)
        return;
    std::erase_if(lex_cache.lines, [](const auto& kv) {
        bool stale = kv.second.used + 1 < lex_cache.paint;
        if (stale) lex_cache.bytes -= held_bytes(kv.second);
        return stale;
    });
}

// Lexing of the rows' lines, shared by the sub-rows of one line and chained from line to line.
struct Lexer {
    editor::Editor* e = nullptr;
    syntax::Lang lang = syntax::Lang::None;
    uint64_t path_hash = 0; // the editor's, worked out once per paint
    std::pmr::memory_resource* mem = nullptr;
    syntax::Span* spans = nullptr;
    // The spans the rows read: `spans`, or those the long-line memo holds for a window that no
    // overlay changes (nothing lexes through the memo while the line's rows are painted).
    const syntax::Span* shown = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    int64_t line = -1;   // the line whose spans are held
    bool sorted = false; // they are the lexer's own, in order and apart
    // The last line whose entry and exit states are known: the next line starts from its exit.
    int64_t known_line = -1;
    uint8_t known_entry = 0;
    uint8_t known_exit = 0;

    void reserve(int32_t cap) {
        if (capacity >= cap) return;
        spans = static_cast<syntax::Span*>(
            mem->allocate(sizeof(syntax::Span) * size_t(cap), alignof(syntax::Span)));
        capacity = cap;
    }

    // The state lexing line l starts from.
    uint8_t entry_state(int64_t l) {
        if (known_line >= 0 && l == known_line) return known_entry;
        if (known_line >= 0 && l == known_line + 1) return known_exit;
        return editor::line_state_lexer(editor::_line_state_at(e, l, path_hash, mem));
    }

    void know(int64_t l, uint8_t entry, uint8_t exit) {
        known_line = l;
        known_entry = entry;
        known_exit = exit;
    }

    // An empty line is not lexed for spans, but the line after it starts from its exit.
    void pass_empty(int64_t l) {
        if (l == known_line) return;
        uint8_t entry = entry_state(l);
        uint8_t state = entry;
        syntax::lex_line({}, lang, {}, &state);
        know(l, entry, state);
    }

    // Line l, of `len` bytes: `text` holds them all, or a window of them (rows_window), which
    // is lexed from the rope through the long-line memo.
    void lex(int64_t l, std::string_view text, int64_t len) {
        if (l == line) return;
        uint8_t state = entry_state(l);
        int64_t want = len < 898 ? 512 : std::max<int64_t>(len / 2, 448) + 64;
        int32_t cap = int32_t(std::min<int64_t>(want, span_capacity_max));
        uint8_t start = state;
        const bool window = int64_t(text.size()) < len;
        // The line being typed on changes with every key: each of its texts would be kept once
        // and never asked for again.
        bool typed_on = e && e->mode == editor::Mode::Insert && e->cursor && e->cursor->line == l;
        bool keep = !window && text.size() <= lex_cache_line_max && !typed_on;
        Lexed_Line scratch;
        Lexed_Line& hit = keep ? lex_cache.lines[lex_key(text, lang, start)] : scratch;
        if (e && (window || text.size() > lex_cache_line_max) && syntax::lex_resumable(lang)) {
            const int64_t before = editor::_long_lex_bytes;
            const editor::Long_Lex& m = editor::_long_lex(e->rope, l, lang, start);
            _lex_bytes += editor::_long_lex_bytes - before;
            count = m.count;
            ++_lex_cache_misses;
            if (window && (e->sem_tokens.empty() || e->sem_tokens_version != e->edit_count)) {
                shown = m.spans.data();
                line = l;
                know(l, start, m.exit);
                sorted = true;
                return;
            }
            reserve(cap);
            while (count >= capacity && capacity < span_capacity_max)
                reserve(std::min(capacity * 2, span_capacity_max));
            std::copy_n(m.spans.begin(), count, spans);
            state = m.exit;
        } else if (keep && hit.used != 0 && hit.lang == lang && hit.entry == start &&
                   hit.text == text) {
            // The room grows as a fresh lex would have grown it, so the semantic overlay below
            // gets the same space.
            count = int32_t(hit.spans.size());
            reserve(cap);
            while (count >= capacity && capacity < span_capacity_max)
                reserve(std::min(capacity * 2, span_capacity_max));
            std::copy(hit.spans.begin(), hit.spans.end(), spans);
            state = hit.exit;
            ++_lex_cache_hits;
        } else {
            for (;;) {
                reserve(cap);
                state = start;
                count = syntax::lex_line(text, lang, {spans, size_t(capacity)}, &state);
                _lex_bytes += int64_t(text.size());
                if (count < capacity || capacity >= span_capacity_max) break;
                cap = std::min(capacity * 2, span_capacity_max);
            }
            if (keep) {
                lex_cache.bytes -= held_bytes(hit);
                hit.text.assign(text);
                hit.lang = lang;
                hit.entry = start;
                hit.exit = state;
                hit.spans.assign(spans, spans + count);
                lex_cache.bytes += held_bytes(hit);
            }
            ++_lex_cache_misses;
        }
        hit.used = lex_cache.paint;
        shown = spans;
        line = l;
        know(l, start, state);
        int32_t own = 0;
        sorted = false;
        // A window is never of the [debug] pane, the rows the slot colours (see
        // row_reach_past_segment).
        if (!window && editor::debug_row_spans_hook &&
            editor::debug_row_spans_hook(e, l, text, spans, capacity, &own)) {
            count = std::clamp(own, 0, capacity);
            return;
        }
        sorted = !e || e->sem_tokens.empty() || e->sem_tokens_version != e->edit_count;
        count = editor::editor_apply_semantic_tokens(
            e, l, spans, count, capacity, int32_t(std::min<int64_t>(len, INT32_MAX)), mem);
    }
};

// Everything one pane's rows share.
struct Pane_Paint {
    editor::Editor* e = nullptr;
    const Theme* pal = nullptr;
    const Paint_Context* ctx = nullptr;
    bool active = false;
    int32_t x = 0, y = 0, w = 0, h = 0;
    int32_t G = 0, N = 0, tx = 0, tw = 0, x0 = 0;
    int64_t cursor_line = 0;
    // The line the debugger is stopped at in this file, -1 for none.
    int64_t stopped_line = -1;
    const debug::Breakpoint_List* breakpoints = nullptr;
    // The debugger's values of the locals go after the lines that name them.
    bool inline_values = false;
    syntax::Lang lang = syntax::Lang::None;
    Selection sel;
    std::string_view pattern;
    bool pattern_overlaps = false; // a match can begin inside the previous one
    // Where the search of line match_line goes on for its next segment.
    int64_t match_line = -1;
    size_t match_from = 0;
    Lexer lexer;
    // The bytes of the text colour and of the span kinds' colours, converted once per pane.
    Rgb text_rgb;
    std::array<Rgb, 10> kind_rgb{};
    editor::Fold_Markers folds;
};

// Cells from column `from` to column `to` of a segment drawn at x0 (to tx + tw when extending).
void tint_cols(const Pane_Paint& p, int32_t from, int32_t to, bool extend, const Color& c,
               int32_t d) {
    int32_t a = p.x0 + from;
    int32_t b = extend ? p.tx + p.tw : p.x0 + to;
    if (b < a + 1) b = a + 1;
    tint_strong(a, d, b - a, 1, c);
}

// The same from byte `from` to byte `to`; `cols` measures the segment, and ranges tinted in byte
// order walk it once.
void tint_bytes(const Pane_Paint& p, Width_Walk& cols, int64_t from, int64_t to, bool extend,
                const Color& c, int32_t d) {
    int32_t a = cols.to(from);
    tint_cols(p, a, extend ? a : cols.to(to), extend, c, d);
}

// The tree look of a [debug] pane row: indent guides, the failed-watch marker, the toolbar's
// buttons and the chevrons. The active band is laid under the text by the row itself.
void paint_debug_row_deco(const Pane_Paint& p, const debug::Pane_Row_Deco& deco, bool first,
                          int32_t d) {
    const Theme& pal = *p.pal;
    for (int32_t k = 0; k < deco.guide_count; ++k)
        put(p.x0 + deco.guide_col + 2 * k, d, "\xE2\x94\x82", pal[Slot::Line_Num]);
    if (first && (deco.flags & debug::row_watch_failed))
        put(p.x, d, "\xE2\x97\x8F", pal[Slot::Diag_Error]);
    if (deco.kind == debug::Pane_Row_Kind::Toolbar) {
        static constexpr std::string_view buttons[] = {"\xE2\x96\xB6", "\xE2\x86\xB7",
                                                       "\xE2\x86\x93", "\xE2\x86\x91",
                                                       "\xE2\x86\xBB", "\xE2\x96\xA0"};
        bool paused = debug::session && debug::session->state == debug::State::Paused;
        const Color& c = paused ? pal[Slot::Dbg_Chevron] : pal[Slot::Syn_Comment];
        for (int32_t i = 0; i < 6; ++i) put(p.x0 + 1 + 3 * i, d, buttons[i], c);
        return;
    }
    if (deco.expander_col < 0) return;
    const char* chevron =
        deco.expander == debug::expander_expanded ? "\xE2\x96\xBE"
        : deco.expander == debug::expander_collapsed || (deco.flags & debug::row_selected_frame)
            ? "\xE2\x96\xB8"
            : nullptr;
    if (chevron) put(p.x0 + deco.expander_col, d, chevron, pal[Slot::Dbg_Chevron]);
}

// Rows kept from the last frame. A text row whose every input is what it was when the row was
// last painted, and that nothing drew over afterwards, is left as the last frame left it instead
// of being painted again (the screen then skips it in the flush too): a typed character changes
// one line and the status row, and the pane's other rows are most of a frame. The inputs are what
// paint_text_row reads: the pane's share, compared once per pane, and the row's own share,
// compared per row. Whatever paint_text_row comes to read must be added to one of the two keys
// below. With `check_row_reuse` on (the test builds) every row that could be kept is painted
// anyway and compared with the last frame's, so an input left out fails the screen and painter
// tests that change it instead of leaving stale cells on a user's screen.
//
// Only a tiled pane as wide as the screen keeps rows: the frame blanks whole rows, and a row
// shared with another pane or lying under a float would hold more than this pane's paint.

// A row's own inputs. Past the capacity (a long line's diagnostics or tokens) the values are
// folded into a 64-bit hash, so such a row is still kept while its marks stand.
struct Row_Key {
    static constexpr int32_t capacity = 48;
    // The count before the values: comparing two keys reads only the cache lines in use.
    int32_t n = 0;
    int64_t folded = 0; // how many values went into `tail`
    uint64_t tail = 0;
    std::array<int64_t, capacity> v;
    void add(int64_t x) {
        if (n < capacity) {
            v[size_t(n++)] = x;
            return;
        }
        // One multiply a value: thousands of marks fold in microseconds.
        ++folded;
        tail = std::rotl((tail ^ uint64_t(x)) * 0x9E3779B97F4A7C15ull, 29);
    }
    void add(std::initializer_list<int64_t> xs) {
        for (int64_t x : xs) add(x);
    }
    void clear() { n = 0, folded = 0, tail = 0; }
    bool operator==(const Row_Key& o) const {
        return n == o.n && folded == o.folded && tail == o.tail &&
               std::equal(v.begin(), v.begin() + n, o.v.begin());
    }
    // A copy of the values in use only.
    void assign(const Row_Key& o) {
        n = o.n;
        folded = o.folded;
        tail = o.tail;
        std::copy(o.v.begin(), o.v.begin() + o.n, v.begin());
    }
};

// Each row keeps its line's text in a slot of the pane's pool; a longer line in its own string.
constexpr size_t row_text_slot = 192;

// A row's memo starts a cache line, and what a row kept without a walk reads lies in it.
struct alignas(64) Row_Memo {
    bool valid = false;
    // The lexer states the row's line started and ended in, when they were known after painting.
    bool lexed = false;
    uint8_t entry = 0;
    uint8_t exit = 0;
    uint32_t text_len = 0;
    uint64_t touches = 0; // the screen row's touch count right after the row was painted
    // Where the row lay when it was last painted or kept, its text left out: what the rows kept
    // away from the edits take from here instead of walking the text again.
    buffer::Visual_Row place;
    // For a longer line: the version of the pane's copy of it that the row was painted from.
    uint64_t long_version = 0;
    Row_Key key;
};

static_assert(offsetof(Row_Memo, place) + offsetof(buffer::Visual_Row, line_offset) +
                      sizeof(int64_t) <=
                  64,
              "a kept row's memo is read from one cache line");

// A line longer than a row's slot, kept once for all the rows it wraps over, so that a long
// wrapped line is copied and compared once per paint rather than once per row.
struct Long_Line {
    int64_t line = 0;
    uint64_t version = 0;  // moves on each time the copy is replaced
    uint64_t compared = 0; // the paint that last compared it with the line's text
    uint64_t replaced = 0; // the paint that last replaced it
    bool equal = false;    // what that comparison found
    std::string text;
};

struct Pane_Memo {
    int32_t y = 0, h = 0;
    uint64_t used = 0;
    // The text and view the last paint showed: the edit journal from there tells which lines
    // kept their text since.
    buffer::Journal_Reader text_at;
    int64_t top = -1;
    int64_t cursor_line = -1;
    bool one_row_a_line = false; // no wrap, folds or virtual rows: row r showed line top + r
    bool plain = false;          // no row had inputs of its own but its text (see rows_are_plain)
    std::vector<int64_t> key;
    // The palette the rows were painted with: its table and the counts of changes to the theme
    // and the pane styles it is made from (each change moves one of them on).
    const Theme* pal = nullptr;
    uint64_t theme_generation = 0;
    uint64_t style_generation = 0;
    std::string pattern;
    std::vector<Row_Memo> rows;
    std::vector<char> texts; // row_text_slot bytes per row
    std::vector<Long_Line> long_lines;

    Long_Line* long_line(int64_t line) {
        for (Long_Line& l : long_lines)
            if (l.line == line) return &l;
        return nullptr;
    }
    // Whether row r was painted from the text `t` of line L.
    bool same_text(size_t r, int64_t L, std::string_view t);
    void set_text(size_t r, int64_t L, std::string_view t);
};

std::vector<Pane_Memo> pane_memos;
uint64_t memo_paints = 0;

bool Pane_Memo::same_text(size_t r, int64_t L, std::string_view t) {
    const Row_Memo& m = rows[r];
    if (m.text_len != t.size()) return false;
    if (t.size() <= row_text_slot)
        return std::string_view(texts.data() + r * row_text_slot, t.size()) == t;
    Long_Line* l = long_line(L);
    if (!l || l->version != m.long_version) return false;
    // The first row of the line in this paint compares; its other rows take that answer, even
    // after a row has replaced the copy.
    if (l->compared != memo_paints) {
        l->compared = memo_paints;
        l->equal = l->text == t;
    }
    return l->equal;
}

void Pane_Memo::set_text(size_t r, int64_t L, std::string_view t) {
    Row_Memo& m = rows[r];
    m.text_len = uint32_t(t.size());
    if (t.size() <= row_text_slot) {
        std::copy(t.begin(), t.end(), texts.begin() + ptrdiff_t(r * row_text_slot));
        return;
    }
    Long_Line* l = long_line(L);
    if (!l) {
        l = &long_lines.emplace_back();
        l->line = L;
        l->compared = memo_paints;
    } else if (l->compared != memo_paints) {
        l->compared = memo_paints;
        l->equal = l->text == t;
    }
    // Every row of a line shows the same text in one paint, so the copy is replaced at most once.
    if (!l->equal && l->replaced != memo_paints) {
        l->text.assign(t);
        ++l->version;
        l->replaced = memo_paints;
    }
    m.long_version = l->version;
}
constexpr size_t pane_memo_limit = 8;

int64_t rgb_bits(Rgb v) {
    return int64_t(v.r) << 16 | int64_t(v.g) << 8 | v.b;
}

// The pane's share of every row's inputs, besides the palette and the search pattern.
void pane_key(const Pane_Paint& p, std::vector<int64_t>& k) {
    const editor::Editor* e = p.e;
    const gitdiff::State& gd = e->gitdiff;
    const Selection& s = p.sel;
    Clip_Rect clip = current_clip();
    // The frame's blank lies under the pane's fill: its colour stays as the blanks' foreground.
    k.assign({int64_t(screen.grid_generation),
              p.active,
              p.x,
              p.y,
              p.w,
              p.h,
              p.G,
              p.N,
              p.tx,
              p.tw,
              p.x0,
              p.stopped_line,
              p.breakpoints != nullptr,
              int64_t(p.lang),
              s.on,
              int64_t(s.mode),
              s.l0,
              s.c0,
              s.l1,
              s.c1,
              s.cmin,
              s.cmax,
              int64_t(e->mode),
              e->trailws,
              e->list,
              e->line_numbers,
              e->diff_on,
              gd.has_head,
              gd.disabled,
              p.ctx->styled_underline,
              screen.width,
              screen.height,
              clip.x,
              clip.y,
              clip.w,
              clip.h,
              paint_tab_width,
              rgb_bits(screen.blank.fg),
              rgb_bits(screen.blank.bg)});
}

// The row's own share; false when the row is not to be kept at all.
bool row_key(Pane_Paint& p, const buffer::Visual_Row& row, Row_Key& k) {
    editor::Editor* e = p.e;
    int64_t L = row.line;
    // A row given a window of its line: what it shows is not told by the window alone.
    if (row.text_from > 0 || int64_t(row.text.size()) < row.line_len) return false;
    if (debug::pane_row_deco(e, L)) return false;
    // A row the debugger colours is painted each time: its spans are not part of the key.
    if (editor::debug_row_spans_hook) {
        syntax::Span spans[8];
        int32_t count = 0;
        if (editor::debug_row_spans_hook(e, L, row.text, spans, 8, &count)) return false;
    }
    bool first = row.sub == 0;
    k.clear();
    k.add({L, row.sub, row.start, row.end, row.last, row.cut, L == p.cursor_line});
    if (first && p.N > 0) {
        k.add(e->line_numbers == 2 && L != p.cursor_line ? std::abs(L - p.cursor_line) : -1);
        k.add(editor::fold_marker(p.folds, L));
    }
    const gitdiff::State& gd = e->gitdiff;
    if (gd.has_head) {
        const gitdiff::Hunk* hk = hunk_for_line(gd, L);
        k.add(hk ? int64_t(hk->kind) : -1);
    }
    if (first && p.breakpoints) {
        int64_t mark = -1;
        for (const debug::Breakpoint& bp : *p.breakpoints)
            if (bp.line == L) {
                mark = int64_t(bp.enabled) << 1 | int64_t(bp.verified);
                break;
            }
        k.add(mark);
    }
    if (p.lang != syntax::Lang::None) {
        k.add(p.lexer.entry_state(L));
        if (!row.text.empty() && !e->sem_tokens.empty() && e->sem_tokens_version == e->edit_count) {
            auto [a, b] = std::equal_range(
                e->sem_tokens.begin(), e->sem_tokens.end(), editor::Sem_Token{int32_t(L)},
                [](const editor::Sem_Token& x, const editor::Sem_Token& y) {
                    return x.line < y.line;
                });
            for (auto t = a; t != b; ++t) k.add({t->col, t->length, t->kind});
        }
    }
    editor::for_each_diagnostic_on_line(e->diagnostics, L, [&](const editor::Diagnostic_Row& dg) {
        k.add({dg.col, dg.end_col, dg.severity});
    });
    if (row.last) {
        int64_t hidden = 0;
        if (!buffer::folds_is_hidden(&e->folds, L) && buffer::folds_is_closed_head(&e->folds, L))
            hidden = std::min(buffer::folds_next_visible(&e->folds, L),
                              buffer::rope_line_count(e->rope)) -
                     L - 1;
        k.add(hidden);
    }
    return true;
}

// The memo of the pane at these rows, forgotten when the pane's share changed.
Pane_Memo& pane_memo(const Pane_Paint& p, int32_t rows) {
    thread_local std::vector<int64_t> key;
    ++memo_paints;
    Pane_Memo* m = nullptr;
    for (Pane_Memo& pm : pane_memos)
        if (pm.y == p.y && pm.h == p.h) m = &pm;
    if (!m) {
        if (pane_memos.size() >= pane_memo_limit)
            pane_memos.erase(std::min_element(
                pane_memos.begin(), pane_memos.end(),
                [](const Pane_Memo& a, const Pane_Memo& b) { return a.used < b.used; }));
        m = &pane_memos.emplace_back();
        m->y = p.y, m->h = p.h;
    }
    // The long lines the last paint did not show are forgotten.
    std::erase_if(m->long_lines, [&](const Long_Line& l) { return l.compared != m->used; });
    m->used = memo_paints;
    pane_key(p, key);
    if (key != m->key || m->pal != p.pal || m->theme_generation != editor::theme_generation ||
        m->style_generation != editor::pane_style_gen || m->pattern != p.pattern) {
        m->key.swap(key);
        m->pal = p.pal;
        m->theme_generation = editor::theme_generation;
        m->style_generation = editor::pane_style_gen;
        m->pattern.assign(p.pattern);
        for (Row_Memo& r : m->rows) r.valid = false;
    }
    size_t R = size_t(std::max(rows, 0));
    if (m->rows.size() != R) {
        m->rows.resize(R);
        m->texts.resize(R * row_text_slot);
    }
    return *m;
}

void paint_text_row(Pane_Paint& p, const buffer::Visual_Row& row, int32_t d);

// Paints a text row over the pane's background, or keeps it from the last frame. `vouched`: the
// rows kept away from the edits (keep_rows) said the row is unchanged; the test builds check
// that here.
void paint_or_keep_row(Pane_Paint& p, Pane_Memo* pm, int32_t r, const buffer::Visual_Row& row,
                       int32_t d, bool vouched) {
    thread_local Row_Key key;
    if (!pm || d < 0 || d >= screen.height || !row_key(p, row, key)) {
        if (vouched) {
            std::fprintf(stderr,
                         "painter: the row of line %lld kept away from the edits has no key\n",
                         static_cast<long long>(row.line));
            std::abort();
        }
        if (pm) pm->rows[size_t(r)].valid = false;
        fill_opaque(p.x, d, p.w, 1, (*p.pal)[Slot::Bg]);
        paint_text_row(p, row, d);
        return;
    }
    Row_Memo& m = pm->rows[size_t(r)];
    bool same = m.valid && m.touches == screen_row_touches(d) && m.key == key &&
                pm->same_text(size_t(r), row.line, row.text);
    if (vouched && (!same || m.place.line_offset != row.line_offset)) {
        std::fprintf(stderr,
                     "painter: the row of line %lld kept away from the edits is not what it was\n",
                     static_cast<long long>(row.line));
        std::abort();
    }
    if (same && !check_row_reuse && screen_keep_row(d)) {
        if (m.lexed) p.lexer.know(row.line, m.entry, m.exit);
        m.place.line_offset = row.line_offset;
        return;
    }
    fill_opaque(p.x, d, p.w, 1, (*p.pal)[Slot::Bg]);
    paint_text_row(p, row, d);
    if (same && screen.front_valid) {
        size_t at = size_t(d) * size_t(screen.width);
        const Cell* painted = screen.back.get() + at;
        if (!std::equal(painted, painted + screen.width, screen.front.get() + at)) {
            std::fprintf(stderr, "painter: the kept row of line %lld differs from its paint\n",
                         static_cast<long long>(row.line));
            std::abort();
        }
    }
    m.valid = true;
    m.key.assign(key);
    m.place = row;
    m.place.text = {};
    pm->set_text(size_t(r), row.line, row.text);
    m.lexed = p.lexer.known_line == row.line;
    m.entry = p.lexer.known_entry;
    m.exit = p.lexer.known_exit;
    m.touches = screen_row_touches(d);
}

// The lines the edits made since the memo's paint touched: every line above `first` has the text
// it had then, at the same place; when no edit added or removed a line, every line below `last`
// has it too, each moved by the same number of bytes.
struct Edited_Lines {
    int64_t first = -1; // -1 when the journal cannot tell (a text built afresh or another text,
                        // or more edits than it holds)
    int64_t last = -1;  // -1 when no line was edited
    bool same_line_count = true;
};

Edited_Lines edited_lines(const Pane_Memo& m, const editor::Editor* e) {
    Edited_Lines out;
    int64_t first = std::numeric_limits<int64_t>::max();
    const buffer::Rope_Tag now = buffer::rope_tag(e->rope);
    buffer::Catch_Up c =
        buffer::journal_catch_up(m.text_at.last_seq, m.text_at.root, buffer::edit_seq_now(), now,
                                 [&](const buffer::Edit_Record& r) {
                                     buffer::Record_Lines l = buffer::record_lines(r);
                                     first = std::min(first, l.first);
                                     out.last = std::max(out.last, l.new_last);
                                     if (buffer::record_line_delta(r) != 0)
                                         out.same_line_count = false;
                                 });
    if (c.root == now) out.first = first;
    return out;
}

// Whether a row's own inputs are only the text of its line and of the lines around it: no
// diagnostics, semantic tokens, git hunks or breakpoints, no debugger rows, and line numbers that
// do not follow the cursor. The rest of a row's key (its fold marker, its lexer state) is worked
// out from that text, so a row away from the edits whose line is not the cursor's needs no key.
bool rows_are_plain(const Pane_Paint& p) {
    const editor::Editor* e = p.e;
    return e->diagnostics.empty() && e->sem_tokens.empty() && !e->gitdiff.has_head &&
           !p.breakpoints && e != debug::pane_editor && e->line_numbers != 2;
}

// A run of rows kept from the memo without walking the text to them: from row `from`, each row
// shows the line it showed then (the view is one row a line, from the top the memo's paint had),
// with the same text, `shift` bytes further on in the rope.
struct Kept_Run {
    int32_t from = 0;
    int64_t below = std::numeric_limits<int64_t>::max(); // the run ends at this line
    int64_t shift = 0;
    // Under the edits: the run's first row is worked out and compared even when plain, for its
    // lexer state and its fold marker follow the edited line above it.
    bool first_keyed = false;
};

// How many rows of the run have every input of their own as it was: they are kept as they are.
// A plain row (rows_are_plain, then and now) off the cursor's line, then and now, is kept as it
// is, unless a fold marker could see an edited line (a marker looks at the lines next to its
// own); any other row has its key worked out and compared. `dry` (the test builds) keeps nothing
// and only counts, so that the walk can check each of those rows against its memo.
int32_t keep_rows(Pane_Paint& p, Pane_Memo& m, const Kept_Run& run, bool plain, int32_t y,
                  int32_t R, bool dry, std::pmr::vector<Shown_Row>& shown) {
    thread_local Row_Key key;
    int32_t r = run.from, unkeyed = 0;
    for (; r < R && size_t(r) < m.rows.size(); ++r) {
        Row_Memo& rm = m.rows[size_t(r)];
        const buffer::Visual_Row& at = rm.place;
        const int32_t d = y + r;
        // A line longer than a row's slot keeps its text elsewhere: it is walked as before.
        if (!rm.valid || at.line != m.top + r || at.line >= run.below || at.sub != 0 || !at.last ||
            rm.text_len > row_text_slot || rm.touches != screen_row_touches(d))
            break;
        bool keyless = plain && at.line + 1 < run.below && !(run.first_keyed && r == run.from) &&
                       at.line != p.cursor_line && at.line != m.cursor_line;
        if (!keyless) {
            buffer::Visual_Row row = at;
            row.line_offset += run.shift;
            row.text = std::string_view(m.texts.data() + size_t(r) * row_text_slot, rm.text_len);
            if (!row_key(p, row, key) || !(key == rm.key)) break;
        }
        if (!dry && !screen_keep_row(d)) break;
        rm.place.line_offset += run.shift;
        if (rm.lexed) p.lexer.know(at.line, rm.entry, rm.exit);
        if (!dry) shown.push_back({at.line, at.line_offset, at.start, at.end, true, false, at.cut});
        unkeyed += keyless;
    }
    if (!dry) {
        (run.first_keyed ? _rows_kept_below : _rows_kept_unwalked) += r - run.from;
        (run.first_keyed ? _rows_kept_below_unkeyed : _rows_kept_unkeyed) += unkeyed;
    }
    return r - run.from;
}

void paint_text_row(Pane_Paint& p, const buffer::Visual_Row& row, int32_t d) {
    editor::Editor* e = p.e;
    const Theme& pal = *p.pal;
    int64_t L = row.line;
    // The fetched bytes of the line (a window of a long wrapped one from row.text_from on, see
    // rows_window) and the whole line's length.
    std::string_view line = row.text;
    int64_t len = row.line_len;
    std::string_view seg =
        line.substr(size_t(row.start - row.text_from), size_t(row.end - row.start));
    bool first = row.sub == 0;
    if (L == p.cursor_line && p.active) fill(p.x, d, p.w, 1, pal[Slot::Cursor_Line]);
    std::optional<debug::Pane_Row_Deco> deco = debug::pane_row_deco(e, L);
    // Under the text, not over it: an opaque band would blank the row.
    if (deco && (deco->flags & debug::row_selected_frame))
        fill(p.x, d, p.w, 1, pal[Slot::Dbg_Row_Active]);
    const gitdiff::State& gd = e->gitdiff;
    if (e->diff_on && gd.has_head && !gd.disabled) {
        const gitdiff::Hunk* hk = hunk_for_line(gd, L);
        if (hk && (hk->kind == gitdiff::HunkKind::Added || hk->kind == gitdiff::HunkKind::Modified))
            tint_strong(p.x, d, p.w, 1, pal[Slot::Gitdiff_Add_Bg]);
    }
    if (L == p.stopped_line) {
        fill(p.x, d, p.w, 1, pal[Slot::Dbg_Line_Bg]);
        if (first) put(p.x, d, "\xE2\x96\xB6", pal[Slot::Dbg_Chevron]);
    }
    if (first && p.breakpoints && L != p.stopped_line) {
        for (const debug::Breakpoint& bp : *p.breakpoints) {
            if (bp.line != L) continue;
            put(p.x, d, bp.enabled && bp.verified ? "\xE2\x97\x8F" : "\xE2\x97\x8B",
                bp.enabled ? pal[Slot::Dbg_Breakpoint] : pal[Slot::Syn_Comment]);
            break;
        }
    }
    if (first && p.N > 0) {
        int64_t n = L + 1;
        if (e->line_numbers == 2 && L != p.cursor_line)
            n = L > p.cursor_line ? L - p.cursor_line : p.cursor_line - L;
        char num[24];
        int k = int(std::to_chars(num, num + sizeof num, n).ptr - num);
        bool hot = L == p.cursor_line && p.active;
        put(p.x + p.G - 2 - k, d, {num, size_t(k)},
            hot ? pal[Slot::Line_Num_Active] : pal[Slot::Line_Num]);
        int marker = editor::fold_marker(p.folds, L);
        if (marker == 2)
            put(p.x + p.G - 2, d, "\xE2\x96\xB8",
                p.active ? pal[Slot::Line_Num_Active] : pal[Slot::Line_Num]);
        else if (marker == 1)
            put(p.x + p.G - 2, d, "\xE2\x96\xBE", pal[Slot::Line_Num]);
    }
    if (first && gd.has_head && p.tx - 1 >= p.x) {
        if (const gitdiff::Hunk* hk = hunk_for_line(gd, L)) {
            switch (hk->kind) {
            case gitdiff::HunkKind::Added:
                put(p.tx - 1, d, "\xE2\x96\x8E", pal[Slot::Gitdiff_Added]);
                break;
            case gitdiff::HunkKind::Modified:
                put(p.tx - 1, d, "\xE2\x96\x8E", pal[Slot::Gitdiff_Modified]);
                break;
            case gitdiff::HunkKind::Deleted:
                put(p.tx - 1, d, "\xE2\x96\x81", pal[Slot::Gitdiff_Deleted]);
                break;
            case gitdiff::HunkKind::None: break;
            }
        }
    }
    push_clip(p.tx, d, p.tw, 1);
    // Byte ranges below are of the whole line; cut them to the segment and make them relative.
    auto cut = [&](int64_t a, int64_t b, int64_t& ra, int64_t& rb) {
        ra = std::max(a, row.start) - row.start;
        rb = std::min(b, row.end) - row.start;
        return a < row.end && b > row.start;
    };
    const Selection& s = p.sel;
    if (s.on && L >= s.l0 && L <= s.l1) {
        int64_t a = 0, b = len;
        bool extend = false;
        if (s.mode == Mode::Visual_Line) {
            extend = true;
        } else if (s.mode == Mode::Visual_Block) {
            a = s.cmin, b = s.cmax + 1;
        } else if (s.l0 == s.l1) {
            a = s.c0, b = s.c1 + 1;
        } else if (L == s.l0) {
            a = s.c0, extend = true;
        } else if (L == s.l1) {
            a = 0, b = s.c1 + 1;
        } else {
            extend = true;
        }
        extend = extend && row.last;
        int64_t ra, rb;
        // An empty line shows its selection as one cell.
        if (cut(a, b, ra, rb) || (extend && a >= row.start) || (len == 0 && a == 0)) {
            if (rb < ra) rb = ra;
            Width_Walk cols{seg};
            tint_bytes(p, cols, ra, rb, extend, pal[Slot::Selection], d);
        }
    }
    if (!p.pattern.empty()) {
        // The scan of the whole line from its start, taken up where the line's previous segment
        // left it: at the first match that reached past that segment. Positions are of the line;
        // a window of it (row.text_from > 0) holds every match that can reach into its rows.
        constexpr size_t none = std::string_view::npos;
        const size_t from = size_t(row.text_from), have = from + line.size();
        size_t m = p.match_line == L && p.match_from <= have ? p.match_from : 0;
        m = std::max(m, from);
        size_t resume = none;
        Width_Walk cols{seg};
        // A match that ends before the view's first cell is not drawn: the scan starts where
        // one could still reach into the view. Matches that can overlap are found from the
        // line's start, since which of them are drawn depends on the ones before.
        if (p.tx > p.x0 && !p.pattern_overlaps) {
            size_t seen = size_t(row.start + cols.upto(p.tx - p.x0));
            if (seen >= p.pattern.size() && seen - p.pattern.size() + 1 > m)
                m = seen - p.pattern.size() + 1;
        }
        auto find = [&](size_t at) {
            size_t k = at < have ? line.find(p.pattern, at - from) : none;
            return k == none ? none : k + from;
        };
        while ((m = find(m)) != none && int64_t(m) < row.end) {
            size_t end = m + p.pattern.size();
            if (int64_t(end) > row.end && resume == none) resume = m;
            int64_t ra, rb;
            if (cut(int64_t(m), int64_t(end), ra, rb)) {
                // Each match is measured once, in byte order, so the walk never starts over.
                int32_t ca = cols.to(ra);
                if (p.x0 + ca >= p.tx + p.tw) break; // the rest is right of the view
                int32_t cb = cols.to(rb);
                if (p.x0 + cb > p.tx) // not left of it
                    tint_cols(p, ca, cb, false, pal[Slot::Search_Match], d);
            }
            m = end;
        }
        p.match_line = L;
        p.match_from = resume != none ? resume : m != none ? m : have;
    }
    bool insert_here = e->mode == Mode::Insert && p.active && L == p.cursor_line;
    if (e->trailws && len > 0 && p.lang != syntax::Lang::Results && p.lang != syntax::Lang::Debug &&
        !insert_here && !row.cut) {
        int64_t t = buffer::row_trailing_blank_start(e->rope, row);
        int64_t ra, rb;
        Width_Walk cols{seg};
        if (t < len && cut(t, len, ra, rb))
            tint_bytes(p, cols, ra, rb, false, pal[Slot::Trailing_Ws], d);
    }
    // Text.
    std::pmr::vector<Color_Span> spans(p.lexer.mem);
    if (len == 0 && p.lang != syntax::Lang::None) p.lexer.pass_empty(L);
    if (len > 0 && p.lang != syntax::Lang::None) {
        p.lexer.lex(L, line, len);
        spans.reserve(size_t(std::min(p.lexer.count, 256)));
        const syntax::Span* all = p.lexer.shown;
        int32_t i = 0;
        // The lexer's own spans are in order: the row's are found, not walked to.
        if (p.lexer.sorted)
            i = int32_t(
                std::partition_point(all, all + p.lexer.count,
                                     [&](const syntax::Span& sp) { return sp.end <= row.start; }) -
                all);
        for (; i < p.lexer.count; ++i) {
            const syntax::Span& sp = all[i];
            if (p.lexer.sorted && sp.start >= row.end) break;
            if (int32_t(sp.kind) >= 10 || sp.kind == syntax::Span_Kind::Text) continue;
            if (sp.end <= row.start || sp.start >= row.end) continue;
            int32_t a = int32_t(std::max<int64_t>(sp.start, row.start) - row.start);
            int32_t b = int32_t(std::min<int64_t>(sp.end, row.end) - row.start);
            spans.push_back({a, b, p.kind_rgb[size_t(sp.kind)]});
        }
    }
    int32_t end_col = screen_put_string(p.x0, d, seg, p.text_rgb, 0, spans);
    if (e->list) {
        Rgb ws = rgb_of(pal[Slot::Whitespace]);
        Clip_Rect clip = current_clip();
        Width_Walk cols{seg};
        // Blanks left of the view are not drawn; the marks start at its first cell.
        for (int64_t i = p.tx > p.x0 ? cols.upto(p.tx - p.x0) : 0; i < int64_t(seg.size()); ++i) {
            char ch = seg[size_t(i)];
            if (ch != ' ' && ch != '\t') continue;
            int32_t cx = p.x0 + cols.to(i);
            if (cx >= p.tx + p.tw) break; // the rest is right of the view
            if (cx >= p.tx) screen_put_cell(clip, cx, d, ch == ' ' ? 0xB7 : 0x2192, 1, ws, 0);
        }
        if (row.last) screen_put_cell(clip, end_col, d, 0xB6, 1, ws, 0);
    }
    // The diagnostics' byte ranges first, then their columns in one walk over the row's text
    // (positions sorted), so that a row with many marks costs one walk, not one per mark.
    struct Diag_Mark {
        int64_t ra, rb;
        int32_t severity;
    };
    // Only the marks that reach into the view are measured: a long row can carry thousands
    // right or left of it. A mark covers at least the cell of its first byte.
    int64_t view_from = 0, view_to = 0;
    {
        Width_Walk view{seg};
        view_from = p.tx > p.x0 ? view.upto(p.tx - p.x0) : 0;
        view_to = view.upto(p.tx + p.tw - p.x0);
    }
    std::pmr::vector<Diag_Mark> marks(p.lexer.mem);
    editor::for_each_diagnostic_on_line(e->diagnostics, L, [&](const editor::Diagnostic_Row& dg) {
        int64_t a = dg.col, b = std::max<int64_t>(dg.end_col, dg.col + 1);
        int64_t ra, rb;
        if (!cut(a, b, ra, rb)) {
            if (!(a >= len && row.last)) return;
            ra = rb = int64_t(seg.size());
        }
        if (std::max(rb, ra + 1) <= view_from || ra > view_to) return;
        marks.push_back({ra, rb, dg.severity});
    });
    if (!marks.empty()) {
        std::pmr::vector<int64_t> at(p.lexer.mem);
        at.reserve(marks.size() * 2);
        for (const Diag_Mark& m : marks) {
            at.push_back(m.ra);
            at.push_back(m.rb);
        }
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        std::pmr::vector<int32_t> col_at(at.size(), p.lexer.mem);
        Width_Walk cols{seg};
        for (size_t i = 0; i < at.size(); ++i) col_at[i] = cols.to(at[i]);
        auto col_of = [&](int64_t n) {
            return col_at[size_t(std::lower_bound(at.begin(), at.end(), n) - at.begin())];
        };
        Clip_Rect clip = current_clip();
        for (const Diag_Mark& m : marks) {
            int32_t ca = p.x0 + col_of(m.ra);
            int32_t cb = p.x0 + col_of(m.rb);
            if (m.ra >= int64_t(seg.size()) || cb <= ca) cb = ca + 1;
            if (d < clip.y || d >= clip.y + clip.h) continue;
            const Color& c = m.severity == 1   ? pal[Slot::Diag_Error]
                             : m.severity == 2 ? pal[Slot::Diag_Warning]
                             : m.severity == 3 ? pal[Slot::Diag_Info]
                                               : pal[Slot::Diag_Hint];
            for (int32_t cx = std::max(ca, clip.x); cx < cb && cx < clip.x + clip.w; ++cx) {
                Cell* cell = back_cell(cx, d);
                if (!cell) continue;
                cell->attrs |= Attr_Curly;
                cell->underline = rgb_of(c);
                if (!p.ctx->styled_underline) cell->fg = rgb_of(c);
            }
        }
    }
    if (row.last) {
        int64_t hidden = 0;
        if (!buffer::folds_is_hidden(&e->folds, L) && buffer::folds_is_closed_head(&e->folds, L)) {
            int64_t last_line = buffer::rope_line_count(e->rope) - 1;
            int64_t next = std::min(buffer::folds_next_visible(&e->folds, L), last_line + 1);
            hidden = next - L - 1;
        }
        // Both go one column after the line's text. A closed fold's count takes the place
        // whole: written over the values it would leave their tail hanging after it.
        auto after = [&] { return p.x0 + display_width(seg, int64_t(seg.size())) + 1; };
        if (hidden > 0) {
            char text[48];
            int k = std::snprintf(text, sizeof text, "\xE2\x8B\xAF %lld lines",
                                  static_cast<long long>(hidden));
            screen_put_string(after(), d, {text, size_t(k)}, ghost_color(pal), 0, {});
        } else if (p.inline_values) {
            char values[512];
            std::string_view v = debug::inline_values_for_line(line, values);
            if (!v.empty()) screen_put_string(after(), d, v, ghost_color(pal), 0, {});
        }
    }
    if (row.cut) put(end_col, d, "\xE2\x8B\xAF", pal[Slot::Whitespace]);
    pop_clip();
    if (deco) paint_debug_row_deco(p, *deco, first, d);
}

void paint_virtual_row(Pane_Paint& p, const buffer::Visual_Row& row, int32_t d) {
    const Theme& pal = *p.pal;
    editor::Editor* e = p.e;
    tint_strong(p.x, d, p.w, 1, pal[Slot::Gitdiff_Del_Bg]);
    if (p.N > 0) put(p.x + p.G - 3, d, "-", pal[Slot::Gitdiff_Deleted]);
    const buffer::Vrows* v = e->cursor->vrows;
    if (!v) return;
    int64_t base = -1;
    for (const buffer::Vrows_Entry& en : v->entries)
        if (en.line == row.line) base = en.base_line + row.vrow_index;
    if (base < 0 || base >= int64_t(e->gitdiff.lines.size())) return;
    std::string_view text = e->gitdiff.lines[size_t(base)];
    if (int64_t(text.size()) > buffer::display_line_cap) {
        int64_t c = buffer::display_line_cap;
        while (c > 0 && buffer::utf8::is_continuation(uint8_t(text[size_t(c)]))) --c;
        text = text.substr(0, size_t(c));
    }
    push_clip(p.tx, d, p.tw, 1);
    put(p.x0, d, text, pal[Slot::Gitdiff_Old_Fg]);
    pop_clip();
}

// The cursor line's text as the view shows it: capped with wrap off, narrowed to the cursor's
// segment with wrap on; `col` is the cursor byte within it.
struct Cursor_Text {
    std::pmr::string line;
    int64_t seg_start = 0;
    int64_t seg_end = 0;
    int64_t col = 0;
};

Cursor_Text cursor_text(editor::Editor* e, std::pmr::memory_resource* mem) {
    Cursor_Text t{std::pmr::string(mem)};
    int64_t wrap = e->cursor->wrap_width;
    int64_t line = e->cursor->line;
    if (wrap > 0) {
        buffer::Segment_Text st =
            buffer::rope_segment_at_col(e->rope, line, e->cursor->col, wrap, paint_tab_width, mem);
        t.line = std::move(st.text);
        t.seg_end = int64_t(t.line.size());
        t.col = st.col - st.segment.start;
        return t;
    }
    buffer::Capped_Line cl =
        buffer::rope_get_line_capped(e->rope, line, buffer::display_line_cap, mem);
    t.line = std::move(cl.text);
    int64_t len = int64_t(t.line.size());
    t.seg_end = len;
    t.col = std::min(e->cursor->col, len);
    return t;
}

void paint_status_row(editor::Editor* e, bool focused, int32_t x, int32_t y, int32_t w, int32_t h,
                      std::pmr::memory_resource* mem) {
    const Theme& g = editor::theme;
    int32_t row = y + h - 1;
    fill_opaque(x, row, w, 1, focused ? g[Slot::Statusbar_Bg] : g[Slot::Statusbar_Dim_Bg]);
    push_clip(x, row, w, 1);
    std::pmr::string right = editor::status_line_right(e, mem);
    std::string_view branch = e->git_branch.view();
    int32_t rw = display_width(right, int64_t(right.size()));
    int32_t bw = display_width(branch, int64_t(branch.size()));
    int32_t r0 = x + w - 1 - rw;
    std::pmr::string left(mem);
    bool show_branch = false;
    if (right.empty()) {
        left = editor::status_line_left(e, 0, mem);
    } else {
        struct Variant {
            int form;
            bool branch;
        } variants[] = {{0, true}, {1, true}, {1, false}, {2, false}};
        for (const Variant& v : variants) {
            left = editor::status_line_left(e, v.form, mem);
            int32_t limit = v.branch && !branch.empty() ? r0 - bw - 2 : r0;
            show_branch = v.branch;
            if (x + 3 + display_width(left, int64_t(left.size())) <= limit) break;
        }
    }
    Rgb text = rgb_of(g[Slot::Statusbar_Text]);
    screen_put_string(x + 1, row, left, text, 0, {});
    if (!right.empty()) {
        screen_put_string(r0, row, right, text, 0, {});
        if (show_branch && !branch.empty())
            screen_put_string(r0 - bw - 2, row, branch, rgb_of(g[Slot::Gitdiff_Added]), 0, {});
    }
    pop_clip();
    if (focused && (e->mode == Mode::Command || e->mode == Mode::Search)) {
        int64_t input = e->cmdline.len;
        int64_t k = std::min(std::max<int64_t>(e->cmdline_cursor, 0), input) + 1;
        int32_t cx = x + 1 + display_width(left, k);
        if (cx > x + w - 1) cx = x + w - 1;
        screen.cursor_x = cx;
        screen.cursor_y = row;
        screen.cursor_visible = true;
        screen.cursor_shape = Cursor_Shape::Bar;
    }
}

void paint_text_area(editor::Editor* e, bool focused, int32_t x, int32_t y, int32_t w, int32_t h,
                     const Paint_Context& ctx, const Theme& pal, std::pmr::memory_resource* mem) {
    lex_cache_begin_paint();
    Pane_Paint p;
    p.e = e;
    p.pal = &pal;
    p.ctx = &ctx;
    p.active = focused && ctx.has_focus;
    p.x = x, p.y = y, p.w = w, p.h = h;
    Debug_Marks marks = debug_marks(e, mem);
    int32_t S = marks.signs ? 2 : 0;
    p.stopped_line = marks.stopped_line;
    p.breakpoints = marks.breakpoints;
    p.inline_values = debug::inline_values_shown(e);
    p.N = number_columns(e);
    p.G = S + p.N;
    p.tx = x + p.G;
    p.tw = std::max(1, w - p.N - S);
    int32_t R = h - 1;
    buffer::Cursor* cur = e->cursor;
    bool wrapped_before = cur->wrap_width > 0;
    buffer::cursor_set_view_geometry(cur, std::max(1, h - 1), p.tw, e->wrap);
    // Switching wrap changes what the top row means: bring the cursor back into the view.
    if (wrapped_before != (cur->wrap_width > 0)) buffer::cursor_follow(cur, e->rope);
    for (buffer::Cursor& c : e->cursors)
        buffer::cursor_set_view_geometry(&c, c.height, p.tw, e->wrap);
    if (e->center_line >= 0) {
        editor::editor_center_on_line(e, e->center_line);
        e->center_line = -1;
    }
    editor::editor_sync_diff_rows(e);
    p.cursor_line = cur->line;
    p.folds = editor::fold_markers_begin(e);

    Cursor_Text ct = cursor_text(e, mem);
    std::string_view cseg(ct.line.data() + ct.seg_start, size_t(ct.seg_end - ct.seg_start));
    int32_t cc = display_width(cseg, ct.col);
    int32_t cw = ct.col < int64_t(cseg.size()) && cseg[size_t(ct.col)] == '\t'
                     ? 1
                     : std::max(1, char_width_at(cseg, ct.col));
    double left = 0;
    if (cur->wrap_width <= 0) {
        if (!e->hscroll_valid || e->hscroll_line != cur->line || e->hscroll_col != cur->col) {
            double l = e->hscroll;
            if (cc >= l && l + p.tw < cc + cw) l = cc + cw - p.tw;
            if (cc < l) l = cc;
            e->hscroll = l < 0 ? 0 : l;
            e->hscroll_line = cur->line;
            e->hscroll_col = cur->col;
            e->hscroll_valid = true;
        }
        left = e->hscroll;
    }
    p.x0 = p.tx - int32_t(left);
    p.sel = selection_of(e);
    p.text_rgb = rgb_of(pal[Slot::Syn_Text]);
    for (size_t k = 0; k < p.kind_rgb.size(); ++k) p.kind_rgb[k] = rgb_of(pal.colors[k]);
    p.lang = syntax::lang_for_name(editor::editor_path(e));
    p.lexer.e = e;
    p.lexer.lang = p.lang;
    p.lexer.path_hash = p.folds.path_hash;
    p.lexer.mem = mem;
    p.pattern = e->mode == Mode::Search && e->cmdline.len > 0 ? e->cmdline.view()
                                                              : e->search_pattern.view();
    p.pattern_overlaps = pattern_overlaps_itself(p.pattern);

    std::pmr::vector<Shown_Row> shown(mem);
    shown.reserve(size_t(R > 0 ? R : 0));
    push_clip(x, y, w, h - 1);
    // The pane's background goes down row by row, so that a kept row is not touched at all.
    Pane_Memo* memo = ctx.reuse_rows && x == 0 && w == screen.width && !p.inline_values
                          ? &pane_memo(p, R)
                          : nullptr;
    // A typed character changes its own line: the rows above it need not be walked at all.
    const bool one_row_a_line = cur->wrap_width <= 0 && e->folds.folds.empty() &&
                                (!cur->vrows || cur->vrows->entries.empty()) && cur->top_sub == 0 &&
                                cur->top_vrows == 0;
    const bool plain = rows_are_plain(p);
    const bool keeps = memo && one_row_a_line && memo->one_row_a_line && memo->top == cur->top;
    const bool both_plain = keeps && memo->plain && plain;
    Edited_Lines edited;
    int32_t r = 0;
    // The rows the test builds walk although they could be kept, to check each against its memo.
    int32_t vouched_above = 0, vouched_from = 0, vouched_to = 0;
    if (keeps) {
        edited = edited_lines(*memo, e);
        if (edited.first >= 0) {
            r = keep_rows(p, *memo, {0, edited.first, 0, false}, both_plain, y, R, check_row_reuse,
                          shown);
            if (check_row_reuse) {
                vouched_above = r;
                r = 0;
                p.lexer.known_line = -1;
            }
        }
    }
    // Under the last edited line, when no edit added or removed a line, the rows are kept the
    // same way: at most two runs of them, for the cursor's old and new lines can part them.
    int32_t runs_below = keeps && edited.first >= 0 && edited.same_line_count ? 2 : 0;
    // Rows are kept only in a view of one row a line (top_sub and top_vrows are 0): the walk
    // starts at the line of the first row left.
    buffer::Row_Plan plan;
    buffer::rows_begin(&plan, e->rope, &e->folds, cur->vrows, cur->wrap_width, paint_tab_width,
                       cur->top + r, cur->top_sub, cur->top_vrows);
    // A long wrapped line is fetched only as far as the rows show it, and the few bytes on
    // either side that a search match across their ends takes.
    if (int64_t margin = row_reach_past_segment(e, p.lang, p.pattern, p.inline_values); margin >= 0)
        buffer::rows_window(&plan, R - r, margin);
    buffer::Visual_Row row;
    for (; r < R && buffer::rows_next(&plan, &row); ++r) {
        int32_t d = y + r;
        shown.push_back(
            {row.line, row.line_offset, row.start, row.end, row.last, row.is_virtual, row.cut});
        if (row.is_virtual) {
            if (memo) memo->rows[size_t(r)].valid = false;
            fill_opaque(x, d, w, 1, pal[Slot::Bg]);
            paint_virtual_row(p, row, d);
            continue;
        }
        paint_or_keep_row(p, memo, r, row, d,
                          r < vouched_above || (r >= vouched_from && r < vouched_to));
        const int32_t from = r + 1;
        if (runs_below == 0 || row.line < edited.last || from >= R || from < vouched_to) continue;
        const Row_Memo& next = memo->rows[size_t(from)];
        // One row a line: row `from` showed line top + from, the line under this row's.
        if (!next.valid || next.place.line != cur->top + from) continue;
        --runs_below;
        Kept_Run run;
        run.from = from;
        run.shift = buffer::rope_line_start(e->rope, next.place.line) - next.place.line_offset;
        run.first_keyed = true;
        const int64_t known_line = p.lexer.known_line;
        const uint8_t known_entry = p.lexer.known_entry, known_exit = p.lexer.known_exit;
        int32_t kept = keep_rows(p, *memo, run, both_plain, y, R, check_row_reuse, shown);
        if (check_row_reuse) {
            vouched_from = from;
            vouched_to = from + kept;
            p.lexer.know(known_line, known_entry, known_exit);
        } else if (kept > 0) {
            r += kept;
            if (r + 1 < R) {
                buffer::rows_end(&plan);
                buffer::rows_begin(&plan, e->rope, &e->folds, cur->vrows, cur->wrap_width,
                                   paint_tab_width, cur->top + r + 1, 0, 0);
            }
        }
    }
    for (int32_t k = r; memo && k < R; ++k) memo->rows[size_t(k)].valid = false;
    if (memo) {
        memo->text_at = buffer::journal_reader_at(e->rope);
        memo->top = cur->top;
        memo->cursor_line = p.cursor_line;
        memo->one_row_a_line = one_row_a_line;
        memo->plain = plain;
    }
    if (r < R) fill_opaque(x, y + r, w, R - r, pal[Slot::Bg]);
    buffer::rows_end(&plan);
    pop_clip();

    auto row_of = [&](int64_t line, int64_t col) -> int32_t {
        for (size_t i = 0; i < shown.size(); ++i)
            if (row_holds(shown[i], line, col)) return int32_t(i);
        return -1;
    };
    int32_t crow = row_of(cur->line, cur->col);

    if (p.active && cur->wrap_width <= 0) {
        // Only the bytes the rows show can hold a partner worth tinting. The unshown rest of a
        // line cut at the display cap ends the search, or a cursor at the end of a huge line
        // would scan all of it in every frame.
        int64_t at = buffer::cursor_offset(cur, e->rope);
        int64_t lo = -1, hi = 0;
        for (const Shown_Row& sr : shown) {
            if (sr.is_virtual) continue;
            int64_t start = sr.offset;
            if (lo < 0) lo = start + sr.start;
            hi = start + sr.end + (sr.cut ? 0 : 1);
            if (sr.cut) {
                if (at >= lo && at < hi) break;
                lo = -1;
                hi = 0;
            }
        }
        if (lo < 0) lo = hi = 0;
        editor::Bracket_Match m = editor::bracket_match_at_cursor_within(e, lo, hi);
        int32_t mr = m.found ? row_of(m.line, m.col) : -1;
        if (mr >= 0) {
            buffer::Capped_Line ml =
                buffer::rope_get_line_capped(e->rope, m.line, buffer::display_line_cap, mem);
            if (m.col <= int64_t(ml.text.size())) {
                int32_t bx = p.x0 + display_width(ml.text, m.col);
                int32_t bw = std::max(1, char_width_at(ml.text, m.col));
                push_clip(p.tx, y, p.tw, R);
                tint_strong(bx, y + mr, bw, 1, pal[Slot::Bracket_Match]);
                pop_clip();
            }
        }
    }

    if (p.active && editor::ghost_valid(e) && e->ghost.len > 0 && crow >= 0) {
        std::string_view g = e->ghost.view();
        int32_t o = y + crow;
        int32_t m = p.x0 + cc;
        int32_t k = int32_t(std::count(g.begin(), g.end(), '\n'));
        push_clip(p.tx, y, p.tw, R);
        int32_t right_edge = p.tx + p.tw;
        fill_opaque(m, o, right_edge - m, 1, pal[Slot::Bg]);
        fill_opaque(p.tx, o + 1, p.tw, k, pal[Slot::Bg]);
        fill(m, o, right_edge - m, 1, pal[Slot::Cursor_Line]);
        Rgb gc = ghost_color(pal);
        int32_t gx = m, gy = o, end_x = m;
        size_t pos = 0;
        for (int32_t i = 0; i <= k; ++i) {
            size_t nl = g.find('\n', pos);
            std::string_view piece =
                g.substr(pos, nl == std::string_view::npos ? g.npos : nl - pos);
            if (nl != std::string_view::npos && !piece.empty() && piece.back() == '\r')
                piece.remove_suffix(1);
            end_x = screen_put_string(gx, gy, piece, gc, 0, {});
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
            gx = p.tx;
            ++gy;
        }
        screen_put_string(end_x, gy, cseg.substr(size_t(ct.col)), rgb_of(pal[Slot::Syn_Text]), 0,
                          {});
        pop_clip();
    }

    if (p.active) {
        push_clip(p.tx, y, p.tw, R);
        for (size_t i = 0; i < e->cursors.size(); ++i) {
            const buffer::Cursor& sc = e->cursors[i];
            int32_t sr = row_of(sc.line, sc.col);
            if (sr < 0) continue;
            const Shown_Row& srow = shown[size_t(sr)];
            // The row's bytes only (a row of a capped line lies within the cap).
            auto [ls, le] = buffer::rope_line_range(e->rope, sc.line);
            int64_t a = std::clamp<int64_t>(srow.start, 0, le - ls);
            int64_t b = std::clamp<int64_t>(srow.end, a, le - ls);
            std::pmr::string sbytes = buffer::rope_substring(e->rope, ls + a, b - a, mem);
            std::string_view sseg(sbytes);
            int64_t off = std::min<int64_t>(editor::secondary_cursor_segment_col(e, int64_t(i)),
                                            int64_t(sseg.size()));
            int32_t sx = p.x0 + display_width(sseg, off);
            if (e->mode == Mode::Insert) {
                tint_strong(sx, y + sr, 1, 1, pal[Slot::Cursor_Insert]);
                continue;
            }
            bool has_char = off < int64_t(sseg.size()) && sseg[size_t(off)] != '\t';
            int32_t width = has_char ? std::max(1, char_width_at(sseg, off)) : 1;
            fill_opaque(sx, y + sr, width, 1, pal[Slot::Cursor_Block]);
            if (has_char) {
                int64_t n = buffer::utf8::next_char_start(sseg, off) - off;
                screen_put_string(sx, y + sr, sseg.substr(size_t(off), size_t(n)),
                                  rgb_of(pal[Slot::Cursor_Char]), 0, {});
            }
        }
        pop_clip();
    }

    if (focused && e->mode != Mode::Command && e->mode != Mode::Search && crow >= 0) {
        int32_t c = p.x0 + cc;
        if (cur->wrap_width > 0) c = std::min(c, p.tx + p.tw - 1);
        if (c >= p.tx && c < p.tx + p.tw && c < screen.width && y + crow < screen.height) {
            screen.cursor_x = c;
            screen.cursor_y = y + crow;
            screen.cursor_visible = true;
            screen.cursor_shape = e->mode == Mode::Insert ? Cursor_Shape::Bar : Cursor_Shape::Block;
        }
    }
}

} // namespace

bool check_row_reuse = EDITOR_CHECK_ROW_REUSE;

void _row_memo_clear() {
    pane_memos.clear();
}

int64_t _rows_kept_unwalked = 0;
int64_t _rows_kept_unkeyed = 0;
int64_t _rows_kept_below = 0;
int64_t _rows_kept_below_unkeyed = 0;
int64_t _lex_cache_hits = 0;
int64_t _lex_cache_misses = 0;
int64_t _lex_bytes = 0;

void _lex_cache_clear() {
    lex_cache.lines.clear();
    lex_cache.bytes = 0;
    editor::_long_lex_forget();
}

Rgb rgb_of(const Color& c) {
    return {color_byte(c.r), color_byte(c.g), color_byte(c.b)};
}

const Theme& pane_palette(const editor::Editor* e) {
    if (!e) return editor::theme;
    editor::Pane_Family f = e->pane_family;
    if (f == editor::Pane_Family::Editor &&
        (e->picker == editor::PickerKind::DbgValue || e->picker == editor::PickerKind::Debug ||
         e->picker == editor::PickerKind::DbgMemory))
        f = editor::Pane_Family::Debug;
    size_t i = size_t(f);
    if (f == editor::Pane_Family::Editor || i >= editor::pane_styles.size()) return editor::theme;
    const editor::Pane_Style& st = editor::pane_styles[i];
    if (!st.bg_set && !st.fg_set) return editor::theme;
    Family_Cache& c = family_cache[i];
    // A style change without a theme change must show too, so the style counter is compared as
    // well as the theme generation.
    if (!c.built || c.theme_gen != editor::theme_generation ||
        c.style_gen != editor::pane_style_gen) {
        c.theme = editor::theme;
        if (st.bg_set) c.theme[Slot::Bg] = st.bg;
        if (st.fg_set) c.theme[Slot::Syn_Text] = st.fg;
        c.theme_gen = editor::theme_generation;
        c.style_gen = editor::pane_style_gen;
        c.built = true;
    }
    return c.theme;
}

int32_t gutter_sign_width(const editor::Editor* e, const Paint_Context&) {
    if (!e) return 0;
    buffer::Scratch_Scope scratch;
    return debug_marks(e, scratch.resource()).signs ? 2 : 0;
}

int32_t gutter_width(const editor::Editor* e, const Paint_Context& ctx) {
    if (!e) return 0;
    return gutter_sign_width(e, ctx) + number_columns(e);
}

bool in_visual_selection(const editor::Editor* e, int64_t line, int64_t col) {
    if (!e) return false;
    Selection s = selection_of(e);
    if (!s.on) return false;
    switch (s.mode) {
    case Mode::Visual:
        if (line < s.l0 || line > s.l1) return false;
        if (line == s.l0 && col < s.c0) return false;
        if (line == s.l1 && col > s.c1) return false;
        return true;
    case Mode::Visual_Line: return line >= s.l0 && line <= s.l1;
    case Mode::Visual_Block: return line >= s.l0 && line <= s.l1 && col >= s.cmin && col <= s.cmax;
    default: return false;
    }
}

Rgb ghost_color(const Theme& pal) {
    Rgb bg = rgb_of(pal[Slot::Bg]);
    const Color& g = pal[Slot::Ghost_Fg];
    float a = g.a < 0 ? 0 : g.a > 1 ? 1 : g.a;
    auto mix = [&](uint8_t b, float c) { return color_byte(b / 255.0f * (1 - a) + c * a); };
    return {mix(bg.r, g.r), mix(bg.g, g.g), mix(bg.b, g.b)};
}

void draw_pane(editor::Editor* e, bool focused, int32_t x, int32_t y, int32_t w, int32_t h,
               const Paint_Context& ctx) {
    if (w < 1 || h < 1 || !e) return;
    const Theme& pal = pane_palette(e);
    // The text area lays its background down row by row itself.
    bool text = h > 1 && e->rope && e->cursor && e != filetree::tree_editor;
    if (h > 1 && !text) fill_opaque(x, y, w, h - 1, pal[Slot::Bg]);
    editor::Arena_Region region = editor::arena_begin(&e->arena);
    if (e == filetree::tree_editor) {
        if (h > 1) draw_tree_rows(focused, x, y, w, h, pal, &e->arena);
    } else if (text) {
        paint_text_area(e, focused, x, y, w, h, ctx, pal, &e->arena);
    }
    paint_status_row(e, focused, x, y, w, h, &e->arena);
    editor::arena_end(region);
    e->arena.rewind(0);
}

} // namespace tui
