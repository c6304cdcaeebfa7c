#pragma once
// What the files of the script package share: the pane behind a C function, protected calls into
// a state, error reports, and the makers of the `editor` table's parts.
#include <lua.hpp>

#include <cstdint>
#include <span>
#include <string_view>

#include "core/api/ops.h"
#include "core/api/value.h"
#include "core/buffer/scratch.h"
#include "core/script/script.h"

namespace script {

// The state record a Lua state belongs to (kept in the state's extra space).
Script_State* state_of(lua_State* L);

// The pane of the C function being run (upvalue 1). Raises a Lua error when the pane has closed
// while the script was running: call it before anything with a destructor exists.
editor::Editor* pane(lua_State* L);

// Pushes a C closure with the pane as upvalue 1 and stores it in the table on top under `name`.
void set_function(lua_State* L, editor::Editor* e, const char* name, lua_CFunction f);

// Calls the function below its `nargs` arguments on the stack in protected mode, with no results.
// On failure the error value is left on the stack and false returned. A state whose pane closed
// during the call is closed and freed when its outermost call returns: `closed` says so, and then
// nothing of the state may be touched.
struct Call_Result {
    bool ok = true;
    bool closed = false;
};
Call_Result protected_call(Script_State* s, int nargs);

// The protected call of every call the editor makes into a state (chunks, the start-up file,
// commands, listeners, pickers' and API callbacks): the swap files are written first, since it may
// never return, and Ctrl+C interrupts it. `interrupted` (when given) tells that the failure was
// that interrupt.
Call_Result call_from_editor(Script_State* s, int nargs, bool* interrupted = nullptr);
// Pops the error value of a failed call_from_editor and says on the status line what failed:
// "Lua: interrupted", or "Lua error: " and the error's text.
void report_call_error(Script_State* s, bool interrupted);
// Raises the interrupt's error when Ctrl+C has asked for it, for a C function that waited.
void raise_if_interrupted(lua_State* L);
// The same from where no error may be raised: the state raises it at its next instruction.
void interrupt_at_next_instruction(lua_State* L);

// The error value on top as text (empty when it is neither a string nor a number; a number is
// written without Lua's conversion, which allocates); pops it. `out` gets at most `cap` bytes.
std::string_view pop_error(lua_State* L, char* out, size_t cap);

// Pops the error value on top and shows "Lua error: " and its text on the pane's status line.
void report_error(Script_State* s);

// Releases a registry reference that is not -2 and sets it to -2.
void release_ref(lua_State* L, int64_t& ref);

// A region of the thread's scratch arena for one C function: memory it takes there is released
// when the function ends it (or, should a push raise, when the protected call that ran the
// script returns). Plain data, so that a longjmp past it destroys nothing.
struct Temp_Region {
    buffer::Scratch_Region region;
};
Temp_Region temp_begin();
void temp_end(Temp_Region& r);

// Turns the standard library away from the process: io.stdout, io.stderr and io.write show
// their text as print does, io.stdin reads nothing (never the terminal), os.execute and io.popen
// run their command through the host's shell slots, and os.exit asks the editor to quit as `:q`
// does. Raises a Lua error when the streams cannot be made.
void confine_standard_library(lua_State* L, editor::Editor* e);
// Closes the streams once the state is closed.
void close_standard_streams(Script_State* s);

// The parts of the `editor` table, each pushed onto the stack as a new table.
void push_float_table(lua_State* L, editor::Editor* e);
void push_api_table(lua_State* L, editor::Editor* e);
// Fills the table on top with the top-level functions and the other sub-tables, float and api
// included, in table order.
void fill_editor_table(lua_State* L, editor::Editor* e);

// A Lua value as an editor API value, built in scratch memory; `error` is set (and the value nil)
// when the value cannot be one. The stack is left as it was.
struct Converted {
    api::Value value;
    const char* error = nullptr;
};
Converted _value_from_lua(lua_State* L, int index, int depth);
// Pushes the Lua form of an API value (rows and columns 1-based).
void _push_value(lua_State* L, const api::Value& value);
// Integer arguments the operation takes as rows or columns, from 1-based to 0-based.
void _shift_rows_and_columns(const api::Op& op, std::span<api::Field> fields);

// Runs a Lua picker's accept or cancel function once, releasing both.
void _script_float_dispatch(Script_State* s, bool accept);
// Cuts off every waiting editor.api callback of a closing state.
void _api_bind_close(Script_State* s);

} // namespace script
