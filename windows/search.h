#pragma once
#include <string>
#include <string_view>

namespace editor {
struct Editor;
}

namespace windows {

// A path read from a row of a results list as a jump opens it: the grep list names files
// relative to the project root it searched, which need not be the working directory.
std::string results_jump_path(const editor::Editor* list, std::string_view path);

} // namespace windows
