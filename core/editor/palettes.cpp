#include "core/editor/palettes.h"

namespace editor {

// The palettes come with the floating list and the project file list; until then they open nothing.
void _open_command_palette(Editor*) {}
void _open_file_palette(Editor*) {}

} // namespace editor
