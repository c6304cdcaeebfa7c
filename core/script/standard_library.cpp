#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/api/queue.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/elog/elog.h"
#include "core/script/script_internal.h"

// The parts of Lua's standard library that reach the process: the terminal the editor draws on
// through the standard streams, and the process itself through os.exit.
namespace script {

namespace {

constexpr size_t written_line_cap = 511;

// A finished line is shown and logged as print does; the line still being written is shown.
void show_written(Script_State* s, bool finished) {
    std::string_view text(s->written_line.data(), s->written_line.size());
    if (s->editor) editor::editor_set_status(s->editor, text);
    if (finished) elog::write(elog::Level::Info, "lua", text);
}

ssize_t write_to_status(void* cookie, const char* bytes, size_t length) {
    auto* s = static_cast<Script_State*>(cookie);
    std::string_view rest(bytes, length);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view piece = rest.substr(0, end);
        size_t room = written_line_cap - std::min(written_line_cap, s->written_line.size());
        s->written_line.append(piece.data(), std::min(room, piece.size()));
        if (end == std::string_view::npos) {
            show_written(s, false);
            break;
        }
        show_written(s, true);
        s->written_line.clear();
        rest.remove_prefix(end + 1);
    }
    return static_cast<ssize_t>(length);
}

ssize_t read_nothing(void*, char*, size_t) {
    return 0;
}

// Points the library's handle `name` (io.stdout ...) at `file`. The library never closes its
// standard handles, so the state's own files stay the state's to close.
void redirect_handle(lua_State* L, const char* name, FILE* file) {
    lua_getfield(L, -1, name);
    auto* stream = static_cast<luaL_Stream*>(luaL_checkudata(L, -1, LUA_FILEHANDLE));
    stream->f = file;
    lua_pop(L, 1);
}

// Quitting is the editor's own `:q`, run once the script has returned: it refuses while a buffer
// holds unsaved changes, and it restores the terminal on the way out.
int l_os_exit(lua_State* L) {
    editor::Editor* e = pane(L);
    api::Queue_Entry entry;
    entry.kind = api::Queue_Kind::Run_Command;
    entry.editor = e;
    entry.editor_id = e->id;
    entry.command = "q";
    api::_push(std::move(entry));
    return 0;
}

} // namespace

void confine_standard_library(lua_State* L, editor::Editor* e) {
    Script_State* s = state_of(L);
    cookie_io_functions_t out_procs{};
    out_procs.write = write_to_status;
    cookie_io_functions_t in_procs{};
    in_procs.read = read_nothing;
    s->output = fopencookie(s, "w", out_procs);
    s->input = fopencookie(s, "r", in_procs);
    if (!s->output || !s->input) luaL_error(L, "the script's standard streams could not be made");
    // Unbuffered: every write is shown at once, and nothing is left to flush at close.
    setvbuf(s->output, nullptr, _IONBF, 0);
    lua_getglobal(L, "io");
    redirect_handle(L, "stdout", s->output);
    redirect_handle(L, "stderr", s->output);
    redirect_handle(L, "stdin", s->input);
    lua_pop(L, 1);
    lua_getglobal(L, "os");
    set_function(L, e, "exit", l_os_exit);
    lua_pop(L, 1);
}

void close_standard_streams(Script_State* s) {
    if (s->output) std::fclose(s->output);
    if (s->input) std::fclose(s->input);
    s->output = nullptr;
    s->input = nullptr;
}

} // namespace script
