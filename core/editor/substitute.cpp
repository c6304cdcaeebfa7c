#include "core/editor/substitute.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/buffer/journal.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/editor/swap.h"
#include "core/editor/undo.h"
#include "core/interrupt/interrupt.h"

namespace editor {

namespace {

struct Parsed {
    std::string_view pattern;
    std::string_view replacement;
    bool global = false;
};

bool parse(std::string_view arg, Parsed& out) {
    size_t first = arg.find('/');
    if (first == std::string_view::npos) return false;
    size_t second = arg.find('/', first + 1);
    if (second == std::string_view::npos) return false;
    out.pattern = arg.substr(0, first);
    out.replacement = arg.substr(first + 1, second - first - 1);
    out.global = arg.substr(second + 1).find('g') != std::string_view::npos;
    return true;
}

int64_t count_newlines(std::string_view s) {
    return std::count(s.begin(), s.end(), '\n');
}

// The occurrences `:%s` replaces, as offsets into the text before it: the first of each line,
// or every one with `g`; a replacement is never searched again.
struct Hits {
    const buffer::Rope_Node* root;
    int64_t m;
    bool global;
    std::pmr::vector<int64_t> at;
};

int64_t take_hit(void* context, int64_t offset) {
    auto* h = static_cast<Hits*>(context);
    // Ctrl+C ends the scan; nothing has changed yet.
    if (interrupt::requested.load(std::memory_order_relaxed)) return -1;
    h->at.push_back(offset);
    if (h->global) return offset + h->m;
    return buffer::rope_line_start(h->root, buffer::rope_line_of_offset(h->root, offset) + 1);
}

// Edit by edit, line by line, each line's hits from the last back: the order of the journal
// records that folds and marks follow.
void replace_each(Editor* e, const Hits& hits, std::string_view rep, std::pmr::memory_resource* r) {
    std::pmr::vector<int64_t> lines(r);
    lines.reserve(hits.at.size());
    for (int64_t off : hits.at) lines.push_back(buffer::rope_line_of_offset(e->rope, off));
    const int64_t step = static_cast<int64_t>(rep.size()) - hits.m;
    int64_t delta = 0;
    for (size_t first = 0; first < hits.at.size();) {
        size_t end = first;
        while (end < hits.at.size() && lines[end] == lines[first]) ++end;
        for (size_t i = end; i-- > first;) {
            int64_t at = hits.at[i] + delta;
            e->rope = buffer::rope_delete(e->rope, at, hits.m, rope_alloc(e));
            if (!rep.empty()) e->rope = buffer::rope_insert(e->rope, at, rep, rope_alloc(e));
        }
        delta += step * static_cast<int64_t>(end - first);
        first = end;
    }
}

// The whole new text in one pass over the leaves, as a rebuilt rope; null when Ctrl+C ended the
// pass (what was built is given back).
buffer::Rope_Node* rebuild_all_at_once(Editor* e, const Hits& hits, std::string_view rep) {
    buffer::Allocator alloc = rope_alloc(e);
    buffer::Rope_Builder out(alloc);
    // The new text's blocks taken at once and made resident by helper threads while the pass
    // fills them; without them the pass takes its blocks one by one and faults each page in.
    const int64_t step = static_cast<int64_t>(rep.size()) - hits.m;
    try {
        out.reserve(e->rope->len + step * static_cast<int64_t>(hits.at.size()));
    } catch (const std::bad_alloc&) {
        // No room for the run: the pass takes its blocks as it goes.
    }
    size_t next = 0;
    int64_t skip = 0; // bytes of a replaced occurrence still to pass over
    bool stopped = false;
    buffer::rope_for_each_chunk(e->rope, [&](const char* c, int64_t n, int64_t base) {
        if (stopped || (stopped = interrupt::requested.load(std::memory_order_relaxed))) return;
        int64_t i = 0;
        while (i < n) {
            if (skip > 0) {
                int64_t take = std::min(skip, n - i);
                i += take;
                skip -= take;
                continue;
            }
            int64_t h = next < hits.at.size() ? hits.at[next] - base : n;
            if (h >= n) {
                out.append(c + i, n - i);
                break;
            }
            out.append(c + i, h - i);
            out.append(rep);
            i = h;
            skip = hits.m;
            ++next;
        }
    });
    buffer::Rope_Node* fresh = out.finish();
    if (!stopped) return fresh;
    buffer::rope_release(fresh, alloc);
    return nullptr;
}

void report(Editor* e, std::string_view pattern, int64_t count) {
    if (count == 0) {
        std::string msg = "Pattern not found: ";
        msg.append(pattern);
        editor_set_status(e, msg);
        return;
    }
    e->modified = true;
    buffer::cursor_clamp_col(e->cursor, e->rope, true);
    char msg[64];
    std::snprintf(msg, sizeof msg, "%lld substitution%s", static_cast<long long>(count),
                  count == 1 ? "" : "s");
    editor_set_status(e, msg);
}

} // namespace

int64_t _substitute_one_pass_above = buffer::journal_size;

void _do_replace_cmd(Editor* e, std::string_view argument, bool whole_buffer,
                     std::pmr::memory_resource* allocator) {
    if (!e || !e->cursor) return;
    if (_refuse_read_only(e)) return;
    Parsed p;
    if (argument.empty() || !parse(argument, p)) {
        editor_set_status(e, "E: usage: :s/pattern/replacement/");
        return;
    }
    if (p.pattern.empty()) {
        editor_set_status(e, "E: empty pattern");
        return;
    }
    int64_t count = 0;
    if (whole_buffer) {
        // The scan and the rebuild of a big text can take long: Ctrl+C ends either and leaves
        // the buffer and its undo as they were.
        interrupt::Scope scope;
        auto interrupted = [&] {
            if (!scope.interrupted()) return false;
            editor_set_status(e, "substitute: interrupted");
            return true;
        };
        Hits hits{e->rope, static_cast<int64_t>(p.pattern.size()), p.global,
                  std::pmr::vector<int64_t>(allocator)};
        buffer::rope_scan_matches(e->rope, p.pattern, take_hit, &hits);
        if (interrupted()) return;
        count = static_cast<int64_t>(hits.at.size());
        if (count > _substitute_one_pass_above) {
            buffer::Rope_Node* fresh = rebuild_all_at_once(e, hits, p.replacement);
            if (fresh && interrupted()) buffer::rope_release(fresh, rope_alloc(e));
            if (!fresh || scope.interrupted()) {
                editor_set_status(e, "substitute: interrupted");
                return;
            }
            _push_undo(e);
            buffer::rope_release(e->rope, rope_alloc(e));
            e->rope = fresh;
        } else {
            _push_undo(e);
            replace_each(e, hits, p.replacement, allocator);
        }
        report(e, p.pattern, count);
        return;
    }
    _push_undo(e);

    const auto m = static_cast<int64_t>(p.pattern.size());
    const auto r = static_cast<int64_t>(p.replacement.size());
    // Lines the replacement text itself brings in are never searched: without this a replacement
    // holding a newline and the pattern would keep producing new lines to replace.
    const int64_t added_per_match = count_newlines(p.replacement);
    std::pmr::string text(allocator);
    std::pmr::vector<int64_t> hits(allocator);
    int64_t line = whole_buffer ? 0 : e->cursor->line;
    int64_t last = whole_buffer ? buffer::rope_newlines(e->rope) : line;
    while (line <= last) {
        auto [start, end] = buffer::rope_line_range(e->rope, line);
        if (end - start < m) {
            ++line;
            continue;
        }
        text.resize(static_cast<size_t>(end - start));
        buffer::_copy_range(e->rope, start, end - start, text.data(), end - start);
        // Matches do not overlap and the search goes on after each replaced span, so every match
        // is found in the line as it was; the edits go from the last match back.
        hits.clear();
        for (size_t at = 0;;) {
            const void* hit =
                memmem(text.data() + at, text.size() - at, p.pattern.data(), p.pattern.size());
            if (!hit) break;
            auto f = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
            hits.push_back(start + static_cast<int64_t>(f));
            if (!p.global) break;
            at = f + p.pattern.size();
            if (text.size() - at < p.pattern.size()) break;
        }
        for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
            e->rope = buffer::rope_delete(e->rope, *it, m, rope_alloc(e));
            if (r > 0) e->rope = buffer::rope_insert(e->rope, *it, p.replacement, rope_alloc(e));
        }
        auto n = static_cast<int64_t>(hits.size());
        count += n;
        if (whole_buffer) last = buffer::rope_newlines(e->rope);
        line += 1 + n * added_per_match;
    }

    report(e, p.pattern, count);
}

} // namespace editor
