#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/editor/commands.h"

namespace editor {

struct Editor;

// The Return commands of picker panes: each parses the line under the cursor.
Action _parse_result_line(Editor* e);
Action _parse_flutter_device_line(Editor* e);
Action _parse_space_menu_line(Editor* e);

// Moves the cursor to the heading that the Markdown link under the cursor names.
void _follow_link(Editor* e);
// The first line whose heading slug equals the fragment, or -1.
int64_t _find_heading_row(Editor* e, std::string_view fragment);
std::string _slugify(std::string_view text);

} // namespace editor
