#include "core/api/neighbour_stubs.h"

namespace editor {

bool mcp_server_up = false;

} // namespace editor

namespace project {

bool is_loaded() {
    return false;
}

std::string root() {
    return {};
}

} // namespace project
