/*
 * Stateless adapters that leave file identity to the platform layer and the search for an open
 * editor to the pane tree.
 */
#include "core/lsp/paths.h"

#include "core/panetree/panetree.h"
#include "platform/fs.h"

namespace lsp {

std::pmr::string _absolute_path(std::string_view path, std::pmr::memory_resource* memory) {
    return std::pmr::string(platform::fs::file_identity(path), memory);
}

editor::Editor* _editor_for_path(std::string_view path) {
    return panetree::find_editor_by_path(path);
}

} // namespace lsp
