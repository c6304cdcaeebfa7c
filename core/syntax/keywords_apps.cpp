/*
 * Fills the keyword and type tables for Dart, Swift, Kotlin, JavaScript and TypeScript. The
 * entries are views onto string literals, so the arrays are built at compile time and allocate
 * nothing. More words than the declared count is a compile error, but fewer still compile and
 * leave empty views at the end, so recount after each edit. Literals such as `true` sit with the
 * types for Dart and JavaScript, but with the keywords for Swift and Kotlin.
 */
#include "core/syntax/keywords.h"

namespace syntax {

// clang-format off
const std::array<std::string_view, 58> dart_keywords = {
    "abstract", "as", "assert", "async", "await", "base", "break", "case", "catch", "class",
    "const", "continue", "covariant", "default", "deferred", "do", "else", "enum", "export",
    "extends", "extension", "external", "factory", "final", "finally", "for", "get", "hide", "if",
    "implements", "import", "in", "interface", "is", "late", "library", "mixin", "new", "on",
    "operator", "part", "required", "rethrow", "return", "sealed", "set", "show", "static", "super",
    "switch", "this", "throw", "try", "typedef", "var", "while", "with", "yield",
};

// Case matters: `String` and `Function` are stored capitalised, while `dynamic`, `void` and the
// three literals are lowercase.
const std::array<std::string_view, 15> dart_types = {
    "int", "double", "String", "bool", "List", "Map", "Set", "Object", "dynamic", "num", "void",
    "null", "true", "false", "Function",
};

// Not sorted (`private` comes before `precedencegroup`), so a binary search would miss words.
// Contextual words such as `get` and `lazy`, which Swift also accepts as identifiers, are mixed
// with reserved ones. `self` and `Self` are separate entries.
const std::array<std::string_view, 77> swift_keywords = {
    "associatedtype", "class", "deinit", "enum", "extension", "fileprivate", "func", "import",
    "init", "inout", "internal", "let", "open", "operator", "private", "precedencegroup",
    "protocol", "public", "rethrows", "static", "struct", "subscript", "typealias", "var", "actor",
    "async", "await", "throws", "break", "case", "catch", "continue", "default", "defer", "do",
    "else", "fallthrough", "for", "guard", "if", "in", "repeat", "return", "switch", "throw", "try",
    "where", "while", "as", "is", "some", "any", "convenience", "dynamic", "didSet", "willSet",
    "final", "get", "set", "indirect", "lazy", "mutating", "nonmutating", "override", "required",
    "weak", "unowned", "infix", "prefix", "postfix", "optional", "true", "false", "nil", "self",
    "Self", "super",
};

// Foundation names such as `Data`, `URL` and `UUID` stand beside those of the standard library.
// `Optional` here and `optional` among the keywords differ only in case.
const std::array<std::string_view, 36> swift_types = {
    "Int", "Int8", "Int16", "Int32", "Int64", "UInt", "UInt8", "UInt16", "UInt32", "UInt64",
    "Float", "Double", "Float80", "CGFloat", "Bool", "Character", "String", "Substring",
    "StaticString", "Array", "Dictionary", "Set", "Optional", "Result", "Range", "ClosedRange",
    "Void", "Never", "Error", "AnyObject", "Any", "Data", "Date", "URL", "UUID", "Decimal",
};

// Soft keywords and modifiers such as `by`, `data` and `open` are listed with the hard ones.
// Kotlin allows them as ordinary names, so a match does not prove that the word is reserved at
// that spot.
const std::array<std::string_view, 66> kotlin_keywords = {
    "as", "break", "class", "continue", "do", "else", "for", "fun", "if", "in", "interface", "is",
    "object", "package", "return", "throw", "try", "typealias", "typeof", "val", "var", "when",
    "while", "by", "catch", "constructor", "finally", "get", "import", "init", "set", "where",
    "abstract", "actual", "annotation", "companion", "const", "crossinline", "data", "enum",
    "expect", "external", "final", "infix", "inline", "inner", "internal", "lateinit", "noinline",
    "open", "operator", "out", "override", "private", "protected", "public", "reified", "sealed",
    "suspend", "tailrec", "vararg", "true", "false", "null", "this", "super",
};

// Primitive arrays need entries of their own: as a whole word, `IntArray` equals neither `Int` nor
// `Array`.
const std::array<std::string_view, 32> kotlin_types = {
    "Any", "Unit", "Nothing", "Int", "Long", "Short", "Byte", "Double", "Float", "Boolean", "Char",
    "String", "Array", "List", "MutableList", "Map", "MutableMap", "Set", "MutableSet", "Pair",
    "Triple", "Sequence", "IntArray", "LongArray", "ByteArray", "CharArray", "DoubleArray",
    "FloatArray", "BooleanArray", "Comparable", "Throwable", "Exception",
};

// Alphabetical up to `yield`, with `async` and `await` after it, so the list as a whole is not
// sorted.
const std::array<std::string_view, 40> js_keywords = {
    "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete", "do",
    "else", "export", "extends", "finally", "for", "function", "get", "if", "import", "in",
    "instanceof", "let", "new", "of", "return", "set", "static", "super", "switch", "this", "throw",
    "try", "typeof", "var", "void", "while", "with", "yield", "async", "await",
};

// Mixes literals, built-in objects and host objects; `document` and `window` exist in browsers,
// not in the language itself.
const std::array<std::string_view, 29> js_types = {
    "true", "false", "null", "undefined", "NaN", "Infinity", "globalThis", "Array", "Object",
    "String", "Number", "Boolean", "Symbol", "BigInt", "Promise", "Map", "Set", "WeakMap",
    "WeakSet", "JSON", "Math", "Error", "RegExp", "Date", "Proxy", "Reflect", "console", "document",
    "window",
};

// Shares no word with js_keywords. Words common to both languages, such as `class` and `return`,
// are found only in that list, so TypeScript needs the two together.
const std::array<std::string_view, 20> ts_keywords = {
    "interface", "type", "enum", "namespace", "declare", "abstract", "implements", "readonly",
    "keyof", "infer", "is", "asserts", "satisfies", "override", "module", "public", "private",
    "protected", "as", "accessor",
};

// Lowercase primitive names only; the wrapper objects `String`, `Number` and `Boolean` are in
// js_types.
const std::array<std::string_view, 9> ts_types = {
    "any", "unknown", "never", "string", "number", "boolean", "object", "symbol", "bigint",
};
// clang-format on

} // namespace syntax
