#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

namespace editor {
struct Editor;
}
namespace platform::fs {
struct File_Key;
}

// The tree of panes: tabs of split trees whose leaves hold editors, and floating panes. The tree
// owns every open editor. UI thread only.
namespace panetree {

constexpr int64_t max_tabs = 16;
constexpr int64_t max_leaves = 32;
constexpr int64_t max_group = 8;
constexpr int64_t max_floats = 16;
constexpr int64_t max_rects = 48;
constexpr int64_t max_splits = 32;

enum class Pane_Kind : int32_t { Leaf = 0, VSplit = 1, HSplit = 2 };

struct Pane {
    Pane_Kind kind = Pane_Kind::Leaf;
    Pane* parent = nullptr;
    // A leaf: the tab group, slots 0..count-1 in use, `active` the visible one.
    std::array<editor::Editor*, max_group> editors{};
    int64_t count = 0;
    int64_t active = 0;
    // A split: left/top and right/bottom, `ratio` the share of the first.
    Pane* first = nullptr;
    Pane* second = nullptr;
    double ratio = 0.5;
};

struct Tab {
    Pane* root = nullptr;
    Pane* focus = nullptr;
};

struct Float_Pane {
    editor::Editor* editor = nullptr;
    int32_t kind = 0;
    bool hidden = false;
    // Once set, the pane keeps its own geometry as fractions of the float area.
    bool placed = false;
    uint64_t raise_seq = 0;
    double fx = 0, fy = 0, fw = 0, fh = 0;
};

struct Pane_Rect {
    editor::Editor* editor = nullptr;
    int32_t x = 0, y = 0, w = 0, h = 0;
    int32_t focused = 0;
    int32_t tab_strip_rows = 0;
};

struct Divider {
    int32_t x = 0, y = 0, w = 0, h = 0;
    int32_t area_x = 0, area_y = 0, area_w = 0, area_h = 0;
    int32_t vertical = 0;
    int32_t split_index = 0;
};

struct Cell_Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

struct Pane_Tree {
    std::array<Tab, max_tabs> tabs{};
    int64_t tab_count = 1;
    int64_t active_tab = 0;
    std::array<Pane*, max_splits> split_nodes{};
    int64_t split_count = 0;
    std::array<Pane_Rect, max_rects> rects{};
    std::array<Pane*, max_rects> rect_leaves{};
    int64_t rect_count = 0;
    int64_t first_float_rect = 0;
    int32_t status_rows = 0;
    Cell_Rect float_area;
    std::array<Float_Pane, max_floats> floats{};
    int64_t float_count = 0;
    int64_t focused_float = -1;
    uint64_t raise_counter = 0;
    // The tree is being destroyed and past its first round: no pane opens any more.
    bool closing = false;
};

// The one tree; nullptr before it is created and after it is destroyed.
extern Pane_Tree* state;

// Sizes are cells (terminal) rather than pixels: the float minimum width and height, the grab
// width of a float border and the distance a float drag moves before it acts.
extern bool cell_width_units;
extern bool cell_height_units;
extern bool cell_grab_units;
extern bool cell_drag_units;

// Called with each new editor once its ~/.editor lines ran, and with each editor just before the
// tree destroys it. Empty slots are skipped.
extern void (*editor_created_hook)(editor::Editor* e);
extern void (*editor_closing_hook)(editor::Editor* e);

void create();
void destroy();

// Runs the ~/.editor lines on a new editor, then the created hook; resets its scratch arena.
void init_editor(editor::Editor* e);

// Forgets the last layout (every structure change and some focus changes) and cancels a drag.
void _drop_layout();

Pane* _pane_new_leaf_holding(editor::Editor* e);
void _pane_destroy(Pane* node);
void _destroy_leaf(Pane* leaf);
void _pane_destroy_except(Pane* node, Pane* keep);
struct Detached {
    Pane* sibling = nullptr;
    bool ok = false;
};
Detached _detach_leaf(Tab& tab, Pane* leaf);
editor::Editor* _leaf_remove_at(Pane* leaf, int64_t index);
Pane* _find_leaf_of(Pane* node, editor::Editor* e);
// Frees one node without touching its children or editors.
void _pane_free(Pane* node);
// A new split node from the pool; nullptr when the pool refuses.
Pane* _pane_new_split(Pane_Kind kind, double ratio);

int64_t collect_leaves(Pane* node, std::span<Pane*> out);
int64_t leaf_count();
int64_t collect_editors(std::span<editor::Editor*> out);
bool editor_is_open(const editor::Editor* e);
// An editor noted before a step that may replace panes (a command, a key): afterwards `closed()`
// says whether the step closed it, when its record may be freed or reused at the same address.
// An editor that was in no pane to begin with is never counted as closed.
struct Open_Note {
    editor::Editor* editor = nullptr;
    int64_t id = 0;
    bool was_open = false;
    explicit Open_Note(editor::Editor* e);
    bool closed() const;
};
// The file editor (never a results list) showing the file `path` reaches, in the active tab first:
// the one answer to "is this file already open?", by the file itself (platform::fs::same_file),
// so every name of a file finds its one editor.
editor::Editor* find_editor_by_path(std::string_view path);
editor::Editor* _find_in_tab_by_path(Pane* root, const platform::fs::File_Key& want);
std::pmr::string _cmp_path(std::string_view path, std::pmr::memory_resource* allocator);

// The visible editor of a leaf; nullptr for a split, an empty leaf or a bad index.
editor::Editor* leaf_active_editor(const Pane* leaf);

// Lays the active tab and the visible floats out; returns the number of rects (all of them,
// also those that did not fit in `rects`).
int64_t layout(int32_t top, int32_t width, int32_t height, int32_t tab_strip_rows,
               int32_t status_rows, std::span<Pane_Rect> rects, std::span<Divider> dividers,
               int64_t& divider_count);

// The default rectangle of a float kind inside the area (x0, y0, W, H).
Cell_Rect float_default_rect(int32_t kind, int32_t x0, int32_t y0, int32_t w, int32_t h);
// The cell rectangle of a float inside the area: its kind's default until placed.
Cell_Rect _float_cell_rect(const Float_Pane& f, Cell_Rect area);

} // namespace panetree
