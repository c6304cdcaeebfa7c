#include "core/api/neighbour_stubs.h"

namespace editor {

bool mcp_server_up = false;

} // namespace editor
