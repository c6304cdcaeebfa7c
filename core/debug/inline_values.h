#pragma once
#include <span>
#include <string_view>

namespace editor {
struct Editor;
}

// "name = value" texts that the source painters append to the lines that mention a local of the
// selected frame while the session is paused. UI thread only.
namespace debug {

// Flipped by the toggle action; starts true.
extern bool inline_values_enabled;

// Inline values are on, the registered session is paused and the editor shows the file of the
// selected frame (else of the held stop), and it is none of the debugger's own panes.
bool inline_values_shown(const editor::Editor* e);

// The locals named in `line` as "name = value, ..." written into `out`; returns the filled part
// (empty when no local occurs). Never longer than `out` and never ends inside a character.
std::string_view inline_values_for_line(std::string_view line, std::span<char> out);

} // namespace debug
