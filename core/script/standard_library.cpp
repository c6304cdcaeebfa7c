#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/api/queue.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/elog/elog.h"
#include "core/script/script_internal.h"

// The parts of Lua's standard library that reach the process: the terminal the editor draws on
// through the standard streams and the shell commands a script runs, and the process itself
// through os.exit.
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

// The exit of a shell child as os.execute and a closed io.popen file answer it.
int child_result(lua_State* L, int64_t pid) {
    int status = shell_wait_hook(pid);
    errno = 0; // the status is the result, not an error of the wait
    return luaL_execresult(L, status);
}

int cannot_start(lua_State* L, const char* command) {
    luaL_pushfail(L);
    lua_pushfstring(L, "%s: the shell could not be started", command);
    lua_pushinteger(L, 0);
    return 3;
}

// os.execute runs the command in a session of its own; what it prints is shown as print shows
// it, never written over the screen.
int l_os_execute(lua_State* L) {
    const char* command = luaL_optstring(L, 1, nullptr);
    if (!command) {
        lua_pushboolean(L, shell_start_hook != nullptr);
        return 1;
    }
    if (!shell_start_hook || !shell_wait_hook) return cannot_start(L, command);
    Shell_Child child = shell_start_hook(command, Shell_Use::Run);
    if (child.fd < 0) return cannot_start(L, command);
    Script_State* s = state_of(L);
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(child.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (s->output) std::fwrite(buffer, 1, size_t(n), s->output);
    }
    ::close(child.fd);
    return child_result(L, child.pid);
}

// An io.popen file: the library's stream followed by the child it reads from or writes to.
struct Child_Stream {
    luaL_Stream stream;
    int64_t pid;
};

int close_child_stream(lua_State* L) {
    auto* p = static_cast<Child_Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    std::fclose(p->stream.f);
    return child_result(L, p->pid);
}

int l_io_popen(lua_State* L) {
    const char* command = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    luaL_argcheck(L, (mode[0] == 'r' || mode[0] == 'w') && mode[1] == '\0', 2, "invalid mode");
    // The file exists (closed) before the child does, so that no raised error leaves a child.
    auto* p = static_cast<Child_Stream*>(lua_newuserdatauv(L, sizeof(Child_Stream), 0));
    p->stream.f = nullptr;
    p->stream.closef = nullptr;
    p->pid = -1;
    luaL_setmetatable(L, LUA_FILEHANDLE);
    if (!shell_start_hook || !shell_wait_hook) return cannot_start(L, command);
    Shell_Child child =
        shell_start_hook(command, mode[0] == 'r' ? Shell_Use::Read : Shell_Use::Write);
    if (child.fd < 0) return cannot_start(L, command);
    p->stream.f = ::fdopen(child.fd, mode);
    if (!p->stream.f) {
        ::close(child.fd);
        shell_wait_hook(child.pid);
        return cannot_start(L, command);
    }
    p->pid = child.pid;
    p->stream.closef = close_child_stream;
    return 1;
}

} // namespace

Shell_Child (*shell_start_hook)(std::string_view command, Shell_Use use) = nullptr;
int (*shell_wait_hook)(int64_t pid) = nullptr;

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
    lua_pushcfunction(L, l_io_popen);
    lua_setfield(L, -2, "popen");
    lua_pop(L, 1);
    lua_getglobal(L, "os");
    set_function(L, e, "exit", l_os_exit);
    lua_pushcfunction(L, l_os_execute);
    lua_setfield(L, -2, "execute");
    lua_pop(L, 1);
}

void close_standard_streams(Script_State* s) {
    if (s->output) std::fclose(s->output);
    if (s->input) std::fclose(s->input);
    s->output = nullptr;
    s->input = nullptr;
}

} // namespace script
