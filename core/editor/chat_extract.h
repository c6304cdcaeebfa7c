#pragma once
#include <memory_resource>
#include <string>

namespace editor {

struct Editor;

// The text that seeds a chat opened from this editor: the selection in a Visual mode, else the
// whole buffer; empty when there is none.
std::pmr::string editor_extract_for_chat(Editor* e, std::pmr::memory_resource* allocator);

} // namespace editor
