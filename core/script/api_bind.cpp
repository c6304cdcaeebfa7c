// editor.api.<group>.<verb>: every editor API operation as a Lua function of the pane's state.
// Lua values become API values (rows and columns shifted from 1-based to 0-based), the operation
// runs as a Lua caller of the exec tier, and its outcome comes back as Lua values, to a callback
// as well when one is given: at once, or after the current key press for a queued operation.
#include <cstring>
#include <new>

#include "core/api/ops.h"
#include "core/api/value.h"
#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/script/script_internal.h"

namespace script {

namespace {

// Bounds the recursion of _value_from_lua, which a table that contains itself would otherwise keep
// going. The argument table is depth 0, and a value of whatever type at depth 33 is refused.
constexpr int max_depth = 32;

// Scratch memory for the conversion; nullptr when there is none.
template <class T> T* temp_array(size_t n) {
    // The division keeps n * sizeof(T) from wrapping. A count of 0 also answers nullptr, so
    // callers that read nullptr as a failure must ask for at least one.
    if (n == 0 || n > SIZE_MAX / sizeof(T)) return nullptr;
    try {
        auto* p = static_cast<T*>(buffer::thread_scratch().allocate(n * sizeof(T), alignof(T)));
        for (size_t i = 0; i < n; ++i) new (p + i) T();
        return p;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Copies because Lua may free a string once it is off the stack, while the value must last until
// the operation has run. An empty text needs no memory and gives an empty view.
std::string_view temp_text(const char* text, size_t n) {
    char* p = temp_array<char>(n);
    if (!p) return {};
    std::memcpy(p, text, n);
    return {p, n};
}

const char* const nested = "the arguments are nested too deeply";
const char* const bad_type = "the arguments may hold only booleans, numbers, strings and tables";
const char* const bad_key = "table keys must be strings";
const char* const no_memory = "not enough memory for the arguments";

} // namespace

// Expects n above 0. Reads only the indexes 1 to n, without metamethods: {1, 2, x = 3} becomes two
// items and x is left out.
static Converted list_from_lua(lua_State* L, int index, size_t n, int depth) {
    api::Value* items = temp_array<api::Value>(n);
    if (!items) return {{}, no_memory};
    for (size_t i = 0; i < n; ++i) {
        lua_rawgeti(L, index, static_cast<lua_Integer>(i + 1));
        Converted c = _value_from_lua(L, lua_gettop(L), depth + 1);
        // Popped before the error check, so the stack is level on both ways out.
        lua_pop(L, 1);
        if (c.error) return c;
        items[i] = c.value;
    }
    return {api::Value::of_list({items, n}), nullptr};
}

static Converted object_from_lua(lua_State* L, int index, int depth) {
    api::Field* fields = nullptr;
    size_t count = 0, room = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        // Must come before lua_tolstring below, which would turn a number key into a string in
        // place and so confuse lua_next.
        if (lua_type(L, -2) != LUA_TSTRING) {
            lua_pop(L, 2);
            return {{}, bad_key};
        }
        Converted c = _value_from_lua(L, lua_gettop(L), depth + 1);
        if (c.error) {
            lua_pop(L, 2);
            return c;
        }
        if (count == room) {
            // Room goes 8, 16, 32 and so on: the ninth field moves the first eight to a new array,
            // and the old one is left to the scratch memory.
            size_t bigger = room == 0 ? 8 : room * 2;
            api::Field* grown = temp_array<api::Field>(bigger);
            if (!grown) {
                lua_pop(L, 2);
                return {{}, no_memory};
            }
            for (size_t i = 0; i < count; ++i) grown[i] = fields[i];
            fields = grown;
            room = bigger;
        }
        size_t n = 0;
        const char* key = lua_tolstring(L, -2, &n);
        fields[count].key = temp_text(key, n);
        fields[count].value = c.value;
        ++count;
        // Takes off only the value; lua_next needs the key to find the next entry.
        lua_pop(L, 1);
    }
    return {api::Value::object({fields, count}), nullptr};
}

Converted _value_from_lua(lua_State* L, int index, int depth) {
    // A full Lua stack is answered like too much depth, as a returned error and not a Lua error.
    // The slots cover the key and value that the table readers push at each level.
    if (depth > max_depth || !lua_checkstack(L, 4)) return {{}, nested};
    // A relative index such as -1 would point elsewhere once the table readers push values.
    index = lua_absindex(L, index);
    switch (lua_type(L, index)) {
    case LUA_TNIL: return {};
    case LUA_TBOOLEAN: return {api::Value::boolean(lua_toboolean(L, index) != 0), nullptr};
    case LUA_TNUMBER:
        // Tells 3 from 3.0: the first becomes an Integer, the second a Float, which
        // _shift_rows_and_columns leaves alone.
        if (lua_isinteger(L, index)) return {api::Value::integer(lua_tointeger(L, index)), nullptr};
        return {api::Value::number(lua_tonumber(L, index)), nullptr};
    case LUA_TSTRING: {
        size_t n = 0;
        const char* t = lua_tolstring(L, index, &n);
        return {api::Value::string(temp_text(t, n)), nullptr};
    }
    case LUA_TTABLE: {
        size_t n = static_cast<size_t>(lua_rawlen(L, index));
        // The raw length decides: above 0 is a list, anything else an object. So {} is an object
        // without fields and passes as an argument table.
        if (n > 0) return list_from_lua(L, index, n, depth);
        return object_from_lua(L, index, depth);
    }
    default: return {{}, bad_type};
    }
}

// Lua counts rows and columns from 1, the API from 0.
void _shift_rows_and_columns(const api::Op& op, std::span<api::Field> fields) {
    for (api::Field& f : fields) {
        if (f.value.tag != api::Tag::Integer) continue;
        for (const api::Arg& a : op.args)
            if (a.name == f.key && (a.kind == api::Arg_Kind::Row || a.kind == api::Arg_Kind::Col)) {
                f.value.i -= 1;
                break;
            }
    }
}

// Leaves exactly one value on the stack on each path, which the table cases rely on when they
// store at fixed positions. luaL_checkstack raises a Lua error on failure, so call this only where
// one can be caught.
void _push_value(lua_State* L, const api::Value& v) {
    luaL_checkstack(L, 3, "the result is nested too deeply");
    switch (v.tag) {
    case api::Tag::Nil: lua_pushnil(L); return;
    case api::Tag::Bool: lua_pushboolean(L, v.b); return;
    case api::Tag::Integer: lua_pushinteger(L, v.i); return;
    case api::Tag::Float: lua_pushnumber(L, v.f); return;
    case api::Tag::String: lua_pushlstring(L, v.s.data(), v.s.size()); return;
    case api::Tag::Row:
    // The tag itself marks a row or column, so results need no look at the operation's arguments:
    // column 4 goes out as 5.
    case api::Tag::Col: lua_pushinteger(L, v.i + 1); return;
    case api::Tag::List:
        lua_createtable(L, static_cast<int>(v.list.size()), 0);
        for (size_t i = 0; i < v.list.size(); ++i) {
            _push_value(L, v.list[i]);
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
        return;
    case api::Tag::Object:
        lua_createtable(L, 0, static_cast<int>(v.fields.size()));
        for (const api::Field& f : v.fields) {
            // Cuts the key at its first zero byte; without one, find gives npos and substr keeps
            // it whole.
            std::string_view key = f.key.substr(0, f.key.find('\0'));
            lua_pushlstring(L, key.data(), key.size());
            _push_value(L, f.value);
            lua_rawset(L, -3);
        }
        return;
    }
    lua_pushnil(L);
}

namespace {

// The list in the state only lets _api_bind_close find the record; lua_api_done is what frees it.
Pending_Call* new_pending(Script_State* s, int ref) {
    try {
        void* mem =
            app_memory::pool_resource()->allocate(sizeof(Pending_Call), alignof(Pending_Call));
        auto* p = new (mem) Pending_Call{s, ref};
        s->pending.push_back(p);
        return p;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// No destructor runs, so Pending_Call may hold nothing that needs one.
void free_pending(Pending_Call* p) {
    app_memory::pool_resource()->deallocate(p, sizeof(Pending_Call), alignof(Pending_Call));
}

// Lives on the stack of lua_api_done and only points at the outcome, so it must not be kept after
// the call.
struct Delivery {
    int ref = LUA_NOREF;
    const api::Value* result = nullptr;
    const std::string_view* error = nullptr;
};

// Pushes the callback with the outcome and calls it, inside the protected call (the outcome is
// delivered from deep in the editor API, where no Lua error may jump).
int deliver(lua_State* L) {
    const auto* d = static_cast<const Delivery*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, d->ref);
    // The function is already on the stack and stays alive there, so the slot can go now and is
    // released even if the callback raises an error.
    luaL_unref(L, LUA_REGISTRYINDEX, d->ref);
    _push_value(L, d->result ? *d->result : api::Value());
    if (d->error && !d->error->empty())
        lua_pushlstring(L, d->error->data(), d->error->size());
    else
        lua_pushnil(L);
    lua_call(L, 2, 0);
    return 0;
}

void lua_api_done(void* user_data, const api::Value* result, const std::string_view* error) {
    auto* p = static_cast<Pending_Call*>(user_data);
    Script_State* s = p->state;
    // _api_bind_close has cut this record off: there is no state left to call, only memory to give
    // back.
    if (!s) {
        free_pending(p);
        return;
    }
    for (size_t i = 0; i < s->pending.size(); ++i)
        if (s->pending[i] == p) {
            // The last record fills the gap, so the list keeps no order.
            s->pending[i] = s->pending.back();
            s->pending.pop_back();
            break;
        }
    Delivery d{p->ref, result, error};
    // Freed before Lua runs, with the reference already copied into d, because the callback may
    // itself start operations that change the pending list.
    free_pending(p);
    lua_pushcfunction(s->L, deliver);
    lua_pushlightuserdata(s->L, &d);
    bool interrupted = false;
    Call_Result r = call_from_editor(s, 1, &interrupted);
    // When the call reports closed, s is not touched again.
    if (!r.ok && !r.closed) report_call_error(s, interrupted);
}

int fail(lua_State* L, std::string_view message) {
    lua_pushnil(L);
    lua_pushlstring(L, message.data(), message.size());
    return 2;
}

int lua_api_call(lua_State* L) {
    editor::Editor* e = pane(L);
    const auto* op = static_cast<const api::Op*>(lua_touserdata(L, lua_upvalueindex(2)));
    // The callback may stand first or after the arguments; 0 means there is none.
    int callback = lua_type(L, 1) == LUA_TFUNCTION ? 1 : lua_type(L, 2) == LUA_TFUNCTION ? 2 : 0;
    Temp_Region t = temp_begin();
    std::span<api::Field> fields;
    if (lua_type(L, 1) == LUA_TTABLE) {
        Converted c = _value_from_lua(L, 1, 0);
        const char* refused = c.error ? c.error
                              : c.value.tag != api::Tag::Object
                                  ? "the arguments must be a table of named values"
                                  : nullptr;
        // Refused before the callback is registered, so the caller learns of it only from the
        // returned nil and message.
        if (refused) {
            temp_end(t);
            return fail(L, refused);
        }
        // The fields are the scratch copy made by object_from_lua, so they may be changed in
        // place.
        fields = {const_cast<api::Field*>(c.value.fields.data()), c.value.fields.size()};
    }
    _shift_rows_and_columns(*op, fields);
    api::Caller caller;
    caller.origin = api::Origin::Lua;
    caller.editor = e;
    caller.tier = api::Tier::Exec;
    Script_State* s = state_of(L);
    if (callback) {
        // luaL_ref pops what it stores, so it is given a copy.
        lua_pushvalue(L, callback);
        int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        if (Pending_Call* p = new_pending(s, ref)) {
            caller.on_done = lua_api_done;
            caller.user_data = p;
        } else {
            // Without a record the operation still runs, but nobody is called back.
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
        }
    }
    // An immediate operation calls lua_api_done in here, so the pending record may already be
    // freed afterwards.
    api::Outcome out = api::invoke(&caller, op->name, fields);
    int results = 1;
    if (out.error.empty())
        _push_value(L, out.result);
    else
        results = fail(L, out.error);
    // Only after the results are pushed, since they may still point into scratch memory.
    temp_end(t);
    return results;
}

} // namespace

void push_api_table(lua_State* L, editor::Editor* e) {
    lua_createtable(L, 0, 4);
    // Taken by reference because each closure keeps the address of its op, which must outlive the
    // Lua state.
    for (const api::Op& op : api::ops) {
        char group[64] = {}, verb[64] = {};
        size_t dot = op.name.find('.');
        std::string_view g = op.name.substr(0, dot);
        std::string_view v =
            dot == std::string_view::npos ? std::string_view() : op.name.substr(dot + 1);
        // At most 63 bytes are copied, so the zeroed buffer keeps its terminator. "command.run"
        // gives the group "command" and the verb "run".
        std::memcpy(group, g.data(), std::min(g.size(), sizeof group - 1));
        std::memcpy(verb, v.data(), std::min(v.size(), sizeof verb - 1));
        if (lua_getfield(L, -1, group) != LUA_TTABLE) {
            lua_pop(L, 1);
            lua_createtable(L, 0, 2);
            // lua_setfield consumes the copy, and the new group table stays on top for its first
            // verb.
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, group);
        }
        lua_pushlightuserdata(L, e);
        lua_pushlightuserdata(L, const_cast<api::Op*>(&op));
        lua_pushcclosure(L, lua_api_call, 2);
        lua_setfield(L, -2, verb);
        lua_pop(L, 1);
    }
}

// Frees nothing: each record is still the user data of an operation yet to answer. Clearing its
// state makes lua_api_done free it without entering Lua, so this must run before the state goes
// away.
void _api_bind_close(Script_State* s) {
    for (Pending_Call* p : s->pending) p->state = nullptr;
    s->pending.clear();
}

} // namespace script
