#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_memory/app_memory.h"

namespace editor {
struct Editor;
}
namespace syntax {
struct Span;
}

// The [debug] pane: one text buffer that the debugger rewrites from scratch (a toolbar row, then
// the Stack, Variables, Watches and Output sections) and one record per line of it, which the
// painters, the hit test and the row actions read. UI thread only.
namespace debug {

struct Client;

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

// Sections.
constexpr uint8_t section_stack = 1;
constexpr uint8_t section_variables = 2;
constexpr uint8_t section_watches = 3;
constexpr uint8_t section_output = 4;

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

enum class Hit_Zone : int32_t {
    None = 0,
    Expander = 1,
    Activate = 2,
    Value = 3,
    Select = 4,
    Btn_Continue = 5,
    Btn_Step_Over = 6,
    Btn_Step_In = 7,
    Btn_Step_Out = 8,
    Btn_Restart = 9,
    Btn_Stop = 10,
};

// The row under the cursor before a rebuild, found again after it.
struct Pane_Anchor {
    bool valid = false;
    Pane_Row_Kind kind = Pane_Row_Kind::Plain;
    uint8_t section = 0;
    int32_t index = -1;
    uint32_t row_id = 0;
    uint32_t name_hash = 0;
    int64_t line = 0;
    int64_t header_line = 0;
};

extern editor::Editor* pane_editor;
std::pmr::vector<Pane_Row>& pane_rows();
// Indexed by section id 1..4; kept across rebuilds, closing and sessions.
extern std::array<bool, 5> section_open;
extern Pane_Anchor pane_anchor;
extern int64_t pane_cursor_line;

// The decoration of line `line` of the [debug] pane; none for other editors and lines.
std::optional<Pane_Row_Deco> pane_row_deco(const editor::Editor* e, int64_t line);

// Creates the pane when needed (never moving the focus) and rebuilds it; none when no pane can
// be made.
editor::Editor* open_pane();
// Rebuilds the [debug] pane's text and rows when the pane exists.
void _refresh_pane();
// The pane, then the [value] view.
void refresh_panes();
bool pane_row_spans(const editor::Editor* e, int64_t line, int64_t line_len, syntax::Span* out,
                    int32_t capacity, int32_t* count);
Hit_Zone pane_hit_test(const editor::Editor* e, int64_t column, int64_t line, int32_t clicks);
bool pane_activate_row(const editor::Editor* e, int64_t line);
void pane_toggle_expand(const editor::Editor* e, int64_t line);
bool pane_select_frame(int64_t frame_index);
void action_toggle_panes();
void action_show_output();
// At session end: the [value] and [memory] panes go, the pane is rebuilt.
void close_aux_panes();

// The client can fetch the children of a value.
bool can_expand(const Client* c);

// Control bytes written as \t, \r and \n, others dropped.
std::pmr::string _oneline(std::string_view text, std::pmr::memory_resource* allocator);
// The one-line form, cut to limit - 1 bytes and "…" when longer than the limit (0: no limit).
std::pmr::string _truncate_value(std::string_view text, size_t limit,
                                 std::pmr::memory_resource* allocator);
uint8_t _value_class(std::string_view value, std::string_view type, bool failed, bool has_children);
// FNV-1a over the name, mixed with the depth.
uint32_t _name_hash(std::string_view name, int64_t depth);

} // namespace debug
