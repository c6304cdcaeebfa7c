#include "core/script/script.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "core/app_memory/app_memory.h"
#include "core/editor/bindings.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/status.h"
#include "core/editor/swap.h"
#include "core/elog/elog.h"
#include "core/float/float.h"
#include "core/interrupt/interrupt.h"
#include "core/script/script_internal.h"
#include "platform/fs.h"

namespace script {

Script_State::Script_State()
    : commands(app_memory::pool_resource()), pending(app_memory::pool_resource()),
      written_line(app_memory::pool_resource()) {}

std::atomic<bool>& interrupt_requested = interrupt::requested;
void (*interruptible_hook)(bool running) = nullptr;

namespace {

constexpr int interrupt_check_instructions = 4096;
constexpr std::string_view interrupted_text = "Lua: interrupted";

void check_interrupt(lua_State* L, lua_Debug*) {
    if (!interrupt_requested.load(std::memory_order_relaxed)) return;
    // Raised again at every instruction from now on, so that a pcall in the chunk cannot swallow
    // it: the first instruction outside the pcall raises it there.
    lua_sethook(L, check_interrupt, LUA_MASKCOUNT, 1);
    lua_pushliteral(L, "interrupted");
    lua_error(L);
}

// How deep calls from the editor into Lua are nested (a listener run by an edit a chunk made):
// only the outermost one starts and ends the interrupt.
int call_depth = 0;

} // namespace

void raise_if_interrupted(lua_State* L) {
    check_interrupt(L, nullptr);
}

void interrupt_at_next_instruction(lua_State* L) {
    lua_sethook(L, check_interrupt, LUA_MASKCOUNT, 1);
}

Call_Result call_from_editor(Script_State* s, int nargs, bool* interrupted) {
    // The call may never return: what was typed before it is on its way to the swap files. A call
    // inside another (a listener of the script's own edit) adds no key the user typed.
    if (call_depth++ == 0) {
        if (editor::swap_before_script_hook) editor::swap_before_script_hook();
        interrupt_requested.store(false);
    }
    if (interruptible_hook) interruptible_hook(true);
    Call_Result result = protected_call(s, nargs);
    if (interruptible_hook) interruptible_hook(false);
    // An inner call leaves the request set, so that the calls around it end too, at once.
    bool inner = --call_depth > 0;
    bool requested = inner ? interrupt_requested.load() : interrupt_requested.exchange(false);
    if (!result.closed)
        lua_sethook(s->L, check_interrupt, LUA_MASKCOUNT,
                    inner && requested ? 1 : interrupt_check_instructions);
    if (interrupted) *interrupted = requested && !result.ok;
    return result;
}

void report_call_error(Script_State* s, bool interrupted) {
    if (!interrupted) {
        report_error(s);
        return;
    }
    lua_pop(s->L, 1);
    if (s->editor) editor::editor_set_status(s->editor, interrupted_text);
}

namespace {

Script_State* new_state() {
    void* mem = nullptr;
    try {
        mem = app_memory::pool_resource()->allocate(sizeof(Script_State), alignof(Script_State));
        return new (mem) Script_State();
    } catch (const std::bad_alloc&) {
        if (mem)
            app_memory::pool_resource()->deallocate(mem, sizeof(Script_State),
                                                    alignof(Script_State));
        return nullptr;
    }
}

void free_state(Script_State* s) {
    s->~Script_State();
    app_memory::pool_resource()->deallocate(s, sizeof(Script_State), alignof(Script_State));
}

// Lua's own output would land in the middle of the terminal's screen: print goes to the pane's
// status line and to the log instead.
int lua_print(lua_State* L) {
    editor::Editor* e = pane(L);
    int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) {
        if (i > 1) luaL_addchar(&b, '\t');
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    size_t len = 0;
    const char* text = lua_tolstring(L, -1, &len);
    editor::editor_set_status(e, {text, len});
    elog::write(elog::Level::Info, "lua", {text, len});
    return 0;
}

// Builds the state's libraries and its `editor` table; run in protected mode, so that running out
// of memory on the way is an error rather than a panic.
int build_state(lua_State* L) {
    auto* e = static_cast<editor::Editor*>(lua_touserdata(L, 1));
    luaL_openlibs(L);
    confine_standard_library(L, e);
    lua_pushglobaltable(L);
    set_function(L, e, "print", lua_print);
    lua_pop(L, 1);
    lua_createtable(L, 0, 34);
    fill_editor_table(L, e);
    lua_setglobal(L, "editor");
    return 0;
}

// Builds the listener's context and calls it, inside the protected call: the listener (1) and the
// pane (2) are its arguments.
int call_listener(lua_State* L) {
    auto* e = static_cast<editor::Editor*>(lua_touserdata(L, 2));
    lua_settop(L, 1);
    lua_createtable(L, 0, 3);
    lua_pushinteger(L, e->cursor->line + 1);
    lua_setfield(L, -2, "row");
    lua_pushinteger(L, e->cursor->col + 1);
    lua_setfield(L, -2, "col");
    lua_pushinteger(L, buffer::cursor_offset(e->cursor, e->rope));
    lua_setfield(L, -2, "byte_offset");
    lua_call(L, 1, 0);
    return 0;
}

void finish_close(Script_State* s) {
    lua_close(s->L);
    close_standard_streams(s);
    free_state(s);
}

// A configuration file above this size is not run.
constexpr int64_t max_config_bytes = int64_t{16} << 20;

// Loads the file's text as Lua's own file loader would: a byte-order mark and a first line
// starting with "#" are skipped (its line break kept, so that line numbers stay), and errors name
// the file.
int load_chunk_of_file(lua_State* L, std::string_view text, const std::string& path) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (text.starts_with('#')) text.remove_prefix(std::min(text.find('\n'), text.size()));
    const std::string chunk_name = "@" + path;
    return luaL_loadbufferx(L, text.data(), text.size(), chunk_name.c_str(), nullptr);
}

void load_config(Script_State* s) {
    if (config_loading()) return;
    config_loading() = true;
    std::string path = config_path();
    if (path.empty() || !platform::fs::exists(path)) {
        config_loading() = false;
        return;
    }
    char text[512];
    std::string_view error;
    bool closed = false;
    // Read here rather than by Lua's own loader, which would wait on a FIFO or read a device.
    std::pmr::string source(app_memory::pool_resource());
    platform::fs::Read_Error read = platform::fs::read_named_file(path, max_config_bytes, source);
    std::string refused;
    if (read != platform::fs::Read_Error::None) {
        refused = "cannot read " + path + ": " + std::string(platform::fs::read_error_text(read));
        error = refused;
    } else if (load_chunk_of_file(s->L, source, path) != LUA_OK) {
        error = pop_error(s->L, text, sizeof text - 1);
    } else {
        editor::lua_startup_depth() += 1;
        // The user's own file: what it binds and registers is the user's, even in a pane that a
        // peer's tool call opened; unless it changed since a peer connected.
        Call_Result r;
        bool interrupted = false;
        {
            editor::Startup_Scope startup(path, source);
            r = call_from_editor(s, 0, &interrupted);
        }
        editor::lua_startup_depth() -= 1;
        closed = r.closed;
        if (!r.ok && !closed) error = pop_error(s->L, text, sizeof text - 1);
        if (interrupted && !closed) error = interrupted_text.substr(5);
    }
    config_loading() = false;
    if (closed || error.empty()) return;
    std::string message = "Lua: ";
    message += error;
    editor::editor_set_status(s->editor, message);
}

} // namespace

