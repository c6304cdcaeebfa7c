#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "core/editor/origin.h"

struct lua_State;

namespace editor {
struct Editor;
}

// A Lua 5.4 state per pane: the global `editor` table whose functions act on that pane, the
// user's ~/.editor.lua run in it, and the hooks through which the editing engine calls back into
// Lua (named commands, ":lua" chunks, the text-changed listener, a script's picker). UI thread
// only.
//
// Lua raises its errors with longjmp. Every C function given to Lua reads and checks its
// arguments before it makes any object with a destructor, and does its C++ work in helpers whose
// objects are gone before it pushes results; every call from C++ into Lua is a protected call,
// and what a hook hands to Lua is pushed inside it.
namespace script {

struct Script_State;

// An editor.api call with a callback, waiting for its reply; `state` is nullptr once the pane's
// state has closed.
struct Pending_Call {
    Script_State* state = nullptr;
    int ref = -2;
};

struct Script_State {
    lua_State* L = nullptr;
    editor::Editor* editor = nullptr; // nullptr once the pane closed while Lua was running
    // A named command: its function, and who registered it (a peer's call, or the user).
    struct Command {
        int ref = -2;
        editor::Origin origin = editor::Origin::User;
    };
    std::pmr::map<std::pmr::string, Command, std::less<>> commands;
    int64_t float_accept_ref = -2;
    int64_t float_cancel_ref = -2;
    int64_t text_changed_ref = -2;
    // Who set the float's callbacks and the listener: they run as that origin.
    editor::Origin float_origin = editor::Origin::User;
    editor::Origin text_changed_origin = editor::Origin::User;
    std::pmr::vector<Pending_Call*> pending;
    // Protected calls into this state still running (nested through the engine).
    int32_t running = 0;
    // The pane closed while Lua was running: the state is closed when the last call returns.
    bool close_when_idle = false;
    // The state's standard streams: text written goes to the status line, reads find nothing.
    FILE* output = nullptr;
    FILE* input = nullptr;
    std::pmr::string written_line; // the line io.write has not finished yet, at most 511 bytes

    Script_State();
};

// The pane's state, or nullptr. Made once per pane, closed when the pane is destroyed.
void InitEditor(editor::Editor* e);
void CloseEditor(editor::Editor* e);

// Told of every pane being closed, before its state goes: the host drops what it holds of it.
extern void (*editor_closed_hook)(editor::Editor* e);

// A shell command a script runs (os.execute, io.popen): `/bin/sh -c command`, started by the
// host in a session of its own without the editor's terminal. Run: `fd` reads its output and
// error, its input is empty; Read: `fd` reads its output, its error goes nowhere; Write: `fd`
// writes its input, its output and error go nowhere. `fd` is -1 when it could not start.
enum class Shell_Use { Run, Read, Write };
struct Shell_Child {
    int fd = -1;
    int64_t pid = -1;
};
extern Shell_Child (*shell_start_hook)(std::string_view command, Shell_Use use);
// Waits for the child to end and reaps it: its wait status, as waitpid reports it. When Ctrl+C
// asks for the interrupt (interrupt_requested) first, the child's whole group is ended instead.
extern int (*shell_wait_hook)(int64_t pid);
// A child nobody waits for (its io.popen file was collected): the host reaps it once it has
// ended, and ends it with the editor.
extern void (*shell_release_hook)(int64_t pid);

// The three hooks of a pane.
bool _invoke_lua_cmd(editor::Editor* e, const char* name);
// A C-heap copy of the error text (freed by the caller with free), or nullptr.
char* eval_chunk(Script_State* state, std::string_view code);

// Set from another thread or a signal handler to end the running Lua: every Lua state checks it
// every few thousand instructions and raises "interrupted" while it is set, and the waits of
// os.execute and io.popen end their child on it. Cleared when the outermost call the editor made
// into Lua (a chunk, the start-up file, a command, a listener, a callback) has ended.
extern std::atomic<bool>& interrupt_requested; // interrupt::requested
// Told when such a call starts (true) and ends (false), nested ones too, so that the host lets
// Ctrl+C through to interrupt_requested meanwhile (filled at start-up).
extern void (*interruptible_hook)(bool running);
void _script_text_changed(editor::Editor* e);

// True while ~/.editor.lua runs for a pane: panes made meanwhile do not run it again.
bool& config_loading();

// Where ~/.editor.lua is looked for: the home folder's ".editor.lua".
std::string config_path();

} // namespace script
