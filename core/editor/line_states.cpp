#include "core/editor/line_states.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/app_memory/app_memory.h"
#include "core/buffer/journal.h"
#include "core/syntax/lex.h"

namespace editor {

int64_t _line_states_lexed = 0;
int64_t _long_lex_bytes = 0;

namespace {

// A few long lines at once: two shown in one pane, or the line-state cache's beside a painter's.
std::array<Long_Lex, 4> long_lexes;
uint64_t long_lex_uses = 0;
constexpr int32_t long_lex_stride = 4096;
constexpr int64_t context_stride = 4096;
constexpr int64_t context_block = int64_t(64) << 10;
// A memo holds on to no more than this of the bytes it last read.
constexpr size_t long_lex_piece_kept = size_t(256) << 10;

// Whether what a memo noted of line `line` when the journal stood at `seq` and the root at
// `tag` (0: nothing noted) is of line l of `rope`, *moved telling how that line changed since.
bool memo_follows(int64_t seq, buffer::Rope_Tag tag, int64_t line, const buffer::Rope_Node* rope,
                  int64_t l, buffer::Line_Moved* moved) {
    buffer::Line_Moved mv;
    mv.line = line;
    if (tag == 0) return false;
    if (tag != buffer::rope_tag(rope) &&
        (!buffer::journal_follow_line(seq, tag, line, rope, &mv) || mv.dropped))
        return false;
    if (mv.line != l) return false;
    *moved = mv;
    return true;
}

// The memo of line l of rope, and how its text changed since its lex; a free one, its text
// unknown (keep_before 0), when none follows it.
Long_Lex& long_lex_for(const buffer::Rope_Node* rope, int64_t l, syntax::Lang lang, uint8_t entry,
                       buffer::Line_Moved* moved) {
    for (Long_Lex& m : long_lexes)
        if (m.lang == lang && m.entry == entry &&
            memo_follows(m.seq, m.tag, m.line, rope, l, moved))
            return m;
    Long_Lex* oldest = &long_lexes[0];
    for (Long_Lex& m : long_lexes)
        if (m.used < oldest->used) oldest = &m;
    oldest->points.clear();
    moved->line = l;
    moved->keep_before = 0;
    return *oldest;
}

constexpr size_t span_scratch = 1024;

// An edit that changes the line count moves the kept entries after it; beyond this many they are
// dropped instead, so that one typed line break in a long file moves little memory.
constexpr int64_t kept_after_edit = 8192;

// Kept per thread: clearing 1024 spans at every call cost more than lexing a line. Only the spans
// a lex fills are read.
std::span<syntax::Span> span_scratch_array() {
    thread_local std::array<syntax::Span, span_scratch> spans;
    return spans;
}

bool stateless(syntax::Lang lang) {
    using syntax::Lang;
    return lang == Lang::None || lang == Lang::Results || lang == Lang::Debug || lang == Lang::Asm;
}

bool has_block_comments(syntax::Lang lang) {
    using syntax::Lang;
    switch (lang) {
    case Lang::C:
    case Lang::Cpp:
    case Lang::Odin:
    case Lang::Dart:
    case Lang::Swift:
    case Lang::Rust:
    case Lang::Css:
    case Lang::Js:
    case Lang::Ts:
    case Lang::Kotlin:
    case Lang::Gas: return true;
    default: return false;
    }
}

bool lexed_for_context(syntax::Lang lang) {
    using syntax::Lang;
    return lang != Lang::None && lang != Lang::Md && lang != Lang::Results && lang != Lang::Debug &&
           lang != Lang::Chat;
}

std::pmr::memory_resource* or_pool(std::pmr::memory_resource* r) {
    return r ? r : app_memory::pool_resource();
}

void copy_line(const buffer::Rope_Node* root, int64_t line, std::pmr::string& out) {
    auto [start, end] = buffer::rope_line_range(root, line);
    _rope_copy(root, start, end - start, out);
}

using Dirty = Line_State_Dirty;

// Adds first..last, merging touching ranges; a full list merges its two closest neighbours, which
// only makes more entries checked again.
void dirty_add(Dirty& d, int64_t first, int64_t last) {
    auto* r = d.ranges.data();
    int32_t at = 0;
    while (at < d.count && r[at].last + 1 < first) ++at;
    int32_t end = at;
    while (end < d.count && r[end].first <= last + 1) {
        first = std::min(first, r[end].first);
        last = std::max(last, r[end].last);
        ++end;
    }
    if (end > at) {
        r[at] = {first, last};
        std::copy(r + end, r + d.count, r + at + 1);
        d.count -= end - at - 1;
        return;
    }
    if (d.count == Dirty::capacity) {
        int32_t best = 0;
        for (int32_t i = 1; i + 1 < d.count; ++i)
            if (r[i + 1].first - r[i].last < r[best + 1].first - r[best].last) best = i;
        r[best].last = r[best + 1].last;
        std::copy(r + best + 2, r + d.count, r + best + 1);
        --d.count;
        dirty_add(d, first, last);
        return;
    }
    std::copy_backward(r + at, r + d.count, r + d.count + 1);
    r[at] = {first, last};
    ++d.count;
}

// Renumbers the ranges through an edit that replaced lines first..old_last by first..new_last.
void dirty_remap(Dirty& d, int64_t first, int64_t old_last, int64_t new_last) {
    int64_t delta = new_last - old_last;
    Dirty out;
    for (int32_t i = 0; i < d.count; ++i) {
        Dirty::Range g = d.ranges[static_cast<size_t>(i)];
        if (g.first > old_last) {
            g.first += delta;
            g.last += delta;
        } else if (g.last >= first) {
            g.first = std::min(g.first, first);
            g.last = g.last > old_last ? g.last + delta : new_last;
        }
        out.ranges[static_cast<size_t>(out.count++)] = g;
    }
    d = out;
    dirty_add(d, first, new_last);
}

// The first dirty line at or after `line`.
int64_t dirty_next(const Dirty& d, int64_t line) {
    for (int32_t i = 0; i < d.count; ++i) {
        const Dirty::Range& g = d.ranges[static_cast<size_t>(i)];
        if (g.last >= line) return std::max(g.first, line);
    }
    return std::numeric_limits<int64_t>::max();
}

// Only the lines from `line` on still matter.
void dirty_drop_below(Dirty& d, int64_t line) {
    int32_t k = 0;
    while (k < d.count && d.ranges[static_cast<size_t>(k)].last < line) ++k;
    if (k == 0) return;
    std::copy(d.ranges.begin() + k, d.ranges.begin() + d.count, d.ranges.begin());
    d.count -= k;
}

// One journal record: the entries of the edited lines are replaced by placeholders and those
// after them move with their lines; all of them after the first edited line are checked again.
void apply_record(Editor* e, const buffer::Edit_Record& r) {
    auto& entries = e->line_states;
    int64_t& trusted = e->line_states_trusted;
    int64_t size = static_cast<int64_t>(entries.size());
    trusted = std::clamp<int64_t>(trusted, 1, size);
    // The entry at the trust boundary was never derived from the one before it, which the last
    // walk may have rewritten.
    if (trusted < size) dirty_add(e->line_states_dirty, trusted - 1, trusted - 1);
    auto [first, old_last, new_last] = buffer::record_lines(r);
    int64_t delta = new_last - old_last;
    if (delta != 0 && size > old_last + 1 + kept_after_edit) {
        entries.resize(static_cast<size_t>(old_last + 1 + kept_after_edit));
        size = static_cast<int64_t>(entries.size());
        trusted = std::min(trusted, size);
    }
    if (size <= first + 1) {
        // Nothing cached below the edit.
    } else if (size <= old_last + 1) {
        entries.resize(static_cast<size_t>(first + 1));
    } else if (delta > 0) {
        Line_State fill = entries[static_cast<size_t>(first)];
        entries.insert(entries.begin() + first + 1, static_cast<size_t>(delta), fill);
    } else if (delta < 0) {
        entries.erase(entries.begin() + first + 1, entries.begin() + first + 1 - delta);
    }
    trusted = std::min(trusted, first + 1);
    dirty_remap(e->line_states_dirty, first, old_last, new_last);
}

// Brings the entries in step with the current rope through the journal; all of them are dropped
// when it no longer links the two roots.
void catch_up(Editor* e, buffer::Rope_Tag now_root, int64_t now_seq) {
    auto& entries = e->line_states;
    if (entries.empty() || e->line_states_root == now_root) return;
    buffer::Catch_Up walk =
        buffer::journal_catch_up(e->line_states_seq, e->line_states_root, now_seq, now_root,
                                 [&](const buffer::Edit_Record& r) {
                                     if (!entries.empty()) apply_record(e, r);
                                 });
    if (!walk.in_step || walk.root != now_root) entries.clear();
}

// +1 for an opening bracket, -1 for a closing one.
int32_t bracket_step(char c) {
    switch (c) {
    case '(':
    case '[':
    case '{': return 1;
    case ')':
    case ']':
    case '}': return -1;
    default: return 0;
    }
}

int32_t bracket_count(std::string_view text, std::span<const syntax::Span> spans) {
    int32_t count = 0;
    for (const syntax::Span& s : spans) {
        if (s.kind != syntax::Span_Kind::Punct || s.start < 0 ||
            static_cast<size_t>(s.start) >= text.size())
            continue;
        count += bracket_step(text[static_cast<size_t>(s.start)]);
    }
    return count;
}

// bracket_count of a line read in place: its first byte at `start` in the rope.
int32_t bracket_count_in_rope(const buffer::Rope_Node* rope, int64_t start,
                              std::span<const syntax::Span> spans) {
    int32_t count = 0;
    Rope_Chunk c;
    int64_t c_at = 0;
    for (const syntax::Span& s : spans) {
        if (s.kind != syntax::Span_Kind::Punct || s.start < 0) continue;
        int64_t at = start + s.start;
        if (at < c_at || at >= c_at + c.len) {
            c = _rope_chunk_at(rope, at);
            c_at = at;
            if (c.len == 0) break;
        }
        count += bracket_step(c.bytes[at - c_at]);
    }
    return count;
}

} // namespace

Rope_Chunk _rope_chunk_at(const buffer::Rope_Node* node, int64_t offset) {
    buffer::Rope_Leaf leaf = buffer::rope_leaf_at(node, offset);
    if (!leaf.text) return {};
    return {leaf.text + (offset - leaf.start), leaf.len - (offset - leaf.start)};
}

void _rope_copy(const buffer::Rope_Node* root, int64_t start, int64_t count,
                std::pmr::string& out) {
    count = start < 0 ? 0 : std::max<int64_t>(count, 0);
    out.resize(static_cast<size_t>(count));
    // One walk down the tree for the whole stretch, not one for each leaf of it.
    int64_t done = buffer::_copy_range(root, start, count, out.data(), count);
    out.resize(static_cast<size_t>(done));
}

bool _lexed_in_pieces(syntax::Lang lang, int64_t line_len) {
    return line_len >= long_lex_min_len && syntax::lex_resumable(lang);
}

const Long_Lex& _long_lex(const buffer::Rope_Node* rope, int64_t l, syntax::Lang lang,
                          uint8_t entry) {
    buffer::Line_Moved mv;
    Long_Lex& m = long_lex_for(rope, l, lang, entry, &mv);
    m.used = ++long_lex_uses;
    const buffer::Rope_Tag tag = buffer::rope_tag(rope);
    if (mv.keep_before != INT64_MAX) {
        // A point stands when the bytes that placed it are older than the first edited one.
        auto stand = std::partition_point(
            m.points.begin(), m.points.end(), [&](const syntax::Lex_Resume& r) {
                return int64_t(r.at) + syntax::lex_resume_reach <= mv.keep_before;
            });
        m.points.erase(stand, m.points.end());
        syntax::Lex_Resume from = m.points.empty() ? syntax::Lex_Resume{} : m.points.back();
        auto [start, end] = buffer::rope_line_range(rope, l);
        _rope_copy(rope, start + from.reads_from, end - start - from.reads_from, m.piece);
        m.spans.resize(size_t(long_lex_room));
        uint8_t state = entry;
        m.count = syntax::lex_piece_from(m.piece, from.reads_from, lang, m.spans, &state, from,
                                         &m.points, long_lex_stride);
        m.exit = state;
        _long_lex_bytes += int64_t(m.piece.size());
        if (m.piece.capacity() > long_lex_piece_kept) {
            m.piece.clear();
            m.piece.shrink_to_fit();
        }
    }
    m.tag = tag;
    m.seq = buffer::edit_seq_now();
    m.line = l;
    m.lang = lang;
    m.entry = entry;
    return m;
}

void _long_lex_forget() {
    for (Long_Lex& m : long_lexes) m = Long_Lex{};
}

uint64_t _path_hash(const Editor* e) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : e->path) {
        if (c == '\0') break;
        h ^= static_cast<uint8_t>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

Line_State _line_state_at(Editor* e, int64_t line, std::pmr::memory_resource* temp) {
    if (!e || line <= 0) return 0;
    return _line_state_at(e, line, _path_hash(e), temp);
}

Line_State _line_state_at(Editor* e, int64_t line, uint64_t hash, std::pmr::memory_resource* temp) {
    if (!e || line <= 0) return 0;
    auto& entries = e->line_states;
    buffer::Rope_Tag root = buffer::rope_tag(e->rope);
    if (e->line_states_root == root && e->line_states_name_hash == hash &&
        line < e->line_states_trusted && line < static_cast<int64_t>(entries.size()))
        return entries[static_cast<size_t>(line)];

    syntax::Lang lang = syntax::lang_for_name(editor_path(e));
    if (stateless(lang)) return 0;
    int64_t now_seq = buffer::edit_seq_now();
    if (lang != e->line_states_lang)
        entries.clear();
    else
        catch_up(e, root, now_seq);
    e->line_states_lang = lang;
    e->line_states_name_hash = hash;
    e->line_states_root = root;
    e->line_states_seq = now_seq;
    e->line_states_version = e->edit_count;
    int64_t& trusted = e->line_states_trusted;
    Dirty& dirty = e->line_states_dirty;
    if (entries.empty()) {
        entries.reserve(8);
        entries.push_back(0);
        trusted = 1;
        dirty.count = 0;
    }
    trusted = std::clamp<int64_t>(trusted, 1, static_cast<int64_t>(entries.size()));

    int64_t target = std::min(line, buffer::rope_line_count(e->rope));
    if (target < trusted) return entries[static_cast<size_t>(target)];
    std::pmr::string text(or_pool(temp));
    text.reserve(256);
    std::span<syntax::Span> spans = span_scratch_array();
    while (trusted <= target) {
        int64_t at = trusted;
        Line_State prev = entries[static_cast<size_t>(at - 1)];
        uint8_t state = line_state_lexer(prev);
        int64_t brackets = 0;
        auto [start, end] = buffer::rope_line_range(e->rope, at - 1);
        if (_lexed_in_pieces(lang, end - start)) {
            const Long_Lex& m = _long_lex(e->rope, at - 1, lang, state);
            state = m.exit;
            brackets = bracket_count_in_rope(e->rope, start,
                                             std::span(m.spans).first(size_t(std::min<int64_t>(
                                                 m.count, static_cast<int64_t>(span_scratch)))));
        } else {
            copy_line(e->rope, at - 1, text);
            int32_t n = syntax::lex_line(text, lang, spans, &state);
            brackets = bracket_count(text, spans.first(static_cast<size_t>(n)));
        }
        int64_t depth = int64_t{line_state_depth(prev)} + brackets;
        depth = std::clamp<int64_t>(depth, 0, std::numeric_limits<int32_t>::max());
        Line_State next = make_line_state(state, static_cast<int32_t>(depth));
        ++_line_states_lexed;
        int64_t size = static_cast<int64_t>(entries.size());
        if (at == size) {
            entries.push_back(next);
            trusted = at + 1;
        } else if (entries[static_cast<size_t>(at)] == next) {
            // The lexer converged on the kept entry: the kept ones after it hold up to the next
            // line changed since they were computed.
            trusted = std::min(dirty_next(dirty, at), size - 1) + 1;
        } else {
            entries[static_cast<size_t>(at)] = next;
            trusted = at + 1;
        }
    }
    dirty_drop_below(dirty, trusted - 1);
    return entries[static_cast<size_t>(target)];
}

int64_t _bracket_depth_at_line(Editor* e, int64_t line, std::pmr::memory_resource* temp) {
    if (!e) return 0;
    Line_State s = _line_state_at(e, line, temp);
    if (line_state_lexer(s) & 3) return -1;
    int64_t depth = line_state_depth(s);
    if (line < 0 || line >= buffer::rope_line_count(e->rope)) return depth;
    int64_t at = buffer::rope_line_start(e->rope, line);
    int64_t closers = 0;
    for (bool more = true; more;) {
        Rope_Chunk c = _rope_chunk_at(e->rope, at);
        if (c.len == 0) break;
        for (int64_t i = 0; i < c.len && more; ++i) {
            char b = c.bytes[i];
            if (b == ')' || b == ']' || b == '}')
                ++closers;
            else if (b != ' ' && b != '\t')
                more = false;
        }
        at += c.len;
    }
    return std::max<int64_t>(depth - closers, 0);
}

namespace {

// Where the context scan of a line stands before the byte it has come to.
struct Context_Walk {
    bool in_block = false;
    bool dq = false;
    bool sq = false;
};
struct Context_Point {
    int64_t at = 0;
    Context_Walk walk;
};

// A walk under way: its state before byte i, and where it notes its next point.
struct Context_Scan {
    Context_Walk w;
    int64_t i = 0;
    int64_t next_point = INT64_MAX;
};

// Sixteen bytes side by side, compared all at once.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

// Of the sixteen bytes at p: -1 when a backslash, quote, slash or star is among them, else 1 when
// an odd number of them are double quotes and 0 when an even number are.
int plain_quote_parity(const char* p) {
    Bytes16 v;
    std::memcpy(&v, p, 16);
    auto marks = (v == '\\') | (v == '\'') | (v == '/') | (v == '*');
    uint64_t half[2];
    std::memcpy(half, &marks, 16);
    if ((half[0] | half[1]) != 0) return -1;
    auto quotes = v == '"';
    std::memcpy(half, &quotes, 16);
    uint64_t x = half[0] ^ half[1];
    x ^= x >> 32;
    x ^= x >> 16;
    x ^= x >> 8;
    return int(x & 1);
}

// Walks a line's bytes from s.i to `stop` (at most n, the end of the stretch asked about), with
// bytes[k] the line's byte k for k from s.i to the byte after `stop` (when before n), noting the
// state about every `stride` bytes in *points; a context when a line comment (or a Zig string
// line) settles it, else -1. A point or an early answer found at a byte holds for any longer
// stretch of the line whose bytes up to it are the same.
int32_t context_walk(const char* bytes, Context_Scan& s, int64_t stop, int64_t n, syntax::Lang lang,
                     std::vector<Context_Point>* points, int64_t stride, int64_t* settled_at) {
    const bool block_comments = has_block_comments(lang);
    Context_Walk& w = s.w;
    int64_t& i = s.i;
    while (i < stop) {
        if (i >= s.next_point) {
            points->push_back({i, w});
            s.next_point = i + stride;
        }
        // Sixteen bytes with no backslash, quote, slash or star in them change nothing but, out
        // of a comment and a character literal, whether a string is open: once a double quote.
        if (i + 16 <= stop) {
            if (int odd = plain_quote_parity(bytes + i); odd >= 0) {
                if (!w.in_block && !w.sq) w.dq ^= odd != 0;
                i += 16;
                continue;
            }
        }
        char c = bytes[i];
        char next = i + 1 < n ? bytes[i + 1] : '\0';
        if (w.in_block) {
            if (c == '*' && next == '/') {
                w.in_block = false;
                i += 2;
            } else {
                ++i;
            }
        } else if (w.dq || w.sq) {
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (w.dq && c == '"') w.dq = false;
            if (w.sq && c == '\'') w.sq = false;
            ++i;
        } else if (lang == syntax::Lang::Zig && c == '\\' && next == '\\') {
            *settled_at = i;
            return Painted_String;
        } else if (c == '"') {
            w.dq = true;
            ++i;
        } else if (c == '\'') {
            w.sq = true;
            ++i;
        } else if (c == '/' && next == '/') {
            *settled_at = i;
            return Painted_Comment;
        } else if (c == '/' && next == '*' && block_comments) {
            w.in_block = true;
            i += 2;
        } else {
            ++i;
        }
    }
    return -1;
}

// The context scan of one long line, kept with its points, so that asking near the end of a line
// of megabytes scans only from the last point an edit left standing.
struct Context_Memo {
    buffer::Rope_Tag tag = 0; // 0: nothing kept
    int64_t seq = 0;
    int64_t line = 0;
    syntax::Lang lang = syntax::Lang::None;
    bool entry_block = false;
    std::vector<Context_Point> points; // ascending
    int64_t settled_at = -1;           // where the scan found its answer early, -1 for nowhere
    int32_t settled = 0;
    std::pmr::string piece;
};
Context_Memo context_memo;

// The walk of line `line` (its first byte at `start`) to byte n, through the memo.
int32_t context_of_long_line(Editor* e, int64_t line, int64_t start, int64_t n, syntax::Lang lang,
                             bool entry_block, Context_Walk& w) {
    Context_Memo& m = context_memo;
    const buffer::Rope_Tag tag = buffer::rope_tag(e->rope);
    buffer::Line_Moved mv;
    if (!(m.lang == lang && m.entry_block == entry_block &&
          memo_follows(m.seq, m.tag, m.line, e->rope, line, &mv))) {
        m.points.clear();
        m.settled_at = -1;
        mv.keep_before = 0;
    }
    // What was found before a byte holds while that byte and those before it stand.
    m.points.erase(
        std::partition_point(m.points.begin(), m.points.end(),
                             [&](const Context_Point& p) { return p.at < mv.keep_before; }),
        m.points.end());
    if (m.settled_at >= 0 && m.settled_at + 1 >= mv.keep_before) m.settled_at = -1;
    m.tag = tag;
    m.seq = buffer::edit_seq_now();
    m.line = line;
    m.lang = lang;
    m.entry_block = entry_block;
    if (m.settled_at >= 0 && m.settled_at + 1 < n) return m.settled;
    // The last point before n; past the last one kept, the scan notes more.
    auto after = std::partition_point(m.points.begin(), m.points.end(),
                                      [&](const Context_Point& p) { return p.at < n; });
    const bool last = after == m.points.end();
    Context_Point from{0, {entry_block, false, false}};
    if (after != m.points.begin()) from = *(after - 1);
    std::vector<Context_Point>* points = last && m.settled_at < 0 ? &m.points : nullptr;
    Context_Scan scan{from.walk, from.at, points ? from.at + context_stride : INT64_MAX};
    int64_t settled_at = -1;
    int32_t r = -1;
    // In blocks read out of the rope with the byte after each, not the whole stretch at once.
    while (r < 0 && scan.i < n) {
        const int64_t at = scan.i, stop = std::min(n, at + context_block);
        _rope_copy(e->rope, start + at, std::min(n, stop + 1) - at, m.piece);
        r = context_walk(m.piece.data() - at, scan, stop, n, lang, points, context_stride,
                         &settled_at);
    }
    w = scan.w;
    if (r >= 0 && last) m.settled_at = settled_at, m.settled = r;
    return r;
}

} // namespace

int32_t _painted_comment_to(Editor* e, int64_t offset, std::pmr::memory_resource* temp) {
    if (!e || !e->rope || offset <= 0) return Painted_Code;
    offset = std::min(offset, buffer::rope_len(e->rope));
    // The callers put the view cursor at the offset, so its line is the one holding it.
    int64_t line = buffer::rope_line_of_offset(e->rope, offset);
    int64_t start = buffer::rope_line_start(e->rope, line);
    syntax::Lang lang = syntax::lang_for_name(editor_path(e));
    Line_State entry = _line_state_at(e, line, temp);
    bool in_block = has_block_comments(lang) && (line_state_lexer(entry) & 1);
    const int64_t n = offset - start;
    const bool long_line = buffer::rope_line_len(e->rope, line) >= long_lex_min_len;

    std::pmr::string text(or_pool(temp));
    // The last of the first span_scratch spans of a lex to the offset tells a comment open there.
    // A long line's is read off the lex of the whole line: up to the token that reaches the offset
    // both lex alike, and that token is a comment in both when its opener lies before the offset.
    bool lex_prefix = lexed_for_context(lang);
    if (lex_prefix && long_line && syntax::lex_resumable(lang)) {
        const Long_Lex& m = _long_lex(e->rope, line, lang, line_state_lexer(entry));
        const syntax::Span* first = m.spans.data();
        const syntax::Span* end = first + std::min<int64_t>(m.count, int64_t(span_scratch));
        const syntax::Span* at =
            std::partition_point(first, end, [&](const syntax::Span& sp) { return sp.end < n; });
        const bool comment = at != end && at->start < n && at->kind == syntax::Span_Kind::Comment;
        if (comment && at->start <= n - 2) return Painted_Comment;
        // A comment opened at the offset's last byte is left to the lex of the bytes to it.
        lex_prefix = comment && at->start == n - 1;
    }
    if (lex_prefix) {
        _rope_copy(e->rope, start, n, text);
        std::span<syntax::Span> spans = span_scratch_array();
        uint8_t state = line_state_lexer(entry);
        int32_t count = syntax::lex_line(text, lang, spans, &state);
        if (count > 0) {
            const syntax::Span& last = spans[static_cast<size_t>(count - 1)];
            if (last.kind == syntax::Span_Kind::Comment &&
                last.end == static_cast<int32_t>(text.size()))
                return Painted_Comment;
        }
    }

    Context_Walk w{in_block, false, false};
    int64_t settled_at = -1;
    int32_t r = -1;
    if (long_line) {
        r = context_of_long_line(e, line, start, n, lang, in_block, w);
    } else {
        _rope_copy(e->rope, start, n, text);
        Context_Scan scan{w, 0, INT64_MAX};
        r = context_walk(text.data(), scan, n, n, lang, nullptr, 0, &settled_at);
        w = scan.w;
    }
    if (r >= 0) return r;
    if (w.in_block) return Painted_Comment;
    if (w.dq) return Painted_String;
    if (w.sq) return Painted_Char;
    return n > 0 && buffer::rope_byte_at(e->rope, offset - 1) == 0x100 + '/' ? Painted_After_Slash
                                                                             : Painted_Code;
}

} // namespace editor
