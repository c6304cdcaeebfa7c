#pragma once
#include <memory_resource>
#include <string_view>

namespace editor {

struct Editor;

// The one unnamed register of the process (UI thread only).
struct Register {
    std::pmr::string text;
    bool linewise = false;
    bool changed = false;
};

Register& the_register();

// Replaces the register with a copy of `text`.
void _reg_set(std::string_view text, bool linewise);
// `p` (after) or `P` at every cursor.
void _put_at_cursors(Editor* e, bool after);

} // namespace editor
