/*
 * Maps buffer names, file extensions and Markdown fence tags to languages. lang_for_name remembers
 * one answer per thread and otherwise tries pane names, chat names and then the extension table.
 * For a fence, md_fence_open yields the index at which fence_lang_code starts to read; most tags
 * end in the same table, and the language found becomes a fence code. fence_langs serves both
 * directions between Lang and Fence_Lang, so its order must follow the fence codes.
 */
#include "core/syntax/lang.h"

#include <algorithm>
#include <array>

#include "core/syntax/file_type_table.h"

namespace syntax {
namespace {

// Also the size of the stack buffer in file_type_for_path. A table row with a longer extension
// could not be reached through a path.
constexpr size_t max_ext_bytes = 8;
// Longer tags are cut to this length, not rejected.
constexpr size_t max_fence_tag_bytes = 16;

// Changes A to Z only and ignores the locale, so the bytes of UTF-8 characters pass through
// untouched.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

constexpr std::array<std::string_view, 7> results_names = {
    "[grep]", "[search results]", "[diagnostics]", "[breakpoints]", "[marks]", "[tree]", "[diff]",
};

// Indexed by fence code 1..14.
constexpr std::array<Lang, 15> fence_langs = {
    Lang::None,  Lang::C,   Lang::Cpp,  Lang::Odin,   Lang::Dart,
    Lang::Swift, Lang::Lua, Lang::Yaml, Lang::Python, Lang::Rust,
    Lang::Ada,   Lang::Css, Lang::Js,   Lang::Ts,     Lang::Kotlin,
};

} // namespace

File_Type_Lookup file_type_for_ext(std::string_view ext) {
    for (const File_Type& row : file_types) {
        if (row.ext == ext) return {row, true};
    }
    return {};
}

// Scans backwards, so whichever comes first from the end decides: a dot starts the extension, a
// separator means there is none. `/src/Widget.HPP` gives `hpp`; `dir.rs/` stops at the slash.
File_Type_Lookup file_type_for_path(std::string_view path) {
    size_t dot = std::string_view::npos;
    for (size_t i = path.size(); i-- > 0;) {
        char c = path[i];
        if (c == '.') {
            dot = i;
            break;
        }
        if (c == '/' || c == '\\') return {};
    }
    if (dot == std::string_view::npos) return {};
    std::string_view ext = path.substr(dot + 1);
    // Must precede the copy below, which would otherwise run past `lowered`.
    if (ext.empty() || ext.size() > max_ext_bytes) return {};
    char lowered[max_ext_bytes];
    for (size_t i = 0; i < ext.size(); i++) lowered[i] = ascii_lower(ext[i]);
    return file_type_for_ext(std::string_view(lowered, ext.size()));
}

bool is_chat_name(std::string_view name) {
    if (name == "[chat]") return true;
    constexpr std::string_view suffix = ".chat.md";
    // Strictly longer, so a bare `.chat.md` is not a chat. The test also keeps the subtraction
    // from wrapping below zero.
    return name.size() > suffix.size() &&
           equal_nocase(name.substr(name.size() - suffix.size()), suffix);
}

namespace {

// The chat test has to come before the table, where `x.chat.md` would match as plain Markdown.
Lang look_up_lang(std::string_view name) {
    for (std::string_view n : results_names) {
        if (name == n) return Lang::Results;
    }
    if (name == "[debug]") return Lang::Debug;
    if (is_chat_name(name)) return Lang::Chat;
    File_Type_Lookup ft = file_type_for_path(name);
    return ft.found ? ft.row.lang : Lang::None;
}

} // namespace

Lang lang_for_name(std::string_view name) {
    // One frame asks for the same name a few times over (the painter, the lexer states, the
    // indenter): the last answer is kept, so that a typed key does not walk the tables each time.
    thread_local char last_name[256];
    thread_local size_t last_size = sizeof last_name + 1;
    thread_local Lang last_lang = Lang::None;
    if (name.size() == last_size && std::equal(name.begin(), name.end(), last_name))
        return last_lang;
    Lang lang = look_up_lang(name);
    // The bytes are copied because the caller's view may not outlive the call. A longer name
    // leaves the remembered one as it was.
    if (name.size() <= sizeof last_name) {
        std::copy(name.begin(), name.end(), last_name);
        last_size = name.size();
        last_lang = lang;
    }
    return lang;
}

Fence_Open md_fence_open(std::string_view line, int32_t end) {
    int32_t n = end < 0 ? 0 : (size_t(end) > line.size() ? int32_t(line.size()) : end);
    int32_t i = 0;
    while (i < n && is_blank(line[i])) i++;
    if (i >= n || (line[i] != '`' && line[i] != '~')) return {};
    char fence = line[i];
    int32_t run_end = i;
    while (run_end < n && line[run_end] == fence) run_end++;
    int32_t run = run_end - i;
    if (run < 3) return {};
    // A later backtick makes the run inline code, as in "```py`". Tilde fences have no such limit.
    if (fence == '`') {
        for (int32_t j = run_end; j < n; j++) {
            if (line[j] == '`') return {};
        }
    }
    return {run_end, true, fence == '~', run};
}

Fence_Lang fence_lang_code(std::string_view line, int32_t pos, int32_t end) {
    int32_t n = end < 0 ? 0 : (size_t(end) > line.size() ? int32_t(line.size()) : end);
    int32_t i = pos < 0 ? 0 : pos;
    while (i < n && is_blank(line[i])) i++;
    if (i >= n) return Fence_Lang::None;
    // Info strings written as {.rust} or .rust name the language too.
    if (line[i] == '{') i++;
    // The bound is tested again because the brace may have been the last byte.
    if (i < n && line[i] == '.') i++;
    char tag_bytes[max_fence_tag_bytes];
    size_t len = 0;
    while (i < n && len < max_fence_tag_bytes) {
        char c = line[i];
        // Cuts `rust,ignore` to `rust` and `c:main.c` to `c`. A line break is not a stop, so one
        // before `end` becomes part of the tag.
        if (c == ' ' || c == '\t' || c == ',' || c == ':' || c == '}') break;
        tag_bytes[len++] = ascii_lower(c);
        i++;
    }
    std::string_view tag(tag_bytes, len);
    if (tag.empty()) return Fence_Lang::None;
    // Full names come first because the table is keyed by extension: it knows `py` and `rs`, not
    // `python` and `rust`.
    if (tag == "python") return Fence_Lang::Python;
    if (tag == "javascript" || tag == "json" || tag == "jsonc") return Fence_Lang::Js;
    if (tag == "typescript") return Fence_Lang::Ts;
    if (tag == "rust") return Fence_Lang::Rust;
    if (tag == "kotlin") return Fence_Lang::Kotlin;
    if (tag == "c++") return Fence_Lang::Cpp;
    if (tag == "yaml") return Fence_Lang::Yaml;
    File_Type_Lookup ft = file_type_for_ext(tag);
    // A known extension can still give None: `zig` has a row but no fence code.
    return ft.found ? fence_code_for_lang(ft.row.lang) : Fence_Lang::None;
}

Lang lang_for_fence_code(Fence_Lang code) {
    auto i = static_cast<size_t>(code);
    // Long_Fence is 15, one past the last slot, and so yields None.
    return i < fence_langs.size() ? fence_langs[i] : Lang::None;
}

Fence_Lang fence_code_for_lang(Lang lang) {
    if (lang == Lang::None) return Fence_Lang::None;
    for (size_t i = 1; i < fence_langs.size(); i++) {
        if (fence_langs[i] == lang) return static_cast<Fence_Lang>(i);
    }
    return Fence_Lang::None;
}

} // namespace syntax
