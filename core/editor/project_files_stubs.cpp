#include "core/editor/project_files_stubs.h"

namespace grep {

std::pmr::string find_project_root(std::string_view, std::pmr::memory_resource* allocator) {
    return std::pmr::string(allocator);
}

} // namespace grep

namespace files {

void invalidate(std::string_view) {}

Project_Files ensure_sync(std::string_view, std::pmr::memory_resource* allocator) {
    return {std::pmr::vector<std::pmr::string>(allocator), true};
}

} // namespace files
