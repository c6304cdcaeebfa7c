#include "core/editor/line_state.h"

namespace editor {

// Stand-ins until the highlighter's line states are built: everything is code at depth 0.
int _painted_comment_to(Editor*, int64_t, std::pmr::memory_resource*) {
    return 0;
}
int64_t _bracket_depth_at_line(Editor*, int64_t, std::pmr::memory_resource*) {
    return 0;
}

} // namespace editor
