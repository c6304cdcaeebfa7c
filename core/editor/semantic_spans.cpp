/*
 * Picks one line's semantic tokens out of the editor's list, turns them into spans and has the
 * syntax layer merge them with the lexer's spans. Temporary storage comes from the caller's
 * scratch resource.
 */
#include "core/editor/semantic_spans.h"

#include <algorithm>
#include <span>

#include "core/editor/editor.h"
#include "core/syntax/semantic.h"

namespace editor {

int32_t editor_apply_semantic_tokens(const Editor* e, int64_t line, syntax::Span* spans,
                                     int32_t count, int32_t capacity, int32_t line_length,
                                     std::pmr::memory_resource* scratch) {
    if (!e || e->sem_tokens.empty() || e->sem_tokens_version != e->edit_count) return count;
    // Both binary searches rely on sem_tokens being sorted by line.
    auto first = std::lower_bound(e->sem_tokens.begin(), e->sem_tokens.end(), line,
                                  [](const Sem_Token& t, int64_t l) { return t.line < l; });
    auto last = std::upper_bound(first, e->sem_tokens.end(), line,
                                 [](int64_t l, const Sem_Token& t) { return l < t.line; });
    if (first == last) return count;
    std::pmr::vector<syntax::Span> triples(scratch);
    triples.reserve(size_t(last - first));
    for (auto t = first; t != last; ++t) {
        // A negative column is clipped while the end stays put: column -2 with length 5 becomes 0
        // to 3. Tokens left with no width are dropped.
        int32_t start = std::max(t->col, 0);
        int32_t end = t->col + t->length;
        if (end <= start) continue;
        triples.push_back({start, end, syntax::Span_Kind(t->kind)});
    }
    if (triples.empty()) return count;
    // Allows two extra spans per token plus two: 10 spans and 3 tokens give 18, unless capacity is
    // smaller.
    int64_t room = std::min<int64_t>(int64_t(count) + 2 * int64_t(triples.size()) + 2, capacity);
    std::pmr::vector<syntax::Span> out(size_t(room), scratch);
    return syntax::apply_semantic_tokens(spans, count, int32_t(room), triples, line_length, out);
}

} // namespace editor
