// A key bound to a Lua function that inserts one character, against the same character typed in
// Insert mode and against a native command doing the same insert on the same key: the cost per
// key of each through the key handler (with its edit batch); the difference from the native
// command is what the Lua call adds. Then editor.api round trips from Lua: a call of
// status.get through the bridge (arguments converted, the operation run, its result pushed).
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdlib>

#include "core/api/pane_fixture.h"
#include "core/app_memory/app_memory.h"
#include "core/buffer/scratch.h"
#include "core/editor/bindings.h"
#include "core/editor/editor.h"
#include "core/editor/handle_key.h"
#include "core/editor/undo.h"
#include "core/script/script.h"

namespace {

struct Pane {
    mcp_fixture::Panes panes;
    editor::Editor* e = nullptr;
    Pane() {
        app_memory::initialize(256);
        e = panes.make("some text on a line\n", "");
        panes.tab(e);
        script::InitEditor(e);
    }
    ~Pane() { script::CloseEditor(e); }
    void key(editor::Key k, char32_t rune) {
        buffer::Rope_Tag before = editor::editor_begin_edit(e);
        editor::handle_key(e, k, rune);
        editor::editor_end_edit(e, before);
        e->arena.rewind(0);
    }
    // Presses the key once, checking that it inserts one byte, then once per iteration.
    void time_key(benchmark::State& state, char32_t rune) {
        int64_t len = buffer::rope_len(e->rope);
        key(editor::Key::Char, rune);
        if (buffer::rope_len(e->rope) != len + 1) state.SkipWithError("the key inserted nothing");
        int64_t n = 0;
        for (auto _ : state) {
            key(editor::Key::Char, rune);
            reset_every(state, ++n);
        }
        state.SetItemsProcessed(state.iterations());
    }
    // Keeps the line short so that every key costs the same.
    void reset_every(benchmark::State& state, int64_t n) {
        if (n % 512 != 0) return;
        state.PauseTiming();
        editor::Mode mode = e->mode;
        editor::editor_set_content(e, "some text on a line\n", "");
        e->mode = mode;
        state.ResumeTiming();
    }
};

void BM_InsertTyped(benchmark::State& state) {
    Pane p;
    p.key(editor::Key::Char, U'i');
    p.time_key(state, U'a');
}
BENCHMARK(BM_InsertTyped);

void BM_InsertFromLuaKey(benchmark::State& state) {
    Pane p;
    char* error = script::eval_chunk(p.e->script,
                                     "editor.register_command('ins', function()"
                                     " editor.buffer.insert(editor.cursor.byte_offset(), 'a') end)"
                                     " editor.map_cmd('n', 'Q', 'ins')");
    if (error) state.SkipWithError(error);
    std::free(error);
    p.time_key(state, U'Q');
}
BENCHMARK(BM_InsertFromLuaKey);

// The same insert by a native command bound to the same key: what is left is the Lua call.
void BM_InsertFromNativeKey(benchmark::State& state) {
    Pane p;
    editor::RegisterCommand(
        p.e, "ins",
        [](editor::Editor* e, void*) {
            buffer::Rope_Tag before = editor::editor_begin_edit(e);
            e->rope = buffer::rope_insert(e->rope, buffer::cursor_offset(e->cursor, e->rope), "a",
                                          editor::rope_alloc(e));
            e->modified = true;
            editor::editor_end_edit(e, before);
        },
        nullptr);
    editor::_upsert_user_cmd_chord(p.e, "n", "Q", "ins");
    p.time_key(state, U'Q');
}
BENCHMARK(BM_InsertFromNativeKey);

void BM_ApiRoundTrip(benchmark::State& state) {
    Pane p;
    lua_State* L = p.e->script->L;
    luaL_dostring(L, "return function() return editor.api.status.get({}) end");
    int f = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        buffer::Scratch_Scope scope;
        lua_rawgeti(L, LUA_REGISTRYINDEX, f);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK || !lua_istable(L, -1)) state.SkipWithError("failed");
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiRoundTrip);

} // namespace

BENCHMARK_MAIN();
