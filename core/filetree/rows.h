#pragma once
#include <cstdint>
#include <string_view>

#include "core/filetree/git_status.h"

// What one line of the tree pane shows, and what a point of it hits.
namespace filetree {

enum class Row_Kind : uint8_t { None = 0, Header = 1, Dir = 2, File = 3, Empty = 4 };

struct Row {
    bool valid = false;
    Row_Kind kind = Row_Kind::None;
    int32_t depth = 0;   // 0..32
    uint8_t chevron = 0; // 0 none, 1 collapsed, 2 expanded
    uint8_t icon = 0;
    uint32_t tint = 0; // syntax colour index 0..9
    Git_Kind git = Git_Kind::None;
    std::string_view text; // a view into the model
    bool selected = false;
    bool hovered = false;
    bool open = false;
    bool focused_open = false;
    bool dotfile = false;
    bool last_child = false;
    bool pinned = false;
};

// Line 0 is the header, line n the row at index n − 1.
Row row_at(int64_t line);

enum class Hit_Zone : uint8_t {
    None = 0,
    Select = 1,
    Expander = 2,
    Activate = 3,
    Btn_New_File = 4,
    Btn_New_Dir = 5,
    Btn_Refresh = 6,
    Btn_Collapse_All = 7,
    Btn_Up = 8,
};

// Geometry of the caller, in its own units; the fields named unused_* are not read.
struct Metrics {
    float row_height = 0;
    float pad_x = 0;
    float indent = 0;
    float chevron_w = 0;
    float unused_a = 0;
    float unused_b = 0;
    float status_w = 0;
    float unused_c = 0;
    float button = 0;
    float unused_d = 0;
    float gap = 0;
};

// The terminal's cells; the status column only while git status is loaded.
Metrics terminal_metrics();

struct Hit {
    Hit_Zone zone = Hit_Zone::None;
    int64_t line = -1;
};
// x and y relative to the pane's top-left corner; clicks 1 for a single press or motion.
Hit hit_test(const Metrics& m, float x, float y, float pane_width, int64_t clicks);

// What a click on the zone of the line does.
void activate_zone(int64_t line, Hit_Zone zone);

} // namespace filetree
