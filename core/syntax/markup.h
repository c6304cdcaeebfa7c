#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "core/syntax/lex.h"

// The lexers of Markdown, YAML, CSS, HTML tags and assembly words.
namespace syntax {

void lex_markdown(std::span<Span> spans, int32_t* counter, std::string_view line, uint8_t* state);
void lex_yaml(std::span<Span> spans, int32_t* counter, std::string_view line);
void lex_yaml_value(std::span<Span> spans, int32_t* counter, std::string_view line, int32_t start);
void lex_css(std::span<Span> spans, int32_t* counter, std::string_view line, uint8_t* state);

struct Html_Tag_End {
    int32_t position = 0; // after the tag, or where the line ran out
    bool ended = false;
    bool self_closing = false;
};
Html_Tag_End lex_html_tag(std::span<Span> spans, int32_t* counter, std::string_view line,
                          int32_t position);

int32_t asm_word_end(std::string_view line, int32_t position, Lang lang);

struct Register_Family {
    std::string_view prefix;
    int32_t highest = 0;
};
bool is_asm_register(std::string_view word, Lang lang);
bool asm_numbered_register(std::string_view word, std::span<const Register_Family> families);

} // namespace syntax
