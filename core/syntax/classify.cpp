#include <cstring>

#include "core/syntax/keywords.h"
#include "core/syntax/lex.h"

namespace syntax {
namespace {

struct Word_Lists {
    std::span<const std::string_view> keywords[2];
    std::span<const std::string_view> types[2];
};

Word_Lists lists_for(Lang lang) {
    switch (lang) {
    case Lang::C: return {{c_keywords}, {c_types}};
    case Lang::Cpp: return {{c_keywords, cpp_keywords}, {c_types, cpp_types}};
    case Lang::Odin: return {{odin_keywords}, {odin_types}};
    case Lang::Dart: return {{dart_keywords}, {dart_types}};
    case Lang::Swift: return {{swift_keywords}, {swift_types}};
    case Lang::Kotlin: return {{kotlin_keywords}, {kotlin_types}};
    case Lang::Lua: return {{lua_keywords}, {lua_types}};
    case Lang::Python: return {{python_keywords}, {python_types}};
    case Lang::Rust: return {{rust_keywords}, {rust_types}};
    case Lang::Zig: return {{zig_keywords}, {zig_types}};
    case Lang::Ada: return {{ada_keywords}, {ada_types}};
    case Lang::Js: return {{js_keywords}, {js_types}};
    case Lang::Ts: return {{js_keywords, ts_keywords}, {js_types, ts_types}};
    default: return {};
    }
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool is_zig_int_type(std::string_view word) {
    if (word.size() < 2 || (word[0] != 'u' && word[0] != 'i')) return false;
    for (size_t i = 1; i < word.size(); i++) {
        if (word[i] < '0' || word[i] > '9') return false;
    }
    return true;
}

} // namespace

bool word_in_list(std::string_view word, std::span<const std::string_view> list) {
    if (word.empty()) return false;
    for (std::string_view entry : list) {
        if (entry.size() == word.size() && entry[0] == word[0] &&
            std::memcmp(entry.data(), word.data(), word.size()) == 0)
            return true;
    }
    return false;
}

bool word_in_list_nocase(std::string_view word, std::span<const std::string_view> list) {
    for (std::string_view entry : list) {
        if (entry.size() != word.size()) continue;
        size_t i = 0;
        while (i < word.size() && ascii_lower(word[i]) == entry[i]) i++;
        if (i == word.size()) return true;
    }
    return false;
}

Span_Kind classify_word(std::string_view word, Lang lang) {
    Word_Lists lists = lists_for(lang);
    auto in = lang == Lang::Ada ? word_in_list_nocase : word_in_list;
    for (auto list : lists.keywords) {
        if (!list.empty() && in(word, list)) return Span_Kind::Keyword;
    }
    for (auto list : lists.types) {
        if (!list.empty() && in(word, list)) return Span_Kind::Type;
    }
    if (lang == Lang::Zig && is_zig_int_type(word)) return Span_Kind::Type;
    return Span_Kind::Text;
}

} // namespace syntax
