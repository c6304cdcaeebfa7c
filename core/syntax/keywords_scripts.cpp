/*
 * Fills the keyword and type tables for Lua, Python and Ada. Spelling is stored as each language
 * writes it: Python's `True` and `None` are capitalised, Lua's `true` and `nil` are not. The
 * constants also land on different sides, among the keywords for Lua but among the types for
 * Python.
 */
#include "core/syntax/keywords.h"

namespace syntax {

// clang-format off
const std::array<std::string_view, 22> lua_keywords = {
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if", "in",
    "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while",
};

// Beyond `self`, these are predefined globals: functions such as `pairs`, and library tables such
// as `string`. Members like `string.format` have no entry.
const std::array<std::string_view, 35> lua_types = {
    "self", "_G", "_ENV", "_VERSION", "print", "type", "pairs", "ipairs", "next", "select",
    "require", "pcall", "xpcall", "error", "assert", "tostring", "tonumber", "rawget", "rawset",
    "rawequal", "rawlen", "setmetatable", "getmetatable", "load", "loadfile", "dofile",
    "collectgarbage", "table", "string", "math", "io", "os", "coroutine", "debug", "package",
};

// The soft keywords `match` and `case` come last, out of alphabetical order; Python still allows
// both as identifiers.
const std::array<std::string_view, 34> python_keywords = {
    "and", "as", "assert", "async", "await", "break", "class", "continue", "def", "del", "elif",
    "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is", "lambda",
    "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield", "match",
    "case",
};

// Holds constants, built-in types, exceptions and functions, plus `self` and `cls`, which are
// parameter names by convention and not part of the language.
const std::array<std::string_view, 88> python_types = {
    "True", "False", "None", "NotImplemented", "Ellipsis", "__debug__", "self", "cls", "bool",
    "int", "float", "complex", "str", "bytes", "bytearray", "memoryview", "list", "tuple", "dict",
    "set", "frozenset", "object", "type", "range", "slice", "property", "staticmethod",
    "classmethod", "super", "Exception", "BaseException", "ValueError", "TypeError", "KeyError",
    "IndexError", "AttributeError", "RuntimeError", "StopIteration", "NotImplementedError",
    "FileNotFoundError", "OSError", "IOError", "ZeroDivisionError", "ArithmeticError", "print",
    "len", "abs", "min", "max", "sum", "sorted", "reversed", "enumerate", "zip", "map", "filter",
    "iter", "next", "open", "input", "format", "repr", "hash", "id", "isinstance", "issubclass",
    "callable", "hasattr", "getattr", "setattr", "delattr", "vars", "dir", "globals", "locals",
    "compile", "exec", "eval", "ord", "chr", "bin", "oct", "hex", "round", "divmod", "pow", "any",
    "all",
};

// Ada ignores case, but every word here is lowercase. Source text such as `Begin` or `BEGIN`
// equals an entry only once it has been lowercased.
const std::array<std::string_view, 74> ada_keywords = {
    "abort", "abs", "abstract", "accept", "access", "aliased", "all", "and", "array", "at", "begin",
    "body", "case", "constant", "declare", "delay", "delta", "digits", "do", "else", "elsif", "end",
    "entry", "exception", "exit", "for", "function", "generic", "goto", "if", "in", "interface",
    "is", "limited", "loop", "mod", "new", "not", "null", "of", "or", "others", "out", "overriding",
    "package", "parallel", "pragma", "private", "procedure", "protected", "raise", "range",
    "record", "rem", "renames", "requeue", "return", "reverse", "select", "separate", "some",
    "subtype", "synchronized", "tagged", "task", "terminate", "then", "type", "until", "use",
    "when", "while", "with", "xor",
};

// Lowercase like ada_keywords, so `Long_Float` has to be lowercased before it can match. The
// underscores belong to the word.
const std::array<std::string_view, 17> ada_types = {
    "boolean", "integer", "natural", "positive", "float", "long_float", "long_long_float",
    "long_integer", "long_long_integer", "short_integer", "character", "wide_character",
    "wide_wide_character", "string", "wide_string", "wide_wide_string", "duration",
};
// clang-format on

} // namespace syntax
