/*
 * Keeps a copy of a base text split into lines and works out the hunks in which a buffer differs
 * from it. set_head stores the base and marks the hunks as out of date; myers_diff then copies the
 * buffer's lines, sets aside the common prefix and suffix, and has textdiff compare only the
 * middle. computed_for holds the text version last diffed, with -1 for none, and generation goes
 * up when a diff runs or the base is forgotten.
 */
#include "core/gitdiff/gitdiff.h"

#include <algorithm>
#include <new>
#include <span>

#include "core/textdiff/myers.h"
#include "core/textdiff/textdiff.h"

namespace gitdiff {

std::pmr::vector<std::string_view> _split_lines(std::string_view text,
                                                std::pmr::memory_resource* allocator);
void _myers_emit_hunks(State& state, std::span<const textdiff::Edit_Kind> script, int64_t start);

namespace {

// Swapping with an empty container on the same allocator gives the storage back, which clear()
// would not do.
template <class T> void release(T& container) {
    T(container.get_allocator()).swap(container);
}

// The hunks keep their capacity for the next diff. The disabled flag is left as it is; clear()
// sets it on top of this.
void forget_base(State& state) {
    release(state.lines);
    release(state.head);
    state.hunks.clear();
    state.has_head = false;
    state.computed_for = -1;
    state.generation++;
}

Hunk make_hunk(HunkKind kind, int64_t new_start, int64_t new_end, int64_t old_start,
               int64_t old_end) {
    return {kind, static_cast<int32_t>(new_start), static_cast<int32_t>(new_end),
            static_cast<int32_t>(old_start), static_cast<int32_t>(old_end)};
}

} // namespace

std::pmr::vector<std::string_view> _split_lines(std::string_view text,
                                                std::pmr::memory_resource* allocator) {
    std::pmr::vector<std::string_view> lines(allocator);
    if (text.empty()) return lines;
    // A final line feed ends the last line and does not begin another: "a\nb\n" gives 2 + 1 - 1 =
    // 2 lines, and so does "a\nb".
    size_t count = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (text.back() == '\n') --count;
    lines.reserve(count);
    size_t start = 0;
    while (lines.size() < count) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // One carriage return goes, so a CRLF base compares equal to LF buffer lines; "a\r\r\n"
        // still keeps "a\r".
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The script covers only the middle. Both sides skipped the same number of prefix lines, so one
// start shifts old and new line numbers alike.
void _myers_emit_hunks(State& state, std::span<const textdiff::Edit_Kind> script, int64_t start) {
    for (const textdiff::Hunk& h :
         textdiff::hunks_from_edits(script, start, start, state.hunks.get_allocator().resource())) {
        HunkKind kind = h.kind == textdiff::Hunk_Kind::New_Only   ? HunkKind::Added
                        : h.kind == textdiff::Hunk_Kind::Old_Only ? HunkKind::Deleted
                                                                  : HunkKind::Modified;
        state.hunks.push_back(make_hunk(kind, h.new_start, h.new_end, h.old_start, h.old_end));
    }
}

State::State(std::pmr::memory_resource* allocator)
    : head(allocator), lines(allocator), hunks(allocator) {
    hunks.reserve(16);
}

void state_init(State& state) {
    state_destroy(state);
    state.hunks.reserve(16);
    state.generation = 0;
    state.computed_for = -1;
    state.has_head = false;
    state.disabled = false;
}

void state_destroy(State& state) {
    release(state.lines);
    release(state.head);
    release(state.hunks);
}

void set_head(State& state, std::string_view text) {
    if (state.disabled) return;
    // `text` may be a view of the current head, so the old base is kept until the new one is in.
    std::pmr::string head(state.head.get_allocator());
    try {
        head.assign(text);
    } catch (const std::bad_alloc&) {
        // Without memory the base becomes empty but still counts as present, so the next diff
        // shows the whole buffer as added.
        head.clear();
    }
    // The swap has to come before the split: a short string keeps its bytes inside the object, and
    // views into the local one would dangle.
    state.head.swap(head);
    std::pmr::vector<std::string_view> lines(state.lines.get_allocator());
    try {
        lines = _split_lines(state.head, state.lines.get_allocator().resource());
    } catch (const std::bad_alloc&) {
        state.head.clear();
        lines.clear();
    }
    state.lines.swap(lines);
    state.has_head = true;
    // The old hunks stay in place until the next diff, which this forces even for an unchanged
    // text version.
    state.computed_for = -1;
}

void clear(State& state) {
    forget_base(state);
    state.disabled = true;
}

void editor_clear(State* state) {
    if (state) forget_base(*state);
}

void editor_set_head(State* state, const char* bytes, int32_t length) {
    if (!state) return;
    if (!bytes || length <= 0)
        set_head(*state, {});
    else
        set_head(*state, std::string_view(bytes, static_cast<size_t>(length)));
}

void myers_diff(State& state, const Buffer_Text& buffer, int64_t text_version,
                std::pmr::memory_resource* allocator) {
    if (!state.has_head || state.disabled || text_version == state.computed_for) return;
    state.computed_for = text_version;
    state.hunks.clear();
    try {
        int64_t buffer_count = 0;
        // An unfinished last line counts too: "a\nb" has one newline and two lines.
        if (buffer.length > 0)
            buffer_count = buffer.newline_count + (buffer.last_is_line_feed ? 0 : 1);
        std::pmr::vector<std::pmr::string> copies(allocator);
        std::pmr::vector<std::string_view> b(allocator);
        // Reserving up front keeps copies from reallocating, which would move short strings and
        // break the views held in b.
        copies.reserve(static_cast<size_t>(buffer_count));
        b.reserve(static_cast<size_t>(buffer_count));
        for (int64_t line = 0; line < buffer_count; ++line) {
            copies.push_back(buffer.get_line(buffer.rope, line, allocator));
            b.push_back(copies.back());
        }
        std::span<const std::string_view> a = state.lines;
        const int64_t n0 = static_cast<int64_t>(a.size());
        const int64_t m0 = buffer_count;

        int64_t j = 0;
        while (j < n0 && j < m0 && a[j] == b[j]) ++j;
        int64_t i = 0;
        const int64_t suffix_cap = std::min(n0 - j, m0 - j);
        while (i < suffix_cap && a[n0 - 1 - i] == b[m0 - 1 - i]) ++i;
        const int64_t n = n0 - j - i;
        const int64_t m = m0 - j - i;

        if (n == 0 && m > 0) {
            state.hunks.push_back(make_hunk(HunkKind::Added, j, j + m, j, j));
        } else if (m == 0 && n > 0) {
            state.hunks.push_back(make_hunk(HunkKind::Deleted, j, j, j, j + n));
        } else if (n > 0 && m > 0) {
            // When the search gives up, the whole middle becomes one Modified hunk.
            textdiff::Myers_Result r = textdiff::myers_greedy(
                a.subspan(j, n), std::span<const std::string_view>(b).subspan(j, m), allocator);
            if (r.ok)
                _myers_emit_hunks(state, r.script, j);
            else
                state.hunks.push_back(make_hunk(HunkKind::Modified, j, j + m, j, j + n));
        }
    } catch (const std::bad_alloc&) {
        // Try again on the next call rather than keep a partial answer for this version.
        state.hunks.clear();
        state.computed_for = -1;
    }
    // This also runs after a failed attempt, since the hunks were emptied then.
    state.generation++;
}

} // namespace gitdiff
