#pragma once
#include <array>
#include <cstdint>

namespace editor {
struct Editor;
}

// The tree of panes: tabs of split trees whose leaves hold editors, and floating panes.
namespace panetree {

enum class Pane_Kind : int32_t { Leaf = 0, VSplit = 1, HSplit = 2 };

struct Pane {
    Pane_Kind kind = Pane_Kind::Leaf;
    Pane* parent = nullptr;
    std::array<editor::Editor*, 8> editors{};
    int64_t count = 0;
    int64_t active = 0;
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
    bool placed = false;
    uint64_t raise_seq = 0;
    double fx = 0, fy = 0, fw = 0, fh = 0;
};

struct Pane_Tree {
    std::array<Tab, 16> tabs{};
    int64_t tab_count = 1;
    int64_t active_tab = 0;
    std::array<Float_Pane, 16> floats{};
    int64_t float_count = 0;
    int64_t focused_float = -1;
    uint64_t raise_counter = 0;
};

// The one tree; nullptr before it is created and after it is destroyed.
extern Pane_Tree* state;

} // namespace panetree
