#pragma once
#include <string>
#include <string_view>

// The system clipboard through the desktop's own tools, started from argument lists: wl-copy and
// wl-paste under Wayland, xclip (or xsel) under X. Without one of them the terminal front end
// falls back to OSC 52. Tests use an in-memory clipboard instead.
namespace platform::clipboard {

enum class Tool { None, Wayland, Xclip, Xsel, Fake };

// The tool for an environment: Wayland when WAYLAND_DISPLAY is set and wl-copy is found, else X
// when DISPLAY is set and xclip (or else xsel) is found.
using Finder = bool (*)(const char* program);
Tool choose(const char* wayland_display, const char* display, Finder have);
// The tool of this process's environment (looked up once).
Tool tool();
bool available();

// The text to the clipboard; false when there is no tool or it failed.
bool write(std::string_view text);
// The clipboard's text; false when there is no tool, it failed or the clipboard holds no text.
bool read(std::string& out);

// The same through a given tool.
bool write_with(Tool t, std::string_view text);
bool read_with(Tool t, std::string& out);

// "ESC ] 52 ; c ;" + the Base64 of the text + BEL: the terminal's own clipboard.
std::string osc52(std::string_view text);
std::string base64(std::string_view bytes);

// Tests: the in-memory clipboard takes the place of every tool until switched off.
void use_fake(bool on);
std::string& fake_text();

} // namespace platform::clipboard
