#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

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

int cannot_start(lua_State* L, const char* command) {
    luaL_pushfail(L);
    lua_pushfstring(L, "%s: the shell could not be started", command);
    lua_pushinteger(L, 0);
    return 3;
}

// Waits until `fd` is ready for `events` (or in error); false when Ctrl+C asked for the interrupt
// first. The wait is sliced, so that a request made just before poll is seen within one slice.
bool wait_ready(int fd, short events) {
    constexpr int slice_ms = 50;
    for (;;) {
        if (interrupt_requested.load(std::memory_order_relaxed)) return false;
        pollfd p{fd, events, 0};
        int ready = ::poll(&p, 1, slice_ms);
        if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    }
}

// The exit of a waited-for shell child as os.execute and a closed io.popen file answer it; an
// interrupt (the child ended by the wait) raises instead.
int child_result(lua_State* L, int status) {
    raise_if_interrupted(L);
    errno = 0; // the status is the result, not an error of the wait
    return luaL_execresult(L, status);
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
    while (wait_ready(child.fd, POLLIN)) {
        ssize_t n = ::read(child.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (s->output) std::fwrite(buffer, 1, size_t(n), s->output);
    }
    ::close(child.fd);
    return child_result(L, shell_wait_hook(child.pid));
}

// An io.popen file: the library's stream over the pipe to the child it reads from or writes to.
// The stream's reads and writes wait as os.execute does: Ctrl+C ends the child and the wait.
struct Child_Stream {
    luaL_Stream stream;
    lua_State* L; // the state's main thread
    int fd;
    int64_t pid;     // -1 once waited for
    int wait_status; // once waited for
    bool collected;  // closed by the collector (or the state's close): nobody takes the result
};

// Ends the child of an interrupted read or write (the wait sees the interrupt). The library's
// read or write that called it returns its failure, and the script ends at its next instruction.
void end_interrupted_child(Child_Stream* c) {
    if (c->pid > 0) c->wait_status = shell_wait_hook(std::exchange(c->pid, -1));
    interrupt_at_next_instruction(c->L);
    errno = EINTR;
}

// The pipe does not block (see l_io_popen): every wait is wait_ready's.
ssize_t read_child(void* cookie, char* bytes, size_t size) {
    auto* c = static_cast<Child_Stream*>(cookie);
    for (;;) {
        if (c->fd < 0) {
            errno = EBADF;
            return -1;
        }
        ssize_t n = ::read(c->fd, bytes, size);
        if (n >= 0 || (errno != EINTR && errno != EAGAIN)) return n;
        if (errno == EAGAIN && !wait_ready(c->fd, POLLIN)) {
            end_interrupted_child(c);
            return -1;
        }
    }
}

// The library's stream takes a short write for an error: the whole is written here. A collected
// file's last bytes go only as far as the pipe takes them at once.
ssize_t write_child(void* cookie, const char* bytes, size_t size) {
    auto* c = static_cast<Child_Stream*>(cookie);
    size_t done = 0;
    while (done < size) {
        if (c->fd < 0) {
            errno = EBADF;
            return -1;
        }
        ssize_t n = ::write(c->fd, bytes + done, size - done);
        if (n >= 0) {
            done += size_t(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN || c->collected) return -1;
        if (!wait_ready(c->fd, POLLOUT)) {
            end_interrupted_child(c);
            return -1;
        }
    }
    return ssize_t(size);
}

int close_child_pipe(void* cookie) {
    auto* c = static_cast<Child_Stream*>(cookie);
    if (c->fd >= 0) ::close(c->fd);
    c->fd = -1;
    return 0;
}

// Closes the file and, unless it was collected, waits for the child as os.execute does. A
// collected file's child is handed to the host, which reaps it once it ends (and ends it with
// the editor): nothing waits for it here.
int close_child_stream(lua_State* L) {
    auto* c = static_cast<Child_Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    std::fclose(c->stream.f);
    int64_t pid = std::exchange(c->pid, -1);
    if (c->collected) {
        if (pid > 0) shell_release_hook(pid);
        return 0;
    }
    return child_result(L, pid > 0 ? shell_wait_hook(pid) : c->wait_status);
}

// The files' collector (upvalue 1: the library's own), told apart from an explicit close.
int collect_file(lua_State* L) {
    auto* stream = static_cast<luaL_Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    if (stream->closef == close_child_stream)
        reinterpret_cast<Child_Stream*>(stream)->collected = true;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 0);
    return 0;
}

int l_io_popen(lua_State* L) {
    const char* command = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    luaL_argcheck(L, (mode[0] == 'r' || mode[0] == 'w') && mode[1] == '\0', 2, "invalid mode");
    // The file exists (closed) before the child does, so that no raised error leaves a child.
    auto* c = static_cast<Child_Stream*>(lua_newuserdatauv(L, sizeof(Child_Stream), 0));
    c->stream.f = nullptr;
    c->stream.closef = nullptr;
    c->L = state_of(L)->L;
    c->fd = -1;
    c->pid = -1;
    c->wait_status = 0;
    c->collected = false;
    luaL_setmetatable(L, LUA_FILEHANDLE);
    if (!shell_start_hook || !shell_wait_hook || !shell_release_hook)
        return cannot_start(L, command);
    Shell_Child child =
        shell_start_hook(command, mode[0] == 'r' ? Shell_Use::Read : Shell_Use::Write);
    if (child.fd < 0) return cannot_start(L, command);
    c->fd = child.fd;
    ::fcntl(c->fd, F_SETFL, ::fcntl(c->fd, F_GETFL) | O_NONBLOCK);
    cookie_io_functions_t procs{};
    procs.read = read_child;
    procs.write = write_child;
    procs.close = close_child_pipe;
    c->stream.f = fopencookie(c, mode, procs);
    if (!c->stream.f) {
        close_child_pipe(c);
        shell_release_hook(child.pid);
        return cannot_start(L, command);
    }
    c->pid = child.pid;
    c->stream.closef = close_child_stream;
    return 1;
}

} // namespace

Shell_Child (*shell_start_hook)(std::string_view command, Shell_Use use) = nullptr;
int (*shell_wait_hook)(int64_t pid) = nullptr;
void (*shell_release_hook)(int64_t pid) = nullptr;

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
    luaL_getmetatable(L, LUA_FILEHANDLE);
    lua_getfield(L, -1, "__gc");
    lua_pushcclosure(L, collect_file, 1);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
}

void close_standard_streams(Script_State* s) {
    if (s->output) std::fclose(s->output);
    if (s->input) std::fclose(s->input);
    s->output = nullptr;
    s->input = nullptr;
}

} // namespace script
