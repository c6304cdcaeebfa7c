#pragma once
#include <cstdint>

namespace editor {

struct Editor;

// The partner of the bracket at the offset, -1 when the byte there is not a bracket or it has no
// partner.
int64_t _zig_matching_bracket(Editor* e, int64_t offset);

} // namespace editor
