#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/editor/editor.h"
#include "core/editor/theme.h"

// Per-family overrides of a utility pane's text size, background and plain-text colour; unset
// colours follow the theme. Process-wide, UI thread only.
namespace editor {

enum class Pane_Prop : uint8_t { Fontsize = 0, Bg = 1, Fg = 2 };

struct Pane_Style {
    int64_t fontsize = 0; // 0: the global size
    Color bg;
    Color fg;
    bool bg_set = false;
    bool fg_set = false;
};

constexpr size_t pane_family_count = 5;
constexpr size_t pane_prop_count = 3;

// Indexed by Pane_Family.
extern std::array<Pane_Style, pane_family_count> pane_styles;
// Grows by one whenever a value in the table changes.
extern uint64_t pane_style_gen;
// Per (family, property): changed by a `:pane` typed since start, so a replay of ~/.editor for
// a new pane leaves it alone.
extern std::array<std::array<bool, pane_prop_count>, pane_family_count> pane_style_set_since_start;

// `:pane[!] [<family> [<property> [<value>|reset]]]`; `text` is what follows the command word.
void _pane_cmd(Editor* e, bool bang, std::string_view text);

// "inherit" or the size for Fontsize; the colour in hex, or "theme" when unset.
std::string pane_style_format(Pane_Family family, Pane_Prop prop);
// "#rrggbb", or "#rrggbbaa" when the colour is not opaque.
std::string format_hex_color(Color c);
// Stores or clears a Bg/Fg override; the counter grows only when something changed.
void pane_style_set_color(Pane_Family family, Pane_Prop prop, Color c, bool set);

} // namespace editor
