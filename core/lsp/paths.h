#pragma once
#include <memory_resource>
#include <string>
#include <string_view>

namespace editor {
struct Editor;
}

// Paths as the language servers see them.
namespace lsp {

// "/" paths and drive-letter paths unchanged; others joined to the working directory with one
// "/" ("." and ".." kept). Empty stays empty.
std::pmr::string _absolute_path(std::string_view path, std::pmr::memory_resource* memory);
inline std::pmr::string _absolutize(std::string_view path, std::pmr::memory_resource* memory) {
    return _absolute_path(path, memory);
}
// The first of the first 32 open editors whose path equals `path` byte for byte, as stored or
// made absolute: "Foo.c" and "foo.c" are two files here.
editor::Editor* _editor_for_path(std::string_view path);

} // namespace lsp
