#pragma once
#include <array>
#include <cstddef>
#include <string_view>

namespace completion {

constexpr size_t command_name_count = 293;

// Every `:` command form offered by Tab completion and the command-name picker, in the order the
// picker lists them. A form that ends in a blank takes an argument.
extern const std::array<std::string_view, command_name_count> command_names;

} // namespace completion
