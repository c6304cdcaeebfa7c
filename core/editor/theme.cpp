/*
 * Holds the live colour table and changes it in two ways: theme_apply swaps in a whole built-in
 * palette, theme_set_color overwrites the one slot found by key name. Both raise theme_generation
 * when they succeed and leave table and counter untouched when they fail. The key array and the
 * Slot enum share one order, so a key's position is its index into Theme::colors. parse_hex_color
 * stands apart and touches no shared state.
 */
#include "core/editor/theme.h"

namespace editor {

namespace {

// Must stay in the order of Slot, because the index of a name here is used directly as the colour
// index. A new slot needs its name at the matching position and a higher theme_slot_count; with
// too few names the remaining entries would silently be empty.
constexpr std::string_view keys[theme_slot_count] = {
    "syn.text",
    "syn.keyword",
    "syn.type",
    "syn.string",
    "syn.comment",
    "syn.number",
    "syn.operator",
    "syn.punct",
    "syn.function",
    "syn.macro",
    "bg",
    "line_num_active",
    "line_num",
    "cursor_line",
    "selection",
    "cursor_insert",
    "cursor_block",
    "cursor_char",
    "sep",
    "tab_active_bg",
    "tab_inactive_bg",
    "tab_active_text",
    "tab_inactive_text",
    "statusbar_bg",
    "statusbar_dim_bg",
    "statusbar_text",
    "diag_error",
    "diag_warning",
    "diag_info",
    "diag_hint",
    "dbg_line_bg",
    "dbg_breakpoint",
    "dbg_chevron",
    "dbg_row_active",
    "ac_bg",
    "ac_border",
    "ac_header",
    "ac_sep",
    "ac_selected",
    "ac_text",
    "ac_dim_text",
    "ac_detail",
    "whitespace",
    "trailing_ws",
    "search_match",
    "bracket_match",
    "gitdiff_added",
    "gitdiff_modified",
    "gitdiff_deleted",
    "gitdiff_add_bg",
    "gitdiff_del_bg",
    "gitdiff_old_fg",
    "ghost_fg",
    "link_underline",
    "tree_row_selected",
    "tree_row_hover",
    "tree_row_open",
    "tree_indent_guide",
    "tree_chevron",
    "tree_dir_fg",
    "tree_git_untracked",
};

std::string_view current_name = "catppuccin-mocha";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

Theme theme = builtin_palettes()[0].theme;
uint64_t theme_generation = 0;

std::span<const std::string_view> theme_keys() {
    return keys;
}

int32_t theme_slot_of(std::string_view key) {
    for (int32_t i = 0; i < theme_slot_count; ++i)
        if (keys[i] == key) return i;
    return -1;
}

std::string_view theme_name() {
    return current_name;
}

bool theme_apply(std::string_view name) {
    for (const Palette& p : builtin_palettes()) {
        // The alias is compared just when the palette has one; otherwise an empty name would match
        // a palette without an alias.
        if (name != p.name && (p.alias.empty() || name != p.alias)) continue;
        theme = p.theme;
        // Stores the palette's own name, not the caller's view: an alias is recorded under its
        // canonical name, and the caller's characters may not outlive the call.
        current_name = p.name;
        ++theme_generation;
        return true;
    }
    return false;
}

bool theme_set_color(std::string_view key, Color c) {
    int32_t slot = theme_slot_of(key);
    if (slot < 0) return false;
    theme.colors[size_t(slot)] = c;
    ++theme_generation;
    return true;
}

Color_Lookup theme_get_color(std::string_view key) {
    int32_t slot = theme_slot_of(key);
    if (slot < 0) return {};
    return {theme.colors[size_t(slot)], true};
}

Color_Lookup parse_hex_color(std::string_view text) {
    size_t n = text.size();
    if (n == 0 || text[0] != '#' || (n != 4 && n != 5 && n != 7 && n != 9)) return {};
    // Alpha starts at 255, so the forms without an alpha part come out opaque.
    int bytes[4] = {0, 0, 0, 255};
    bool short_form = n <= 5;
    size_t channels = short_form ? n - 1 : (n - 1) / 2;
    for (size_t i = 0; i < channels; ++i) {
        int hi, lo;
        if (short_form) {
            // One digit fills both halves: 8 gives 8 * 16 + 8 = 136, the same as 88 in the long
            // form.
            hi = lo = hex_digit(text[1 + i]);
        } else {
            hi = hex_digit(text[1 + 2 * i]);
            lo = hex_digit(text[2 + 2 * i]);
        }
        if (hi < 0 || lo < 0) return {};
        bytes[i] = hi * 16 + lo;
    }
    Color c{bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f};
    return {c, true};
}

} // namespace editor
