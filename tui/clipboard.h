#pragma once
#include <cstddef>

// Publishing the yank register: to the system clipboard, to the copy Ctrl+V falls back on, and
// as OSC 52 to the terminal (over ssh, or when the system has no clipboard tool).
namespace tui {

// OSC 52 carries at most this much text; a longer yank reaches only the system clipboard.
constexpr size_t osc52_cap = 75776;

// Only when the register changed since the last call.
void clipboard_set();

} // namespace tui
