#pragma once
#include <string_view>

namespace editor {

// The command card: entry lines of two blanks, a padded label, "  :" and a ':' command, in
// groups separated by empty lines. The command palette and the space menu both list it.
extern const std::string_view palette_text;

} // namespace editor
