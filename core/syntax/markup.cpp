#include "core/syntax/markup.h"

// Placeholders that leave their lines unhighlighted and their states unchanged; the markup
// lexers replace these bodies.
namespace syntax {

void lex_markdown(std::span<Span>, int32_t*, std::string_view, uint8_t*) {}

void lex_yaml(std::span<Span>, int32_t*, std::string_view) {}

void lex_yaml_value(std::span<Span>, int32_t*, std::string_view, int32_t) {}

void lex_css(std::span<Span>, int32_t*, std::string_view, uint8_t*) {}

Html_Tag_End lex_html_tag(std::span<Span>, int32_t*, std::string_view line, int32_t) {
    return {int32_t(line.size()), false, false};
}

int32_t asm_word_end(std::string_view, int32_t position, Lang) {
    return position;
}

bool is_asm_register(std::string_view, Lang) {
    return false;
}

bool asm_numbered_register(std::string_view, std::span<const Register_Family>) {
    return false;
}

} // namespace syntax
