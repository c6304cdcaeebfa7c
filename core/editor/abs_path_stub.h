#pragma once
// Stand-in for the command-line pickers' absolute-path helper until that file provides it; its
// owner replaces this file, not the callers.
#include <string>
#include <string_view>

namespace editor {

// Backslashes as '/'; a path that is neither absolute nor a drive path joined to the working
// directory; cleaned lexically, a leading "//" kept.
std::string _abs_path(std::string_view path);

} // namespace editor
