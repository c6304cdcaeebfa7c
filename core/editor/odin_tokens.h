#pragma once
#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

// A tokenizer of Odin source over a whole text: enough to find declarations, their attributes and
// where they end, not a full lexer. Keywords come out as identifiers.
namespace editor {

enum class Odin_Token_Kind : uint8_t {
    Ident,
    Number,
    String, // "..." or a raw `...` string
    Rune,
    Comment, // line or (nested) block comment
    Punct,   // one operator or delimiter; "::", "---", "->", ":=" and ".." are one token each
    Semicolon,
    // A line break that ends a statement, as Odin inserts it; its text is empty.
    Implicit_Semicolon,
};

struct Odin_Token {
    Odin_Token_Kind kind = Odin_Token_Kind::Punct;
    std::string_view text; // a slice of the source
    int32_t line = 1;      // 1-based line of the token's first byte
};

// Unterminated strings, runes and comments run to the end of their line (strings, runes) or of
// the text (raw strings, block comments); no input is an error.
std::pmr::vector<Odin_Token> odin_tokenize(std::string_view source,
                                           std::pmr::memory_resource* allocator);

} // namespace editor
