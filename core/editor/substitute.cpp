#include "core/editor/substitute.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/editor/swap.h"
#include "core/editor/undo.h"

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

} // namespace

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
    _push_undo(e);

    const auto m = static_cast<int64_t>(p.pattern.size());
    const auto r = static_cast<int64_t>(p.replacement.size());
    // Lines the replacement text itself brings in are never searched: without this a replacement
    // holding a newline and the pattern would keep producing new lines to replace.
    const int64_t added_per_match = count_newlines(p.replacement);
    std::pmr::string text(allocator);
    std::pmr::vector<int64_t> hits(allocator);
    int64_t count = 0;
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

    if (count == 0) {
        std::string msg = "Pattern not found: ";
        msg.append(p.pattern);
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

} // namespace editor
