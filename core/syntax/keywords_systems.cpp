/*
 * Fills the keyword and type tables for C, C++, Odin, Rust and Zig. The two C++ lists hold little
 * that C already has, so they are of use together with the C lists, whereas the other languages
 * have self-contained pairs. Constants such as `true` are with the types for C and Odin, and with
 * the keywords for Rust and Zig.
 */
#include "core/syntax/keywords.h"

namespace syntax {

// clang-format off
const std::array<std::string_view, 25> c_keywords = {
    "auto", "break", "case", "const", "continue", "default", "do", "else", "enum", "extern", "for",
    "goto", "if", "inline", "register", "restrict", "return", "sizeof", "static", "struct",
    "switch", "typedef", "union", "volatile", "while",
};

// Besides types this holds the constants `NULL`, `true` and `false`, and library names such as
// `FILE` and `size_t`.
const std::array<std::string_view, 25> c_types = {
    "char", "int", "float", "double", "long", "short", "void", "unsigned", "signed", "bool",
    "size_t", "ssize_t", "ptrdiff_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t", "int8_t",
    "int16_t", "int32_t", "int64_t", "FILE", "NULL", "true", "false",
};

// `auto` is the only word also in c_keywords. Common words such as `return` and `struct` are
// absent here and have to come from the C list.
const std::array<std::string_view, 25> cpp_keywords = {
    "class", "public", "private", "protected", "virtual", "override", "final", "template",
    "typename", "namespace", "using", "new", "delete", "nullptr", "explicit", "friend", "operator",
    "try", "catch", "throw", "this", "constexpr", "noexcept", "static_assert", "auto",
};

// Bare names without `std::`. Built-in types such as `int` and `bool` are found in c_types only.
const std::array<std::string_view, 9> cpp_types = {
    "string", "vector", "map", "set", "pair", "tuple", "unique_ptr", "shared_ptr", "weak_ptr",
};

// `map` and `bit_set` count as keywords here, while `struct`, `union` and `enum` are in
// odin_types.
const std::array<std::string_view, 33> odin_keywords = {
    "package", "import", "foreign", "using", "if", "else", "when", "for", "in", "not_in", "do",
    "switch", "case", "defer", "return", "proc", "where", "break", "continue", "fallthrough",
    "or_else", "or_return", "or_break", "or_continue", "cast", "transmute", "auto_cast", "map",
    "dynamic", "distinct", "bit_set", "bit_field", "context",
};

// Built-in procedures such as `make`, `len` and `append` share this list with the types and the
// constants.
const std::array<std::string_view, 47> odin_types = {
    "int", "i8", "i16", "i32", "i64", "i128", "uint", "u8", "u16", "u32", "u64", "u128", "f16",
    "f32", "f64", "string", "cstring", "bool", "b8", "b16", "b32", "b64", "byte", "rune", "uintptr",
    "rawptr", "typeid", "any", "nil", "true", "false", "struct", "union", "enum", "new", "make",
    "delete", "free", "append", "len", "cap", "copy", "clear", "min", "max", "abs", "clamp",
};

// `union` and `macro_rules` are special to Rust only in certain positions. The latter is stored
// without the `!` that follows it in source.
const std::array<std::string_view, 40> rust_keywords = {
    "as", "async", "await", "break", "const", "continue", "crate", "dyn", "else", "enum", "extern",
    "false", "fn", "for", "if", "impl", "in", "let", "loop", "match", "mod", "move", "mut", "pub",
    "ref", "return", "self", "Self", "static", "struct", "super", "trait", "true", "type", "unsafe",
    "use", "where", "while", "union", "macro_rules",
};

// The variants `Some`, `None`, `Ok` and `Err` are listed as words of their own beside `Option` and
// `Result`.
const std::array<std::string_view, 41> rust_types = {
    "i8", "i16", "i32", "i64", "i128", "isize", "u8", "u16", "u32", "u64", "u128", "usize", "f32",
    "f64", "bool", "char", "str", "String", "Option", "Result", "Some", "None", "Ok", "Err", "Vec",
    "Box", "Rc", "Arc", "Cell", "RefCell", "Mutex", "RwLock", "HashMap", "HashSet", "BTreeMap",
    "BTreeSet", "VecDeque", "Cow", "Path", "PathBuf", "Ordering",
};

// Alphabetical up to `while`; the four constants after it break the order.
const std::array<std::string_view, 50> zig_keywords = {
    "addrspace", "align", "allowzero", "and", "anyframe", "anytype", "asm", "break", "callconv",
    "catch", "comptime", "const", "continue", "defer", "else", "enum", "errdefer", "error",
    "export", "extern", "fn", "for", "if", "inline", "linksection", "noalias", "noinline",
    "nosuspend", "opaque", "or", "orelse", "packed", "pub", "resume", "return", "struct", "suspend",
    "switch", "test", "threadlocal", "try", "union", "unreachable", "var", "volatile", "while",
    "true", "false", "null", "undefined",
};

// Sized integers such as `u8` or `i32` have no entry. Zig permits many bit widths, so a short word
// list could not cover them.
const std::array<std::string_view, 25> zig_types = {
    "bool", "isize", "usize", "f16", "f32", "f64", "f80", "f128", "anyopaque", "void", "noreturn",
    "type", "anyerror", "comptime_int", "comptime_float", "c_char", "c_short", "c_ushort", "c_int",
    "c_uint", "c_long", "c_ulong", "c_longlong", "c_ulonglong", "c_longdouble",
};
// clang-format on

} // namespace syntax
