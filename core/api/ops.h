#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/api/value.h"

namespace editor {
struct Editor;
}

// The editor API: a table of named operations with access tiers and typed arguments, run for a
// described caller. UI thread only.
namespace api {

enum class Tier : int32_t { Read = 0, Edit = 1, Exec = 2 };
std::string_view tier_name(Tier t);

enum class Arg_Kind : int32_t {
    Bool = 0,
    Int = 1,
    Number = 2,
    String = 3,
    Row = 4,
    Col = 5,
    Pane = 6,
    Any = 7,
};

struct Arg {
    std::string_view name;
    Arg_Kind kind = Arg_Kind::Any;
    bool required = false;
    std::string_view description;
};

enum class Origin : int32_t { Mcp = 0, Lua = 1, Plugin = 2 };

// What an operation answers: a value, or a non-empty error text (then the value is nil). Texts
// live in the calling thread's temporary memory.
struct Outcome {
    Value result;
    std::string_view error;
};

using On_Done = void (*)(void* user_data, const Value* result, const std::string_view* error);

struct Caller {
    Origin origin = Origin::Mcp;
    editor::Editor* editor = nullptr;
    Tier tier = Tier::Read;
    bool file_panes_only = false;
    On_Done on_done = nullptr;
    void* user_data = nullptr;
    bool queued = false;
};

using Handler = Outcome (*)(Caller* caller, std::span<const Field> args);

struct Op {
    std::string_view name;
    std::string_view doc;
    Tier tier = Tier::Read;
    std::span<const Arg> args;
    std::string_view returns;
    Handler handler = nullptr;
};

extern const std::array<Op, 4> ops;

Outcome invoke(Caller* caller, std::string_view name, std::span<const Field> args);
// Arguments as JSON5 text; the reply envelope.
std::pmr::string invoke_json(Caller* caller, std::string_view name, std::string_view args_text);

struct Editor_Pick {
    editor::Editor* editor = nullptr;
    std::string_view error;
};
Editor_Pick _editor_by_id(Caller* caller, std::span<const Field> args);

// A path argument made absolute (against the project's root, else the working directory) and
// folded into the file's identity (platform::fs::file_identity); "file://" URIs become paths.
// Empty stays empty.
std::string resolve_path(std::string_view path);

struct String_Arg {
    std::string_view text;
    bool found = false;
};
String_Arg _string_arg(std::span<const Field> args, std::string_view key);

// The integer an integral value holds (integer, row, column, or a float with no fractional part
// inside the 64-bit range).
bool integral_value(const Value& v, int64_t& out);

Value op_schema(const Op& op);

// The focused editor: the focused floating pane's, else the visible editor of the active tab's
// focused leaf; nullptr when there is none.
editor::Editor* focused_editor();
bool shown_in_float(const editor::Editor* e);
// A file pane: not Results mode, not a proposal, a path that is not a bracketed label, not in a
// float.
bool is_file_pane(const editor::Editor* e);

// White space (ASCII and the Unicode space characters) removed at both ends.
std::string_view trim_white(std::string_view text);

Outcome _op_list(Caller* caller, std::span<const Field> args);
Outcome _op_describe(Caller* caller, std::span<const Field> args);
Outcome _op_status_get(Caller* caller, std::span<const Field> args);
Outcome _op_command_run(Caller* caller, std::span<const Field> args);

} // namespace api
