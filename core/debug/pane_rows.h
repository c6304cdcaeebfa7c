#pragma once
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <vector>

#include "core/app_memory/app_memory.h"

namespace editor {
struct Editor;
}

// The [debug] pane's editor and one record per line of its text, which the pane builder fills
// and the painters, the hit test and the row actions read. UI thread only.
namespace debug {

enum class Pane_Row_Kind : uint8_t {
    Plain = 0,
    Watch = 1,
    Local = 2,
    Frame = 3,
    Watch_Child = 4,
    Header = 5,
    Dim = 6,
    Toolbar = 7,
    Output = 8,
};

// Expander states.
constexpr uint8_t expander_none = 0;
constexpr uint8_t expander_leaf = 1;
constexpr uint8_t expander_collapsed = 2;
constexpr uint8_t expander_expanded = 3;

// Row flags.
constexpr uint8_t row_selected_frame = 1;
constexpr uint8_t row_frame_without_source = 2;
constexpr uint8_t row_watch_failed = 4;
constexpr uint8_t row_fetching = 8;

// Spans are byte ranges of the line; a length of 0 means absent.
struct Pane_Row {
    Pane_Row_Kind kind = Pane_Row_Kind::Plain;
    uint8_t section = 0; // 1 Stack, 2 Variables, 3 Watches, 4 Output; 0 the toolbar
    uint8_t expander = expander_none;
    uint8_t value_class = 0;
    uint8_t flags = 0;
    uint8_t depth = 0;
    int16_t expander_col = -1; // the 2-column chevron slot
    uint16_t guide_col = 0;    // the first indent guide
    int32_t index = -1;
    int32_t child = -1;
    uint32_t row_id = 0;
    uint32_t name_hash = 0;
    int32_t name_start = 0, name_len = 0;
    int32_t value_start = 0, value_len = 0;
    int32_t type_start = 0, type_len = 0;
    int32_t extra_start = 0, extra_len = 0;
};

// What the painters draw beside a row's text.
struct Pane_Row_Deco {
    Pane_Row_Kind kind = Pane_Row_Kind::Plain;
    uint8_t expander = expander_none;
    uint8_t flags = 0; // bit 0 the active row, bit 2 the marker
    uint8_t guide_count = 0;
    int16_t expander_col = -1;
    uint16_t guide_col = 0;
};

extern editor::Editor* pane_editor;
std::pmr::vector<Pane_Row>& pane_rows();

// The decoration of line `line` of the [debug] pane; none for other editors and lines.
std::optional<Pane_Row_Deco> pane_row_deco(const editor::Editor* e, int64_t line);

// Rebuilds the [debug] pane's text and rows when the pane exists.
void _refresh_pane();

} // namespace debug
