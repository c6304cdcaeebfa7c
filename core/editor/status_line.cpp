#include "core/editor/status_line.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/buffer/journal.h"
#include "core/buffer/utf8.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/editor.h"
#include "core/editor/line_states.h"
#include "core/update/update.h"

namespace editor {

namespace {

std::string_view mode_tag(Mode m) {
    switch (m) {
    case Mode::Normal: return "-- NORMAL --";
    case Mode::Insert: return "-- INSERT --";
    case Mode::Visual: return "-- VISUAL --";
    case Mode::Visual_Line: return "-- VISUAL LINE --";
    case Mode::Visual_Block: return "-- VISUAL BLOCK --";
    case Mode::Results: return "-- RESULTS --";
    default: return "";
    }
}

std::string_view state_mark(const Editor* e) {
    if (e->modified) return " [+]";
    if (e->backup_pending) return " [bak]";
    if (e->read_only) return " [RO]";
    return "";
}

// The bytes of [d, d + n) that continue a character (10xxxxxx), counted eight at a time: each
// byte of `sums` adds up the continuations in its lane for up to 255 words.
int64_t continuation_bytes(const char* d, int64_t n) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    int64_t count = 0, i = 0;
    while (i + 8 <= n) {
        uint64_t sums = 0;
        for (int k = 0; k < 255 && i + 8 <= n; ++k, i += 8) {
            uint64_t v;
            std::memcpy(&v, d + i, 8);
            sums += ((v & ~(v << 1)) >> 7) & ones;
        }
        for (int lane = 0; lane < 8; ++lane) count += int64_t((sums >> (8 * lane)) & 0xFF);
    }
    for (; i < n; ++i) count += buffer::utf8::is_continuation(static_cast<uint8_t>(d[i]));
    return count;
}

// Code points among the bytes [start, start + n) of the rope, read leaf by leaf so that a cursor
// far into a long line costs no copy of it.
int64_t rope_cp_count(const buffer::Rope_Node* root, int64_t start, int64_t n) {
    int64_t count = 0;
    while (n > 0) {
        Rope_Chunk c = _rope_chunk_at(root, start);
        if (!c.bytes || c.len <= 0) break;
        int64_t take = c.len < n ? c.len : n;
        count += take - continuation_bytes(c.bytes, take);
        start += take;
        n -= take;
    }
    return count;
}

// The count of the last answer, so that a cursor moving along a long line counts only the bytes
// it passed.
struct Column_Memo {
    int64_t editor_id = -1;
    buffer::Rope_Tag tag = 0;
    int64_t seq = 0; // the journal's number when the tag was seen
    int64_t text_len = -1;
    int64_t line = -1;
    int64_t line_start = -1, line_end = -1;
    int64_t col = 0;
    int64_t chars = 0;
};
Column_Memo memo;

// Whether the edits since the memo was made left its line's first `col` bytes as they were (a
// character typed at the end of a long line): the journal tells, and where the line went.
bool memo_prefix_kept(Column_Memo& m, const buffer::Rope_Node* rope) {
    bool kept = true;
    int64_t line = m.line;
    buffer::Catch_Up c = buffer::journal_catch_up(
        m.seq, m.tag, buffer::edit_seq_now(), buffer::rope_tag(rope),
        [&](const buffer::Edit_Record& r) {
            buffer::Record_Lines l = buffer::record_lines(r);
            if (l.old_last < line)
                line += l.new_last - l.old_last;
            else if (l.first < line || (l.first == line && r.start_col < m.col))
                kept = false;
        });
    if (!c.in_step || c.root != buffer::rope_tag(rope) || !kept) return false;
    m.line = line;
    return true;
}

int64_t chars_before(const Editor* e, int64_t line, int64_t col) {
    auto [start, end] = buffer::rope_line_range(e->rope, line);
    int64_t len = end - start;
    int64_t c = col < len ? col : len;
    Column_Memo& m = memo;
    int64_t chars;
    bool same_text = m.tag == buffer::rope_tag(e->rope) && m.text_len == buffer::rope_len(e->rope);
    if (m.editor_id == e->id && m.line >= 0 && !same_text && memo_prefix_kept(m, e->rope) &&
        m.line == line) {
        m.line_start = start;
        m.line_end = end;
        same_text = true;
    }
    // From the last answer or from the line's start, whichever is nearer.
    if (m.editor_id == e->id && same_text && m.line_start == start && m.line_end == end &&
        std::abs(c - m.col) < c) {
        chars = c >= m.col ? m.chars + rope_cp_count(e->rope, start + m.col, c - m.col)
                           : m.chars - rope_cp_count(e->rope, start + c, m.col - c);
    } else {
        chars = rope_cp_count(e->rope, start, c);
    }
    m = {e->id,
         buffer::rope_tag(e->rope),
         buffer::edit_seq_now(),
         buffer::rope_len(e->rope),
         line,
         start,
         end,
         c,
         chars};
    return chars;
}

} // namespace

std::pmr::string status_line_left(const Editor* e, int name_form,
                                  std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    if (!e) return out;
    std::string_view prompt;
    switch (e->mode) {
    case Mode::Command: prompt = ":"; break;
    case Mode::Search: prompt = "/"; break;
    case Mode::Align: out.append("Align on: "); return out;
    default: break;
    }
    if (!prompt.empty()) {
        std::string_view input = e->cmdline.view();
        out.reserve(1 + input.size());
        out.push_back(prompt[0]);
        out.append(input.data(), input.size());
        return out;
    }
    out.append(mode_tag(e->mode));
    if (name_form <= 1) {
        std::string_view name = editor_path(e);
        if (name.empty()) {
            name = "[No Name]";
        } else if (name_form == 1) {
            size_t slash = name.find_last_of("/\\");
            if (slash != std::string_view::npos) name = name.substr(slash + 1);
        }
        out.append("  ").append(name);
    }
    out.append(state_mark(e));
    return out;
}

std::pmr::string status_line_right(const Editor* e, std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    if (!e || e->mode == Mode::Command || e->mode == Mode::Search || e->mode == Mode::Align)
        return out;
    int64_t line = e->cursor ? e->cursor->line : 0;
    int64_t col = e->cursor ? e->cursor->col : 0;
    int64_t chars = 0;
    if (e->rope && col > 0) chars = chars_before(e, line, col);
    // to_chars: the C library's formatting was a visible share of a typed key's frame.
    char pos[48];
    char* end = std::to_chars(pos, pos + 20, line + 1).ptr;
    *end++ = ':';
    end = std::to_chars(end, pos + sizeof pos, chars + 1).ptr;
    if (updatecheck_enabled && !update::available_version.empty()) {
        out.append(update::available_version).append(" available  ");
    }
    out.append(pos, size_t(end - pos));
    return out;
}

} // namespace editor
