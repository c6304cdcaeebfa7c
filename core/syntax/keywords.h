/*
 * Declares two arrays per language for the lexer, one of keywords and one of type and built-in
 * names, with the words themselves defined in the keywords_*.cpp sources. The element count is
 * part of each array's type, so adding or removing a word means changing the number both here and
 * at the definition; a count changed in one place only is a conflicting declaration. The `extern`
 * also gives the definitions external linkage, which a const at namespace scope would otherwise
 * lack.
 */
#pragma once
#include <array>
#include <string_view>

// The word lists of the C-family lexer, in their stored order.
namespace syntax {

extern const std::array<std::string_view, 25> c_keywords;
extern const std::array<std::string_view, 25> c_types;
extern const std::array<std::string_view, 25> cpp_keywords;
extern const std::array<std::string_view, 9> cpp_types;
extern const std::array<std::string_view, 33> odin_keywords;
extern const std::array<std::string_view, 47> odin_types;
extern const std::array<std::string_view, 40> rust_keywords;
extern const std::array<std::string_view, 41> rust_types;
extern const std::array<std::string_view, 50> zig_keywords;
extern const std::array<std::string_view, 25> zig_types;
extern const std::array<std::string_view, 58> dart_keywords;
extern const std::array<std::string_view, 15> dart_types;
extern const std::array<std::string_view, 77> swift_keywords;
extern const std::array<std::string_view, 36> swift_types;
extern const std::array<std::string_view, 66> kotlin_keywords;
extern const std::array<std::string_view, 32> kotlin_types;
extern const std::array<std::string_view, 40> js_keywords;
extern const std::array<std::string_view, 29> js_types;
extern const std::array<std::string_view, 20> ts_keywords;
extern const std::array<std::string_view, 9> ts_types;
extern const std::array<std::string_view, 22> lua_keywords;
extern const std::array<std::string_view, 35> lua_types;
extern const std::array<std::string_view, 34> python_keywords;
extern const std::array<std::string_view, 88> python_types;
extern const std::array<std::string_view, 74> ada_keywords;
extern const std::array<std::string_view, 17> ada_types;

} // namespace syntax
