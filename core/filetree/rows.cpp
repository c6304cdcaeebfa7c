#include "core/filetree/rows.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/editor/editor.h"
#include "core/filetree/filetree.h"
#include "core/syntax/lang.h"

namespace filetree {

namespace {

// The defaults are the look of an unrecognised file, the same pair icon_for_lang gives for other
// languages.
struct Icon {
    uint8_t icon = 0;
    uint32_t tint = 7;
};

Icon icon_for_lang(syntax::Lang lang) {
    using L = syntax::Lang;
    switch (lang) {
    case L::C:
    case L::Cpp:
    case L::Gas:
    case L::Asm: return {3, 1};
    case L::Odin:
    case L::Rust:
    case L::Ada:
    case L::Zig: return {3, 2};
    case L::Lua:
    case L::Python:
    case L::Js:
    case L::Ts: return {3, 5};
    case L::Dart:
    case L::Swift:
    case L::Kotlin: return {3, 8};
    case L::Md: return {7, 3};
    case L::Yaml: return {6, 3};
    case L::Html: return {4, 6};
    case L::Css: return {5, 6};
    default: return {0, 7};
    }
}

struct Ext_Icon {
    std::string_view ext;
    Icon icon;
};

// Keys are lower case because file_icon folds the extension before comparing. The array length has
// to grow with the entries.
constexpr std::array<Ext_Icon, 27> ext_icons = {{
    {"json", {6, 5}}, {"toml", {6, 5}},  {"ini", {6, 5}},  {"conf", {6, 5}},   {"lock", {6, 4}},
    {"txt", {7, 0}},  {"log", {7, 4}},   {"pdf", {7, 9}},  {"png", {8, 3}},    {"jpg", {8, 3}},
    {"jpeg", {8, 3}}, {"gif", {8, 3}},   {"webp", {8, 3}}, {"svg", {8, 3}},    {"ico", {8, 3}},
    {"zip", {9, 9}},  {"gz", {9, 9}},    {"tar", {9, 9}},  {"xz", {9, 9}},     {"zst", {9, 9}},
    {"o", {10, 4}},   {"a", {10, 4}},    {"so", {10, 4}},  {"dylib", {10, 4}}, {"dll", {10, 4}},
    {"exe", {10, 4}}, {"wasm", {10, 4}},
}};

Icon file_icon(std::string_view name) {
    syntax::File_Type_Lookup t = syntax::file_type_for_path(name);
    // A known language wins over the extension table, which serves only names the lookup does not
    // find.
    if (t.found) return icon_for_lang(t.row.lang);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string_view ext = name.substr(dot + 1);
    // The limit of 16 is the size of the buffer below, so this test must come before the copy. A
    // name ending in a dot, or whose last dot lies in a directory part, gets the default.
    if (ext.empty() || ext.size() > 16 || ext.find('/') != std::string_view::npos) return {};
    std::array<char, 16> folded{};
    for (size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view key(folded.data(), ext.size());
    for (const Ext_Icon& e : ext_icons)
        if (e.ext == key) return e.icon;
    return {};
}

// Without a usable tree editor the answer is 1, the first line below the header.
int64_t cursor_line_or_one() {
    const editor::Editor* e = tree_editor;
    return e && e->cursor && e->rope ? e->cursor->line : 1;
}

int64_t top_line_or_one() {
    const editor::Editor* e = tree_editor;
    return e && e->cursor && e->rope ? e->cursor->top : 1;
}

// One past the last display line: three rows give 4. An empty model still has the header and the
// "(empty)" line, hence 2.
int64_t line_end() {
    return rows.empty() ? 2 : static_cast<int64_t>(rows.size()) + 1;
}

Hit header_buttons(const Metrics& m, float x, float y, float pane_width) {
    float top = (m.row_height - m.button) * 0.5f;
    if (y >= top && y < top + m.button) {
        // The five buttons are right-aligned. In a terminal pane 30 wide this is 30 - 1 - 10 = 19,
        // so they start at 19, 21, 23, 25 and 27.
        float left = pane_width - m.pad_x - (4 * m.gap + 5 * m.button);
        for (int i = 0; i < 5; ++i) {
            float bx = left + static_cast<float>(i) * (m.button + m.gap);
            // Relies on the button zones having consecutive values in Hit_Zone, in the order they
            // appear from left to right.
            if (x >= bx && x < bx + m.button)
                return {static_cast<Hit_Zone>(static_cast<int>(Hit_Zone::Btn_New_File) + i), 0};
        }
    }
    return {Hit_Zone::Select, 0};
}

} // namespace

// A line out of range gives a row with valid false. The text is a view into root or a node's name,
// so the row must not be kept across a change of the model.
Row row_at(int64_t line) {
    Row r;
    if (line < 0 || line >= line_end()) return r;
    r.valid = true;
    r.selected = line == cursor_line_or_one();
    r.hovered = line == hover_row;
    if (line == 0) {
        r.kind = Row_Kind::Header;
        r.pinned = true;
        std::string_view text = root;
        size_t slash = text.rfind('/');
        if (slash != std::string_view::npos && slash + 1 < text.size())
            text = text.substr(slash + 1);
        r.text = text;
        return r;
    }
    if (rows.empty()) {
        r.kind = Row_Kind::Empty;
        r.text = "(empty)";
        return r;
    }
    size_t index = static_cast<size_t>(line - 1);
    const Node& n = rows[index];
    r.kind = n.is_dir ? Row_Kind::Dir : Row_Kind::File;
    r.depth = static_cast<int32_t>(std::clamp<int64_t>(n.depth, 0, 32));
    r.text = n.name;
    if (n.is_dir) {
        r.chevron = n.expanded ? 2 : 1;
        r.icon = n.expanded ? 2 : 1;
        r.tint = 0;
    } else {
        Icon icon = file_icon(n.name);
        r.icon = icon.icon;
        r.tint = icon.tint;
    }
    // Decorations may cover fewer rows than the model has; a row without one keeps the plain
    // defaults.
    if (index < deco.size()) {
        Deco d = deco[index];
        r.git = static_cast<Git_Kind>(d & 0xff);
        r.open = (d & deco_open) != 0;
        r.focused_open = (d & deco_focused_open) != 0;
        r.dotfile = (d & deco_dotfile) != 0;
        r.last_child = (d & deco_last_child) != 0;
    }
    return r;
}

Metrics terminal_metrics() {
    Metrics m;
    m.row_height = 1;
    m.pad_x = 1;
    m.indent = 2;
    m.chevron_w = 2;
    m.status_w = status_loaded ? 2 : 0;
    m.button = 2;
    m.gap = 0;
    m.unused_a = 0;
    m.unused_b = 0;
    m.unused_c = 0;
    m.unused_d = 1;
    return m;
}

Hit hit_test(const Metrics& m, float x, float y, float pane_width, int64_t clicks) {
    float rh = m.row_height;
    // A zero height would divide by zero below, and truncation would turn a y of -0.5 into screen
    // row 0, the header.
    if (rh <= 0 || y < 0) return {Hit_Zone::None, -1};
    int64_t f = static_cast<int64_t>(std::trunc(y / rh));
    // The header stays on the first screen row whatever the scroll position. A repeated click
    // gives None, so a double click does not press a button twice.
    if (f == 0) {
        if (clicks > 1) return {Hit_Zone::None, 0};
        return header_buttons(m, x, y, pane_width);
    }
    int64_t line = f + top_line_or_one() - 1;
    if (line >= line_end()) return {Hit_Zone::Select, -1};
    if (clicks > 1) return {Hit_Zone::None, line};
    // Reached only when top is below 1, which puts the header line under a later screen row; y is
    // then made relative to that row.
    if (line == 0) return header_buttons(m, x, y - static_cast<float>(f) * rh, pane_width);
    if (line > static_cast<int64_t>(rows.size())) return {Hit_Zone::None, -1};
    const Node& n = rows[static_cast<size_t>(line - 1)];
    if (!n.is_dir) return {Hit_Zone::Activate, line};
    float x0 = static_cast<float>(std::clamp<int64_t>(n.depth, 0, 32)) * m.indent + m.pad_x;
    if (x >= x0 && x < x0 + m.chevron_w) return {Hit_Zone::Expander, line};
    return {Hit_Zone::Activate, line};
}

} // namespace filetree
