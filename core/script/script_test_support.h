#pragma once
// Panes with Lua states for the script tests, and a way to run a chunk and read what it returns.
#include <lua.hpp>

#include <string>
#include <string_view>

#include "core/api/pane_fixture.h"
#include "core/buffer/scratch.h"
#include "core/editor/editor.h"
#include "core/script/script.h"
#include "tests/support/temp_dir.h"

namespace script_test {

// One value as a test reads it: strings quoted, tables with their keys in sorted order.
inline std::string show(lua_State* L, int index, int depth = 0) {
    index = lua_absindex(L, index);
    switch (lua_type(L, index)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNUMBER:
        if (lua_isinteger(L, index)) return std::to_string(lua_tointeger(L, index));
        return std::to_string(lua_tonumber(L, index));
    case LUA_TSTRING: {
        size_t n = 0;
        const char* t = lua_tolstring(L, index, &n);
        return "\"" + std::string(t, n) + "\"";
    }
    case LUA_TTABLE: {
        if (depth > 4) return "{...}";
        // Sorted by key text, so that the order of a walk does not matter.
        std::vector<std::pair<std::string, std::string>> members;
        lua_pushnil(L);
        while (lua_next(L, index) != 0) {
            std::string key = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2)
                                                             : "[" + show(L, -2, depth + 1) + "]";
            members.emplace_back(key, show(L, -1, depth + 1));
            lua_pop(L, 1);
        }
        std::sort(members.begin(), members.end());
        std::string out = "{";
        for (size_t i = 0; i < members.size(); ++i)
            out += (i ? ", " : "") + members[i].first + "=" + members[i].second;
        return out + "}";
    }
    default: return lua_typename(L, lua_type(L, index));
    }
}

// Runs a chunk in the pane's state and shows what it returned (values joined by ", "), or
// "error: " and the message.
inline std::string run(editor::Editor* e, std::string_view code) {
    if (!e->script) return "no state";
    lua_State* L = e->script->L;
    int base = lua_gettop(L);
    std::string out;
    buffer::Scratch_Scope scope;
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != LUA_OK ||
        lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
        out = "error: " + std::string(lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
    } else {
        for (int i = base + 1; i <= lua_gettop(L); ++i)
            out += (i > base + 1 ? ", " : "") + show(L, i);
    }
    lua_settop(L, base);
    return out;
}

// Panes of a tree of their own, each with a Lua state, and a home folder without ~/.editor.lua
// unless the test writes one.
struct Script_Panes {
    testsupport::Scoped_Home home;
    mcp_fixture::Panes panes;

    editor::Editor* make(std::string_view text, std::string_view path = "") {
        editor::Editor* e = panes.make(text, path);
        script::InitEditor(e);
        return e;
    }
    void write_config(const std::string& text) {
        testsupport::write_text(home.dir / ".editor.lua", text);
    }
    ~Script_Panes() {
        for (editor::Editor* e : panes.editors) script::CloseEditor(e);
    }
};

} // namespace script_test
