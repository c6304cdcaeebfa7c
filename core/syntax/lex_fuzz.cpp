// libFuzzer entry point: lexes the input as one line in every language, from an entry state and
// with a span capacity taken from the first two bytes, and checks the spans and the exit state.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/syntax/lex.h"

namespace {

constexpr int lang_count = 23;

void fail(const char* what, int lang) {
    std::fprintf(stderr, "lex_fuzz: %s (lang %d)\n", what, lang);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t entry = data[0];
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
            if (s.start < previous_end) fail("span out of order or overlapping", lang);
            if (s.end <= s.start) fail("empty or reversed span", lang);
            if (size_t(s.end) > line.size()) fail("span past the line", lang);
            if (int(s.kind) < 0 || int(s.kind) > 9) fail("bad span kind", lang);
            previous_end = s.end;
        }
        uint8_t small_state = entry;
        int32_t small_count = syntax::lex_line(line, syntax::Lang(lang),
                                               std::span(small.data(), capacity), &small_state);
        if (small_state != state) fail("exit state depends on capacity", lang);
        if (small_count != std::min<int32_t>(count, int32_t(capacity)))
            fail("kept span count", lang);
        for (int32_t i = 0; i < small_count; i++) {
            if (!(small[size_t(i)] == big[size_t(i)])) fail("kept spans differ", lang);
        }
    }
    return 0;
}
