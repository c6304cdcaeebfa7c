#pragma once
#include <memory_resource>
#include <string>
#include <string_view>

namespace editor {
struct Editor;
}

// Paths as the language servers see them.
namespace lsp {

// The file's identity (platform::fs::file_identity), the name every URI sent to a server is built
// from. Empty stays empty.
std::pmr::string _absolute_path(std::string_view path, std::pmr::memory_resource* memory);
inline std::pmr::string _absolutize(std::string_view path, std::pmr::memory_resource* memory) {
    return _absolute_path(path, memory);
}
// The open editor of the file a server's path reaches, however the server spells it (its own
// normalised form, links resolved): panetree::find_editor_by_path. "Foo.c" and "foo.c" are two
// files here.
editor::Editor* _editor_for_path(std::string_view path);

} // namespace lsp