bool& config_loading() {
    thread_local bool loading = false;
    return loading;
}

std::string config_path() {
    std::string home = platform::fs::home_dir();
    if (home.empty()) return {};
    return home + "/.editor.lua";
}

Script_State* state_of(lua_State* L) {
    return *static_cast<Script_State**>(lua_getextraspace(L));
}

editor::Editor* pane(lua_State* L) {
    Script_State* s = state_of(L);
    if (!s || !s->editor) luaL_error(L, "the pane of this script has closed");
    app_memory::initialize(1024);
    return static_cast<editor::Editor*>(lua_touserdata(L, lua_upvalueindex(1)));
}

void set_function(lua_State* L, editor::Editor* e, const char* name, lua_CFunction f) {
    lua_pushlightuserdata(L, e);
    lua_pushcclosure(L, f, 1);
    lua_setfield(L, -2, name);
}

Temp_Region temp_begin() {
    return {buffer::scratch_begin()};
}

void temp_end(Temp_Region& r) {
    buffer::scratch_end(r.region);
}

Call_Result protected_call(Script_State* s, int nargs) {
    Temp_Region region = temp_begin();
    buffer::Scratch_Arena& arena = buffer::thread_scratch();
    int64_t open = arena.open_regions;
    s->running += 1;
    int rc = lua_pcall(s->L, nargs, 0, 0);
    s->running -= 1;
    // A region a raised error jumped past is released with this one.
    temp_end(region);
    arena.open_regions = open - 1;
    Call_Result r{rc == LUA_OK, false};
    if (s->running == 0 && s->close_when_idle) {
        finish_close(s);
        r.closed = true;
    }
    return r;
}

