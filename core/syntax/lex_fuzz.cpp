// libFuzzer entry point: lexes the input as one line in every language, from an entry state and
// with a span capacity taken from the first two bytes, and checks the spans and the exit state.
// Then lays semantic spans made from the line's bytes over the lexer's spans and checks the merge.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/syntax/lex.h"
#include "core/syntax/semantic.h"

namespace {

// The values 0 to 22 are cast to Lang, so a language with a higher value is not exercised until
// this grows.
constexpr int lang_count = 23;

// Aborting is what makes libFuzzer report the input as a crash and keep it.
void fail(const char* what, int lang) {
    std::fprintf(stderr, "lex_fuzz: %s (lang %d)\n", what, lang);
    std::abort();
}

// Ascending, non-overlapping semantic spans, some reaching before 0 or past the line.
size_t semantic_from_bytes(std::string_view line, std::span<syntax::Span> out) {
    size_t n = 0;
    // Starting below 0 lets the first spans begin before the line.
    int32_t at = -4;
    for (size_t i = 0; i + 1 < line.size() && n < out.size(); i += 2) {
        // Two bytes make one span: a gap of 0 to 15, then a length of 0 to 11, so empty spans
        // occur too. Bytes 5 and 14 give a start of 1, a length of 2 and kind 4, that is {1, 3,
        // Comment}.
        at += uint8_t(line[i]) % 16;
        int32_t length = uint8_t(line[i + 1]) % 12;
        out[n++] = {at, at + length, syntax::Span_Kind(uint8_t(line[i + 1]) % 10)};
        at += length;
    }
    return n;
}

// Merges in place, so the contents of `spans` are overwritten.
void check_merge(std::span<syntax::Span> spans, int32_t count, std::string_view line, int lang) {
    static std::array<syntax::Span, 512> semantic;
    size_t semantic_count = semantic_from_bytes(line, semantic);
    const auto capacity = int32_t(spans.size());
    static std::array<syntax::Span, 2048> scratch;
    // An even line length leaves just 16 scratch spans, so the merge is also tried with little
    // working room.
    const size_t scratch_size = line.size() % 2 ? scratch.size() : 16;
    int32_t merged = syntax::apply_semantic_tokens(
        spans.data(), count, capacity, std::span(semantic.data(), semantic_count),
        int32_t(line.size()), std::span(scratch.data(), scratch_size));
    // Must come before the loop, which indexes by this count.
    if (merged < 0 || merged > capacity) fail("merged count out of range", lang);
    int32_t previous_end = 0;
    for (int32_t i = 0; i < merged; i++) {
        const syntax::Span& s = spans[size_t(i)];
        if (s.start < previous_end) fail("merged span out of order", lang);
        if (s.end <= s.start) fail("empty merged span", lang);
        // The checks above have shown the end to be positive, so the cast cannot wrap.
        if (size_t(s.end) > line.size()) fail("merged span past the line", lang);
        previous_end = s.end;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t entry = data[0];
    // 0 to 7, so an array with no room at all is tried too.
    const size_t capacity = data[1] % 8;
    std::string_view line(reinterpret_cast<const char*>(data + 2), size - 2);
    static std::array<syntax::Span, 4096> big;
    std::array<syntax::Span, 8> small{};
    for (int lang = 0; lang < lang_count; lang++) {
        uint8_t state = entry;
        int32_t count = syntax::lex_line(line, syntax::Lang(lang), big, &state);
        if (count < 0 || size_t(count) > big.size()) fail("count out of range", lang);
        int32_t previous_end = 0;
        for (int32_t i = 0; i < count; i++) {
            const syntax::Span& s = big[size_t(i)];
            // Spans may touch: a start equal to the previous end passes.
            if (s.start < previous_end) fail("span out of order or overlapping", lang);
            if (s.end <= s.start) fail("empty or reversed span", lang);
            if (size_t(s.end) > line.size()) fail("span past the line", lang);
            if (int(s.kind) < 0 || int(s.kind) > 9) fail("bad span kind", lang);
            previous_end = s.end;
        }
        // The merge works on a copy because `big` is compared with the small run below.
        std::array<syntax::Span, 4096> merged_spans;
        std::copy(big.begin(), big.begin() + count, merged_spans.begin());
        // Room for at least the lexer's spans and sometimes more: 5 spans from 20 input bytes get
        // a capacity of 21, while 700 spans get 700 and leave no room to grow.
        check_merge(std::span(merged_spans.data(), std::max<size_t>(size_t(count), 1 + size % 600)),
                    count, line, lang);
        uint8_t small_state = entry;
        int32_t small_count = syntax::lex_line(line, syntax::Lang(lang),
                                               std::span(small.data(), capacity), &small_state);
        // A lexer that stopped once its array was full would miss a comment opened later in the
        // line and fail here.
        if (small_state != state) fail("exit state depends on capacity", lang);
        if (small_count != std::min<int32_t>(count, int32_t(capacity)))
            fail("kept span count", lang);
        // The kept spans must be the first ones of the full run, not just the right number.
        for (int32_t i = 0; i < small_count; i++) {
            if (!(small[size_t(i)] == big[size_t(i)])) fail("kept spans differ", lang);
        }
    }
    return 0;
}
