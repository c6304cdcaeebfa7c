/*
 * Hands one line to the lexer for its language, passing on the caller's span array, a span counter
 * that starts at 0 and the state byte that carries open constructs from line to line.
 */
#include <algorithm>

#include "core/syntax/lex.h"
#include "core/syntax/markup.h"
#include "core/syntax/markup_internal.h"

namespace syntax {

int32_t lex_line(std::string_view line, Lang lang, std::span<Span> spans, uint8_t* state) {
    int32_t count = 0;
    if (line.empty()) {
        // A blank line resets Markdown and chat unless bit 2 is set: 3 becomes 0, 0x87 stays.
        // Other languages keep their state.
        if ((lang == Lang::Md || lang == Lang::Chat) && !(*state & 4)) *state = 0;
        return 0;
    }
    switch (lang) {
    case Lang::Debug:
        if (!spans.empty())
            spans[0] = {0, int32_t(std::min<size_t>(line.size(), INT32_MAX)), Span_Kind::Text};
        return spans.empty() ? 0 : 1;
    case Lang::Results: markup::lex_results(spans, &count, line); break;
    case Lang::Yaml: lex_yaml(spans, &count, line); break;
    case Lang::Html: markup::lex_html(spans, &count, line, state); break;
    case Lang::Css: lex_css(spans, &count, line, state); break;
    case Lang::Gas:
    case Lang::Asm: markup::lex_asm(spans, &count, line, lang, state); break;
    case Lang::Md: lex_markdown(spans, &count, line, state); break;
    case Lang::Chat: markup::lex_chat(spans, &count, line, state); break;
    default: lex_c_family(spans, &count, line, lang, state); break;
    }
    return count;
}

} // namespace syntax