namespace {

std::string_view error_text(lua_State* L, char* out, size_t cap) {
    size_t n = 0;
    if (lua_type(L, -1) == LUA_TSTRING) {
        const char* t = lua_tolstring(L, -1, &n);
        if (n > cap) n = cap;
        if (n > 0) std::memcpy(out, t, n);
        return {out, n};
    }
    if (lua_type(L, -1) != LUA_TNUMBER) return {};
    // Written here rather than converted by Lua, which would allocate outside any protection.
    char number[64];
    int len = lua_isinteger(L, -1)
                  ? std::snprintf(number, sizeof number, LUA_INTEGER_FMT, lua_tointeger(L, -1))
                  : std::snprintf(number, sizeof number, LUA_NUMBER_FMT, lua_tonumber(L, -1));
    n = len > 0 ? std::min(static_cast<size_t>(len), cap) : 0;
    if (n > 0) std::memcpy(out, number, n);
    return {out, n};
}

} // namespace

std::string_view pop_error(lua_State* L, char* out, size_t cap) {
    std::string_view text = error_text(L, out, cap);
    lua_pop(L, 1);
    return text;
}

void report_error(Script_State* s) {
    constexpr std::string_view prefix = "Lua error: ";
    char message[512];
    std::memcpy(message, prefix.data(), prefix.size());
    std::string_view text =
        pop_error(s->L, message + prefix.size(), sizeof message - 1 - prefix.size());
    if (s->editor) editor::editor_set_status(s->editor, {message, prefix.size() + text.size()});
}

void release_ref(lua_State* L, int64_t& ref) {
    if (ref != LUA_NOREF) luaL_unref(L, LUA_REGISTRYINDEX, static_cast<int>(ref));
    ref = LUA_NOREF;
}

void InitEditor(editor::Editor* e) {
    if (!e || e->script) return;
    lua_State* L = luaL_newstate();
    if (!L) return;
    Script_State* s = new_state();
    if (!s) {
        lua_close(L);
        return;
    }
    s->L = L;
    s->editor = e;
    *static_cast<Script_State**>(lua_getextraspace(L)) = s;
    lua_sethook(L, check_interrupt, LUA_MASKCOUNT, interrupt_check_instructions);
    lua_pushcfunction(L, build_state);
    lua_pushlightuserdata(L, e);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        elog::write(elog::Level::Error, "core/script", "a pane's Lua state could not be built");
        finish_close(s);
        return;
    }
    e->script = s;
    e->script_command_hook = _invoke_lua_cmd;
    e->script_eval_hook = eval_chunk;
    e->script_text_changed_hook = _script_text_changed;
    load_config(s);
}

