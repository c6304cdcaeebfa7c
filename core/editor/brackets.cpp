#include "core/editor/brackets.h"

#include "core/editor/editor.h"

namespace editor {

// Stand-in until bracket matching is built: a plain depth count, no strings or comments.
int64_t _zig_matching_bracket(Editor* e, int64_t n) {
    if (!e || !e->rope || n < 0 || n >= buffer::rope_len(e->rope)) return -1;
    int c = buffer::rope_byte_at(e->rope, n) - 0x100;
    const char* pairs = "()[]{}";
    int partner = 0, step = 0;
    for (int i = 0; i < 6; ++i) {
        if (pairs[i] != c) continue;
        partner = pairs[i ^ 1];
        step = (i & 1) ? -1 : 1;
    }
    if (!step) return -1;
    int64_t depth = 1, len = buffer::rope_len(e->rope);
    for (int64_t i = n + step; i >= 0 && i < len; i += step) {
        int b = buffer::rope_byte_at(e->rope, i) - 0x100;
        if (b == c)
            ++depth;
        else if (b == partner && --depth == 0)
            return i;
    }
    return -1;
}

} // namespace editor
