#pragma once
#include <cstdint>

namespace editor {

struct Editor;

// The go-to-definition target under the mouse while Ctrl is held: an editor, a line and the byte
// range of the word in it. No editor when there is none; destroying the editor clears it.
struct Hovered_Link {
    Editor* editor = nullptr;
    int64_t line = 0;
    int64_t start = 0;
    int64_t end = 0; // exclusive

    bool operator==(const Hovered_Link&) const = default;
};
extern Hovered_Link hovered_link;

} // namespace editor