void (*editor_closed_hook)(editor::Editor* e) = nullptr;

void CloseEditor(editor::Editor* e) {
    if (e && editor_closed_hook) editor_closed_hook(e);
    if (!e || !e->script) return;
    Script_State* s = e->script;
    e->script_command_hook = nullptr;
    e->script_eval_hook = nullptr;
    e->script_text_changed_hook = nullptr;
    e->script = nullptr;
    e->float_accept_hook = nullptr;
    e->float_cancel_hook = nullptr;
    if (float_::state.open && float_::state.kind == float_::Kind::Custom &&
        float_::state.owner == e)
        float_::close();
    _api_bind_close(s);
    lua_State* L = s->L;
    release_ref(L, s->float_accept_ref);
    release_ref(L, s->float_cancel_ref);
    release_ref(L, s->text_changed_ref);
    for (auto& entry : s->commands) luaL_unref(L, LUA_REGISTRYINDEX, entry.second.ref);
    s->commands.clear();
    s->editor = nullptr;
    // Closed from inside one of its own calls (a command that replaced every pane): the state
    // goes when that call returns.
    if (s->running > 0) {
        s->close_when_idle = true;
        return;
    }
    finish_close(s);
}

bool _invoke_lua_cmd(editor::Editor* e, const char* name) {
    Script_State* s = e ? e->script : nullptr;
    if (!s || !name) return false;
    auto at = s->commands.find(std::string_view(name));
    if (at == s->commands.end()) return false;
    lua_rawgeti(s->L, LUA_REGISTRYINDEX, at->second.ref);
    if (lua_type(s->L, -1) != LUA_TFUNCTION) {
        lua_pop(s->L, 1);
        return false;
    }
    editor::Origin_Scope made_by(at->second.origin);
    ++editor::user_command_depth();
    bool interrupted = false;
    Call_Result r = call_from_editor(s, 0, &interrupted);
    --editor::user_command_depth();
    if (!r.ok && !r.closed) report_call_error(s, interrupted);
    return true;
}

char* eval_chunk(Script_State* s, std::string_view code) {
    if (!s || code.empty()) return nullptr;
    lua_State* L = s->L;
    bool failed = luaL_loadbufferx(L, code.data(), code.size(), "=(cmdline)", nullptr) != LUA_OK;
    bool interrupted = false;
    if (!failed) {
        Call_Result r = call_from_editor(s, 0, &interrupted);
        if (r.closed) return nullptr;
        failed = !r.ok;
    }
    if (!failed) return nullptr;
    size_t n = 0;
    const char* t = nullptr;
    char number[64];
    if (interrupted) {
        t = interrupted_text.data();
        n = interrupted_text.size();
    } else if (lua_type(L, -1) == LUA_TSTRING) {
        t = lua_tolstring(L, -1, &n);
    } else {
        std::string_view v = error_text(L, number, sizeof number);
        t = v.data();
        n = v.size();
    }
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy) {
        if (n > 0) std::memcpy(copy, t, n);
        copy[n] = '\0';
    }
    lua_pop(L, 1);
    return copy;
}

void _script_text_changed(editor::Editor* e) {
    if (!e || !e->cursor || !e->script) return;
    Script_State* s = e->script;
    if (s->text_changed_ref == LUA_NOREF) return;
    lua_State* L = s->L;
    lua_pushcfunction(L, call_listener);
    lua_rawgeti(L, LUA_REGISTRYINDEX, static_cast<lua_Integer>(s->text_changed_ref));
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, 2);
        return;
    }
    lua_pushlightuserdata(L, e);
    editor::Origin_Scope made_by(s->text_changed_origin);
    bool interrupted = false;
    Call_Result r = call_from_editor(s, 2, &interrupted);
    if (!r.ok && !r.closed) report_call_error(s, interrupted);
}

} // namespace script
