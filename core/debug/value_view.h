#pragma once
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

#include "core/app_memory/app_memory.h"

#include "core/editor/commands.h"

namespace editor {
struct Editor;
}

// The [value] pane (one variable or watch shown in full and found again after every refresh)
// and the value tip (a structured value as an expandable tree in a float at the cursor).
// UI thread only.
namespace debug {

// The [value] pane's editor, or none.
extern editor::Editor* value_editor;
// 0 nothing, 1 a watch, 2 a local, 4 a watch child.
extern int32_t value_track_kind;
extern uint32_t value_track_id;
extern uint32_t value_track_watch;
std::pmr::string& value_track_name();
// The names from the variable up through its ancestors.
std::pmr::vector<std::pmr::string>& value_track_path();

bool open_value_view(const editor::Editor* e, int64_t line);
void _value_track_set(int32_t kind, uint32_t id, std::string_view name, uint32_t watch_id,
                      std::span<const std::string_view> path);
void _value_track_clear();
// Replaces a debugger view's text under its name, in Results mode with its picker kind; the
// cursor goes to the top or stays where it was.
void _set_view_text(editor::Editor* e, std::string_view text, std::string_view name,
                    editor::PickerKind picker, bool reset_cursor);
void _render_value(std::string_view name, std::string_view value, std::string_view type, bool found,
                   bool reset_cursor);
// Finds the tracked variable again and renders it (part of refresh_panes).
void _value_refresh();

// The value tip's owner editor and title; the rows are tip_rows().
extern editor::Editor* tip_editor;
std::pmr::string& tip_title();
void tip_reset(std::string_view title, std::string_view text, std::string_view type,
               int64_t var_ref);
void tip_refresh_float();
bool tip_toggle_expand(int64_t direction);
void tip_close();

} // namespace debug
