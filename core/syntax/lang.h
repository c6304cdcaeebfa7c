#pragma once
#include <cstdint>
#include <string_view>

// Languages of buffers and panes, the file-type table lookups and the Markdown fence helpers.
// Everything here is a pure function over static tables.
namespace syntax {

enum class Lang : uint32_t {
    None = 0,
    C = 1,
    Cpp = 2,
    Odin = 3,
    Dart = 4,
    Md = 5,
    Results = 6,
    Debug = 7,
    Swift = 8,
    Lua = 9,
    Yaml = 10,
    Python = 11,
    Rust = 12,
    Ada = 13,
    Html = 14,
    Css = 15,
    Js = 16,
    Ts = 17,
    Kotlin = 18,
    Gas = 19,
    Asm = 20,
    Chat = 21,
    Zig = 22,
};

struct File_Type {
    std::string_view ext;
    Lang lang = Lang::None;
    std::string_view description;
    std::string_view mime;
    uint8_t flag_a = 0;
    std::string_view lsp_id;
    std::string_view uti;
    uint8_t uti_custom = 0;
    uint8_t flag_b = 0;
};

// `row` is all zero when `found` is false.
struct File_Type_Lookup {
    File_Type row;
    bool found = false;
};

// The language of a Markdown code fence, kept in four bits of the Markdown line state.
enum class Fence_Lang : uint8_t {
    None = 0,
    C = 1,
    Cpp = 2,
    Odin = 3,
    Dart = 4,
    Swift = 5,
    Lua = 6,
    Yaml = 7,
    Python = 8,
    Rust = 9,
    Ada = 10,
    Css = 11,
    Js = 12,
    Ts = 13,
    Kotlin = 14,
    // A fence of more than three characters: its content is not highlighted by language.
    Long_Fence = 15,
};

// Exact, case-sensitive match on the extension (no dot).
File_Type_Lookup file_type_for_ext(std::string_view ext);
// The extension of the last path component ('/' or '\' separated), ASCII-lowercased; at most 8
// bytes long.
File_Type_Lookup file_type_for_path(std::string_view path);

bool is_chat_name(std::string_view name);
// The language of a buffer path or a pane name.
Lang lang_for_name(std::string_view name);

struct Fence_Open {
    int32_t index = 0; // just after the run
    bool is_fence = false;
    bool tilde = false;
    int32_t run_length = 0;
};

// Looks at line[0, end) only.
Fence_Open md_fence_open(std::string_view line, int32_t end);
// The fence language named by the info string in line[pos, end).
Fence_Lang fence_lang_code(std::string_view line, int32_t pos, int32_t end);

// Fence codes 1..14 back to their language; None for 0, 15 and anything else.
Lang lang_for_fence_code(Fence_Lang code);
// The fence code of a language; None for the languages that have none.
Fence_Lang fence_code_for_lang(Lang lang);

} // namespace syntax
