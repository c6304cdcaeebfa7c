#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "core/editor/commands.h"
#include "core/mcp/protocol.h"

namespace editor {
struct Editor;
}

// The MCP tool table and the tools that only read editor state.
namespace mcp {

struct Tool {
    std::string_view name;
    std::string_view description;
    std::string_view input_schema; // a JSON Schema object as text
    void (*handler)(Call& call, const boost::json::object& arguments) = nullptr;
};

extern const std::array<Tool, 18> tools;

struct Selection_Snapshot {
    std::string path;
    std::pmr::string text;
    int64_t start_line = 0, start_character = 0, end_line = 0, end_character = 0;
    bool is_empty = true;
};

// The pane whose selection getLatestSelection answers when the focus is elsewhere.
struct Latest_Selection {
    editor::Editor* editor = nullptr;
    int64_t editor_id = 0;
};
extern Latest_Selection latest_selection;

// What the last "selection_changed" described; a notice goes out only when this changes.
struct Selection_Key {
    editor::Editor* editor = nullptr;
    int64_t text_version = 0;
    editor::Mode mode = editor::Mode::Normal;
    int64_t anchor_line = 0, anchor_column = 0, cursor_line = 0, cursor_column = 0;
    friend bool operator==(const Selection_Key&, const Selection_Key&) = default;
};
extern Selection_Key last_selection;

editor::Editor* find_file_editor(std::string_view absolute_path);
struct File_Editor {
    editor::Editor* editor = nullptr;
    std::string path; // resolved
};
// The pane of a path argument; nullptr after a failure that it reported on the call.
File_Editor editor_for_file_path(Call& call, const boost::json::object& arguments,
                                 std::string_view key);
// Every open file pane once, in the pane tree's order.
int64_t file_editors(editor::Editor** out, int64_t room);
std::string_view base_name(std::string_view path);

// Carries out an action for an editor (the host's action handler); empty: saving and the actions
// a command leaves are not available.
extern void (*handle_action_hook)(editor::Editor* e, editor::Action action);

struct Opened {
    editor::Editor* editor = nullptr;
    std::string_view error; // in the message's temporary memory
};
// The file pane showing the absolute path, focused; else the file loaded into a new tab; else,
// with create_missing, a new empty buffer under that path in a new tab.
Opened open_editor(std::string_view path, bool create_missing);

// A negative max_bytes means unlimited.
Selection_Snapshot selection_snapshot(editor::Editor* e, int64_t max_bytes);
std::pmr::string selection_json(const Selection_Snapshot& s, bool for_notification);
// key: {"start":{"line","character"},"end":{...}} and "isEmpty" when given (0 false, 1 true,
// -1 absent).
void write_range(Json_Writer& w, std::string_view key, int64_t start_line, int64_t start_char,
                 int64_t end_line, int64_t end_char, int is_empty);

} // namespace mcp
