#pragma once
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace cmdline {

using Tokens = std::pmr::vector<std::pmr::string>;

// Splits a typed program line into arguments at blanks and tabs. There is no quoting: a backslash
// makes the next byte literal, so "a\ b" is one argument. The list and its strings come from
// `memory`; a text without tokens allocates nothing.
Tokens tokenize(std::string_view text, std::pmr::memory_resource* memory);

} // namespace cmdline
