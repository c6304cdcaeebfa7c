#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace editor {
struct Editor;
}

// The text and word an Action carries in its editor, for the code that carries the Action out.
namespace windows {

// Takes an Action argument: its text, leaving the field empty.
std::string_view take(char* bytes, int64_t& len);
// The action text and the action word, taken.
std::string take_text(editor::Editor* e);
std::string take_word(editor::Editor* e);

} // namespace windows
