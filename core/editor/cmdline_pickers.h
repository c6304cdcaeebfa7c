#pragma once
#include <memory_resource>
#include <string_view>
#include <vector>

#include "core/float/float.h"

namespace editor {

struct Editor;

// The chat service's picker rows of one kind ("model", "effort", "mode", "slash"); the caller owns
// the array. Empty: the chat pickers are off.
extern std::pmr::vector<float_::Item> (*chat_picker_items_hook)(std::string_view kind,
                                                                std::pmr::memory_resource* alloc);

// Right after a "/" typed alone on the first line after a "### User" heading of a chat pane:
// the list of slash commands. True when it opened.
bool open_chat_slash_picker(Editor* e);

} // namespace editor
