#pragma once

namespace editor {
struct Editor;
}

namespace api {

// The host's file loader: loads the file at the NUL-terminated path into the editor. Empty until
// the host installs it; while empty nothing is loaded.
extern void (*load_file_hook)(editor::Editor* e, const char* path);

} // namespace api
