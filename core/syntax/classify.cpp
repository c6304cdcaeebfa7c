/*
 * Sorts a single word of source text into keyword, type or plain text for a given language. The
 * first lookup for a language gathers its word lists into an index grouped by first byte, and
 * later lookups read that index without changing it. A lookup then compares the word only with the
 * entries in its byte's group, and Zig's sized integers are recognised by their shape once the
 * index has no match. The two list searches stand apart from the index and scan whatever list the
 * caller passes.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/syntax/keywords.h"
#include "core/syntax/lex.h"

namespace syntax {
namespace {

// Two slots each, so that a language can add its own words to a base language's, as C++ does to
// C's. An unused slot stays an empty span and adds nothing to the index.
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

// Accepts u or i followed by digits alone: "u7" and "i128" pass, while "u" is too short and
// "usize" fails at its 's'.
bool is_zig_int_type(std::string_view word) {
    if (word.size() < 2 || (word[0] != 'u' && word[0] != 'i')) return false;
    for (size_t i = 1; i < word.size(); i++) {
        if (word[i] < '0' || word[i] > '9') return false;
    }
    return true;
}

// The caller must have checked that the lengths are equal, since entry is read at word's
// positions. Only word is folded, so an entry holding an upper-case letter can't match.
bool same_nocase(std::string_view word, std::string_view entry) {
    size_t i = 0;
    while (i < word.size() && ascii_lower(word[i]) == entry[i]) i++;
    return i == word.size();
}

// A language's words, keywords before types, grouped by their first byte: classifying a word
// reads the few words that could match rather than every list.
struct Word_Index {
    struct Entry {
        std::string_view word;
        Span_Kind kind;
    };
    std::array<uint16_t, 257> start{}; // the words beginning with byte b are [start[b], start[b+1])
    std::vector<Entry> entries;
};

constexpr size_t lang_slots = size_t(Lang::Zig) + 1;

const Word_Index& index_for(Lang lang) {
    static std::array<Word_Index, lang_slots> indexes;
    static std::array<std::once_flag, lang_slots> built;
    // A language numbered above Zig shares the slot of None and so gets no words, even if
    // lists_for has a case for it.
    size_t slot = size_t(lang) < lang_slots ? size_t(lang) : size_t(Lang::None);
    Word_Index& ix = indexes[slot];
    std::call_once(built[slot], [&] {
        Word_Lists lists = lists_for(Lang(slot)); // a language out of range has none
        std::vector<Word_Index::Entry> all;
        for (auto list : lists.keywords)
            for (std::string_view w : list) all.push_back({w, Span_Kind::Keyword});
        for (auto list : lists.types)
            for (std::string_view w : list) all.push_back({w, Span_Kind::Type});
        // The sort and the grouping below read word[0], which an empty entry doesn't have.
        std::erase_if(all, [](const Word_Index::Entry& en) { return en.word.empty(); });
        // Stable: within each byte's group the lists' order holds, so a keyword still wins.
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
            return uint8_t(a.word[0]) < uint8_t(b.word[0]);
        });
        ix.entries = std::move(all);
        size_t k = 0;
        // With the entries "do", "if" and "in", start['d'] is 0, start['e'] to start['i'] are 1,
        // and everything from start['j'] on is 3, so 'i' spans [1, 3) and 'e' is empty.
        for (size_t b = 0; b < 256; ++b) {
            ix.start[b] = uint16_t(k);
            while (k < ix.entries.size() && uint8_t(ix.entries[k].word[0]) == b) ++k;
        }
        // Closes the group of byte 255, whose end is read from start[256].
        ix.start[256] = uint16_t(k);
    });
    return ix;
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
    for (std::string_view entry : list)
        if (entry.size() == word.size() && same_nocase(word, entry)) return true;
    return false;
}

Span_Kind classify_word(std::string_view word, Lang lang) {
    if (!word.empty()) {
        // Ada's lists are lower case and its words are matched without regard to case.
        bool fold = lang == Lang::Ada;
        const Word_Index& ix = index_for(lang);
        uint8_t b = uint8_t(fold ? ascii_lower(word[0]) : word[0]);
        for (size_t k = ix.start[b]; k < ix.start[size_t(b) + 1]; ++k) {
            const Word_Index::Entry& en = ix.entries[k];
            if (en.word.size() == word.size() &&
                (fold ? same_nocase(word, en.word) : en.word == word))
                return en.kind;
        }
    }
    if (lang == Lang::Zig && is_zig_int_type(word)) return Span_Kind::Type;
    return Span_Kind::Text;
}

} // namespace syntax
