// editor.float: a script's picker in the one floating list, and the dispatch of its accept and
// cancel functions from the key handler.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/editor/editor.h"
#include "core/float/float.h"
#include "core/script/script_internal.h"

namespace script {

namespace {

using editor::Editor;

// An item as read from its Lua table, its texts copied into scratch memory: plain data, so that
// reading the next field may raise without anything to destroy.
struct Raw_Item {
    // Each view points into the scratch region l_open has begun, or is empty, so it must not be
    // read after temp_end. A missing field and an empty string look the same here.
    std::string_view label, detail, documentation, payload, match_text, sort_text;
    bool preselect = false;
    bool deprecated = false;
    uint8_t kind = 0;
};

// These defaults stand when editor.float.open gets no options table. read_options repeats 10 and 0
// as its fallbacks for the two sizes, so a change to one place needs the other.
struct Raw_Options {
    int32_t max_rows = 10;
    int32_t max_cols = 0;
    float_::Anchor anchor = float_::Anchor::CursorCell;
    float_::FilterKind filter = float_::FilterKind::Substring;
    std::string_view filter_text;
    // Registry references, held by nobody else until open_float hands them to the Script_State.
    int accept_ref = LUA_NOREF;
    int cancel_ref = LUA_NOREF;
};

// Turns a failed allocation into nullptr, so that no C++ exception travels through Lua's C frames.
void* temp_alloc(size_t bytes, size_t align) {
    try {
        return buffer::thread_scratch().allocate(bytes, align);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The copy outlives the Lua string, which may be collected once its stack slot is popped. A failed
// allocation gives the same empty view as an empty text.
std::string_view temp_copy(const char* text, size_t n) {
    if (n == 0) return {};
    char* p = static_cast<char*>(temp_alloc(n, 1));
    if (!p) return {};
    std::memcpy(p, text, n);
    return {p, n};
}

// The string value of field `name` of the table on top (numbers are not converted), else empty.
std::string_view text_field(lua_State* L, const char* name) {
    lua_getfield(L, -1, name);
    std::string_view out;
    // The type is tested first because lua_tolstring would accept a number and convert it in
    // place.
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t n = 0;
        const char* t = lua_tolstring(L, -1, &n);
        out = temp_copy(t, n);
    }
    lua_pop(L, 1);
    return out;
}

// Follows Lua's own truth: nil and false give false, while 0, 1 and the empty string give true.
bool truth_field(lua_State* L, const char* name) {
    lua_getfield(L, -1, name);
    bool out = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return out;
}

// The integer value of a number field (0 for a number without one), else `fallback`.
lua_Integer number_field(lua_State* L, const char* name, lua_Integer fallback) {
    lua_getfield(L, -1, name);
    lua_Integer out = fallback;
    if (lua_type(L, -1) == LUA_TNUMBER) {
        int ok = 0;
        // A float with an exact integer value converts, so 3.0 gives 3, but 2.5 clears ok and ends
        // as 0, not as the fallback.
        out = lua_tointegerx(L, -1, &ok);
        if (!ok) out = 0;
    }
    lua_pop(L, 1);
    return out;
}

bool string_field_is(lua_State* L, const char* name, const char* want) {
    lua_getfield(L, -1, name);
    bool out = lua_type(L, -1) == LUA_TSTRING && std::strcmp(lua_tostring(L, -1), want) == 0;
    lua_pop(L, 1);
    return out;
}

// Both paths leave the stack as it was: luaL_ref pops the function it stores. The caller owns the
// reference and has to release it.
int function_ref(lua_State* L, const char* name) {
    lua_getfield(L, -1, name);
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return LUA_NOREF;
    }
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// Keeps the low 32 bits instead of clamping: 4294967297 (2^32 + 1) becomes 1. The unsigned steps
// make the wrap explicit.
int32_t cut32(lua_Integer v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// Expects the item's table on top of the stack, and each helper restores that height for the next.
// Fields are fetched with metamethods active, so any of these reads may run script code and raise.
void read_item(lua_State* L, Raw_Item& item) {
    item.label = text_field(L, "label");
    item.detail = text_field(L, "detail");
    item.documentation = text_field(L, "documentation");
    item.payload = text_field(L, "payload");
    item.match_text = text_field(L, "match_text");
    item.sort_text = text_field(L, "sort_text");
    item.preselect = truth_field(L, "preselect");
    item.deprecated = truth_field(L, "deprecated");
    // Only the low byte is kept: a kind of 300 is stored as 44.
    item.kind = static_cast<uint8_t>(number_field(L, "kind", 0) & 0xFF);
}

void read_options(lua_State* L, Raw_Options& o) {
    o.max_rows = cut32(number_field(L, "max_rows", 10));
    o.max_cols = cut32(number_field(L, "max_cols", 0));
    // An anchor that is neither of the two names, or not a string, leaves CursorCell in place. The
    // filter below falls back on Substring in the same way.
    if (string_field_is(L, "anchor", "cmdline"))
        o.anchor = float_::Anchor::CommandLine;
    else if (string_field_is(L, "anchor", "pane"))
        o.anchor = float_::Anchor::PaneCell;
    if (string_field_is(L, "filter", "fuzzy")) o.filter = float_::FilterKind::Fuzzy;
    o.filter_text = text_field(L, "filter_text");
    // The references are taken after the plain fields, so an error raised while reading those
    // leaves no entry in the registry.
    o.accept_ref = function_ref(L, "on_accept");
    o.cancel_ref = function_ref(L, "on_cancel");
}

// The editor holds plain function pointers, so the state is found again through e->script, which
// CloseEditor sets to null.
void trampoline_accept(Editor* e) {
    if (e && e->script) _script_float_dispatch(e->script, true);
}

void trampoline_cancel(Editor* e) {
    if (e && e->script) _script_float_dispatch(e->script, false);
}

std::pmr::string text(std::string_view v) {
    return std::pmr::string(v);
}

// The C++ side of editor.float.open, after every Lua value has been read.
void open_float(Script_State* s, Editor* e, const Raw_Item* raw, size_t n, const Raw_Options& o) {
    // A picker that is replaced loses its functions without either being run.
    release_ref(s->L, s->float_accept_ref);
    release_ref(s->L, s->float_cancel_ref);
    s->float_accept_ref = o.accept_ref;
    s->float_cancel_ref = o.cancel_ref;
    // Kept for _script_float_dispatch, which runs the chosen function under the origin that opened
    // the picker.
    s->float_origin = editor::maker_origin();
    e->float_accept_hook = trampoline_accept;
    e->float_cancel_hook = trampoline_cancel;
    // From here on there are objects with destructors, so nothing below may raise a Lua error: its
    // jump could skip them.
    std::vector<float_::Item> items(n);
    for (size_t i = 0; i < n; ++i) {
        float_::Item& it = items[i];
        it.label = text(raw[i].label);
        it.detail = text(raw[i].detail);
        it.documentation = text(raw[i].documentation);
        it.payload = text(raw[i].payload);
        it.match_text = text(raw[i].match_text);
        it.sort_text = text(raw[i].sort_text);
        it.preselect = raw[i].preselect;
        it.deprecated = raw[i].deprecated;
        it.kind = raw[i].kind;
    }
    int32_t row = e->cursor ? static_cast<int32_t>(e->cursor->line) : 0;
    int32_t col = e->cursor ? static_cast<int32_t>(e->cursor->col) : 0;
    int64_t offset = e->cursor ? buffer::cursor_offset(e->cursor, e->rope) : 0;
    bool opened = float_::open(float_::Kind::Custom, e, row, col, offset, items, o.max_rows,
                               o.max_cols, o.anchor, o.filter);
    // The filter needs the new list in place, so it is applied only after a successful open.
    if (opened && !o.filter_text.empty()) float_::set_filter(o.filter_text);
}

// Works in two stages: first everything that can raise is read into scratch memory, then
// open_float replaces the old picker. A script error in the first stage therefore leaves the old
// picker as it was.
int l_open(lua_State* L) {
    Editor* e = pane(L);
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_Integer len = luaL_len(L, 1);
    // luaL_len honours a __len metamethod, so a negative length is possible; it counts as an empty
    // list.
    size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    // An error raised before temp_end jumps past it; protected_call then releases this region
    // together with its own.
    Temp_Region t = temp_begin();
    Raw_Item* raw = nullptr;
    if (n > 0) {
        // Guards the multiplication, which would otherwise wrap and yield a block too small for n
        // items.
        if (n <= SIZE_MAX / sizeof(Raw_Item))
            raw = static_cast<Raw_Item*>(temp_alloc(n * sizeof(Raw_Item), alignof(Raw_Item)));
        if (!raw) return luaL_error(L, "not enough memory for %I items", len);
    }
    for (size_t i = 0; i < n; ++i) {
        // The scratch memory is raw, so each item is constructed in place. Raw_Item holds plain
        // data and needs no destructor call.
        new (raw + i) Raw_Item();
        lua_rawgeti(L, 1, static_cast<lua_Integer>(i + 1));
        // An entry that is not a table stays a default item with empty texts, so the items after
        // it keep their positions.
        if (lua_type(L, -1) == LUA_TTABLE) read_item(L, raw[i]);
        lua_pop(L, 1);
    }
    Raw_Options options;
    if (lua_type(L, 2) == LUA_TTABLE) {
        // The field helpers read from the top of the stack, so the options table is pushed there
        // again.
        lua_pushvalue(L, 2);
        read_options(L, options);
        lua_pop(L, 1);
    }
    open_float(state_of(L), e, raw, n, options);
    temp_end(t);
    return 0;
}

// Does nothing unless the open float is a script's picker owned by this pane; a script cannot
// close another pane's list.
int l_close(lua_State* L) {
    Editor* e = pane(L);
    const float_::State& f = float_::state;
    if (!f.open || f.kind != float_::Kind::Custom || f.owner != e) return 0;
    Script_State* s = state_of(L);
    // References and hooks go before the float closes, so no cancel function is left to run.
    release_ref(L, s->float_accept_ref);
    release_ref(L, s->float_cancel_ref);
    e->float_accept_hook = nullptr;
    e->float_cancel_hook = nullptr;
    float_::close();
    return 0;
}

// The visible item at a row of the open float, or nullptr.
const float_::Item* visible_item(int64_t row) {
    const float_::State& f = float_::state;
    if (row < 0 || row >= static_cast<int64_t>(f.visible.size())) return nullptr;
    int64_t index = f.visible[static_cast<size_t>(row)];
    if (index < 0 || index >= static_cast<int64_t>(f.items.size())) return nullptr;
    return &f.items[static_cast<size_t>(index)];
}

void push_text(lua_State* L, std::string_view text) {
    lua_pushlstring(L, text.data(), text.size());
}

// Returns three values in every case, with nil for each when nothing is selected.
int l_selected(lua_State* L) {
    pane(L);
    const float_::State& f = float_::state;
    if (!f.open || f.selected < 0) {
        lua_pushnil(L);
        lua_pushnil(L);
        lua_pushnil(L);
        return 3;
    }
    // Lua sees rows from 1, counted among the visible items and not the full list.
    lua_pushinteger(L, f.selected + 1);
    const float_::Item* item = visible_item(f.selected);
    push_text(L, item ? std::string_view(item->label) : std::string_view());
    push_text(L, item ? std::string_view(item->payload) : std::string_view());
    return 3;
}

int64_t visible_count() {
    return float_::state.open ? static_cast<int64_t>(float_::state.visible.size()) : 0;
}

int l_count(lua_State* L) {
    pane(L);
    lua_pushinteger(L, visible_count());
    return 1;
}

int l_item(lua_State* L) {
    pane(L);
    int64_t index = cut32(luaL_checkinteger(L, 1));
    // With the float closed the count is 0, so every index gives nil.
    const float_::Item* item =
        index >= 1 && index <= visible_count() ? visible_item(index - 1) : nullptr;
    if (!item) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 3);
    push_text(L, item->label);
    lua_setfield(L, -2, "label");
    push_text(L, item->payload);
    lua_setfield(L, -2, "payload");
    push_text(L, item->detail);
    lua_setfield(L, -2, "detail");
    return 1;
}

// Takes a row counted from 1 and clamps it: with 5 visible items, 0 and 1 give row 0, and 7 gives
// row 4.
void select_row(lua_Integer i) {
    const float_::State& f = float_::state;
    if (!f.open) return;
    int64_t count = static_cast<int64_t>(f.visible.size());
    if (count == 0) {
        // The value l_selected reports as three nils.
        float_::state.selected = -1;
        return;
    }
    // Comparing before subtracting keeps the smallest integer from overflowing.
    int64_t row = i >= 2 ? static_cast<int64_t>(i) - 1 : 0;
    row = std::min(row, count - 1);
    float_::select(static_cast<int32_t>(row));
}

int l_select(lua_State* L) {
    pane(L);
    select_row(luaL_checkinteger(L, 1));
    return 0;
}

int l_set_filter(lua_State* L) {
    pane(L);
    size_t n = 0;
    const char* t = luaL_checklstring(L, 1, &n);
    float_::set_filter({t, n});
    return 0;
}

int l_get_filter(lua_State* L) {
    pane(L);
    const float_::State& f = float_::state;
    // filter_len says how much of the filter storage is in use.
    lua_pushlstring(L, f.filter.data(), static_cast<size_t>(f.filter_len));
    return 1;
}

} // namespace

// Leaves the table on the stack for the caller. Each function carries the pane as its upvalue,
// which pane() reads back.
void push_float_table(lua_State* L, Editor* e) {
    lua_createtable(L, 0, 8);
    set_function(L, e, "open", l_open);
    set_function(L, e, "close", l_close);
    set_function(L, e, "selected", l_selected);
    set_function(L, e, "count", l_count);
    set_function(L, e, "item", l_item);
    set_function(L, e, "select", l_select);
    set_function(L, e, "set_filter", l_set_filter);
    set_function(L, e, "get_filter", l_get_filter);
}

// Runs at most one of the two functions, and drops both references whichever way the picker ended.
void _script_float_dispatch(Script_State* s, bool accept) {
    lua_State* L = s->L;
    int64_t ref = accept ? s->float_accept_ref : s->float_cancel_ref;
    if (ref == LUA_NOREF) {
        release_ref(L, s->float_accept_ref);
        release_ref(L, s->float_cancel_ref);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, static_cast<lua_Integer>(ref));
    // The function is already on the stack, which keeps it alive. Releasing before the call
    // matters: a function that opens another picker stores new references, and a release
    // afterwards would drop those.
    release_ref(L, s->float_accept_ref);
    release_ref(L, s->float_cancel_ref);
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return;
    }
    editor::Origin_Scope made_by(s->float_origin);
    bool interrupted = false;
    Call_Result r = call_from_editor(s, 0, &interrupted);
    // After a closed result the state has been freed, so s must not be touched. Otherwise the
    // error value is still on the stack and report_call_error pops it.
    if (!r.ok && !r.closed) report_call_error(s, interrupted);
}

} // namespace script
