/*
 * Overlays one line's semantic tokens on its lexer spans in a single forward pass. For each token,
 * a cursor (`li`, with `cur` as a trimmable copy of that span) moves over the lexer spans, and the
 * pieces go to `Output`, which joins touching pieces of equal kind. The result is built in a
 * separate buffer because one input span can become three, which would overwrite spans not yet
 * read. It is copied back at the end.
 */
#include "core/syntax/semantic.h"

#include <algorithm>
#include <array>

namespace syntax {
namespace {

constexpr size_t fallback_spans = 1024;

struct Output {
    Span* data;
    int32_t limit;
    int32_t n = 0;

    void append(int32_t start, int32_t end, Span_Kind kind) {
        if (start >= end) return;
        if (n > 0 && data[n - 1].end == start && data[n - 1].kind == kind) {
            data[n - 1].end = end;
            return;
        }
        if (n < limit) data[n++] = {start, end, kind};
    }
};

} // namespace

int32_t apply_semantic_tokens(Span* spans, int32_t count, int32_t capacity,
                              std::span<const Span> semantic, int32_t line_length,
                              std::span<Span> scratch) {
    if (capacity < 1) return 0;
    std::array<Span, fallback_spans> own{};
    Output out{nullptr, 0};
    if (scratch.size() > fallback_spans) {
        out.data = scratch.data();
        out.limit = int32_t(std::min<size_t>(size_t(capacity), scratch.size()));
    } else {
        out.data = own.data();
        out.limit = std::min<int32_t>(capacity, int32_t(fallback_spans));
    }
    count = std::max(count, 0);
    int32_t li = 0;
    Span cur = count > 0 ? spans[0] : Span{};
    auto advance = [&] {
        li++;
        if (li < count) cur = spans[li];
    };
    for (const Span& sem : semantic) {
        const int32_t h = std::max(sem.start, 0);
        const int32_t o = std::min(sem.end, line_length);
        const Span_Kind k = sem.kind;
        if (h >= o) continue;
        while (li < count && cur.end <= h) {
            out.append(cur.start, cur.end, cur.kind);
            advance();
        }
        // The part before the token keeps its own kind. A span 0-10 under a token 3-6 gives 0-3
        // here, 3-6 in the loop below and 6-10 from what stays in `cur`.
        if (li < count && cur.start < h) {
            out.append(cur.start, h, cur.kind);
            cur.start = h;
        }
        int32_t from = h;
        bool done = false;
        while (li < count && cur.start < o) {
            const Span_Kind kind = cur.kind != Span_Kind::Text ? cur.kind : k;
            // Starting at `from`, not `cur.start`, lets the piece take in the gap before this
            // span.
            out.append(from, std::min(cur.end, o), kind);
            if (cur.end > o) {
                cur.start = o;
                done = true;
                break;
            }
            from = cur.end;
            advance();
        }
        if (!done) out.append(from, o, k);
    }
    if (li < count) {
        out.append(cur.start, cur.end, cur.kind);
        for (int32_t i = li + 1; i < count; i++)
            out.append(spans[i].start, spans[i].end, spans[i].kind);
    }
    // `limit` is never above `capacity`, so the copy fits.
    std::copy(out.data, out.data + out.n, spans);
    return out.n;
}

} // namespace syntax
