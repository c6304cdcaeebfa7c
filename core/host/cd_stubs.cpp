#include "core/host/cd_stubs.h"

namespace grep {
void set_root_override(std::string_view) {}
} // namespace grep

namespace files {
bool has_project_marker(std::string_view) {
    return false;
}
void prefetch(std::string_view) {}
} // namespace files

namespace filetree {
void reroot() {}
} // namespace filetree
