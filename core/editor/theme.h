#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// The one process-wide colour table every painter reads, the built-in palettes that replace it
// whole, and single colours changed by key name. A generation counter tells painters that cache
// derived colours that something changed. UI thread only.
namespace editor {

struct Color {
    float r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

// Slots 0..9 follow syntax::Span_Kind, so a span's colour is the slot of its kind.
enum class Slot : int32_t {
    Syn_Text = 0,
    Syn_Keyword,
    Syn_Type,
    Syn_String,
    Syn_Comment,
    Syn_Number,
    Syn_Operator,
    Syn_Punct,
    Syn_Function,
    Syn_Macro,
    Bg,
    Line_Num_Active,
    Line_Num,
    Cursor_Line,
    Selection,
    Cursor_Insert,
    Cursor_Block,
    Cursor_Char,
    Sep,
    Tab_Active_Bg,
    Tab_Inactive_Bg,
    Tab_Active_Text,
    Tab_Inactive_Text,
    Statusbar_Bg,
    Statusbar_Dim_Bg,
    Statusbar_Text,
    Diag_Error,
    Diag_Warning,
    Diag_Info,
    Diag_Hint,
    Dbg_Line_Bg,
    Dbg_Breakpoint,
    Dbg_Chevron,
    Dbg_Row_Active,
    Ac_Bg,
    Ac_Border,
    Ac_Header,
    Ac_Sep,
    Ac_Selected,
    Ac_Text,
    Ac_Dim_Text,
    Ac_Detail,
    Whitespace,
    Trailing_Ws,
    Search_Match,
    Bracket_Match,
    Gitdiff_Added,
    Gitdiff_Modified,
    Gitdiff_Deleted,
    Gitdiff_Add_Bg,
    Gitdiff_Del_Bg,
    Gitdiff_Old_Fg,
    Ghost_Fg,
    Link_Underline,
    Tree_Row_Selected,
    Tree_Row_Hover,
    Tree_Row_Open,
    Tree_Indent_Guide,
    Tree_Chevron,
    Tree_Dir_Fg,
    Tree_Git_Untracked,
};

constexpr int32_t theme_slot_count = 61;

struct Theme {
    std::array<Color, theme_slot_count> colors{};
    const Color& operator[](Slot s) const { return colors[size_t(s)]; }
    Color& operator[](Slot s) { return colors[size_t(s)]; }
};

// A built-in palette with its name and optional alias (empty when none).
struct Palette {
    std::string_view name;
    std::string_view alias;
    Theme theme;
};

// The five built-in palettes; the first is the default.
std::span<const Palette> builtin_palettes();

// The live table, initially the default palette.
extern Theme theme;
// Grows by one with every successful change of the live table.
extern uint64_t theme_generation;

// The key names in slot order ("syn.text" … "tree_git_untracked").
std::span<const std::string_view> theme_keys();
// The slot of a key name (exact, case-sensitive), -1 when none.
int32_t theme_slot_of(std::string_view key);
// The canonical name of the last palette applied ("catppuccin-mocha" at start).
std::string_view theme_name();

// By name or alias; copies the palette into the live table. False, changing nothing, for an
// unknown name.
bool theme_apply(std::string_view name);
bool theme_set_color(std::string_view key, Color c);
struct Color_Lookup {
    Color color;
    bool found = false;
};
Color_Lookup theme_get_color(std::string_view key);

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa"; all zero and false otherwise.
Color_Lookup parse_hex_color(std::string_view text);

} // namespace editor
