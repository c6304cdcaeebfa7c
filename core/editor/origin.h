#pragma once
#include <cstdint>
#include <string_view>

// Who asked: every key binding, command-history entry and command line carries the origin of
// what made it, and what runs carries the origin of everything in its chain. Answers to a
// proposal or a permission request and writes to ~/.editor count only when that origin is the
// user at the terminal. UI thread only (the counts are the calling thread's).
namespace editor {

struct Editor;

// Ordered by trust: combining two origins keeps the later one in this order.
enum class Origin : uint8_t {
    User = 0,       // typed or clicked at the terminal, through bindings the user made
    Startup = 1,    // the user's own start-up files (~/.editor, ~/.editor.lua)
    Unattended = 2, // no key of the user's behind it: a timer, a listener, a queued command
    Peer = 3,       // an agent's call, or what one made, loaded or wrote
};

inline Origin combine(Origin a, Origin b) {
    return a > b ? a : b;
}

// The calling thread's count of real key presses, clicks and pastes being handled: the front end
// raises it around each one (User_Input_Scope).
int64_t& key_press_depth();
// The calling thread's count of a peer's tool calls being handled (the Lua and plugin calls they
// make included).
int64_t& agent_call_depth();
// Raised while something runs that no command of the user's started (a listener, a timer).
int64_t& untrusted_depth();
// Raised while a command the user made runs from the user's key or command line.
int64_t& user_command_depth();

// The origin of what runs now.
Origin running_origin();
// The origin a binding, command or listener made now carries: Peer while anything of a peer's
// runs, else User (the user's own files and scripts make the user's bindings).
Origin maker_origin();

// Runs what a binding, line or listener of origin `o` sets off at that origin (or a less trusted
// one already running); a peer's origin also marks the user's current input.
struct Origin_Scope {
    Origin saved;
    int64_t edits_before; // the text changes made anywhere before it
    explicit Origin_Scope(Origin o);
    ~Origin_Scope();
    Origin_Scope(const Origin_Scope&) = delete;
    Origin_Scope& operator=(const Origin_Scope&) = delete;
};

// One real key press, click or paste: raises key_press_depth; the outermost one starts a fresh
// input, which nothing of a peer's has touched yet.
struct User_Input_Scope {
    User_Input_Scope();
    ~User_Input_Scope();
    User_Input_Scope(const User_Input_Scope&) = delete;
    User_Input_Scope& operator=(const User_Input_Scope&) = delete;
};

// Raises untrusted_depth for its lifetime when `untrusted`.
struct Untrusted_Scope {
    bool raised;
    explicit Untrusted_Scope(bool untrusted) : raised(untrusted) {
        if (raised) ++untrusted_depth();
    }
    ~Untrusted_Scope() {
        if (raised) --untrusted_depth();
    }
    Untrusted_Scope(const Untrusted_Scope&) = delete;
    Untrusted_Scope& operator=(const Untrusted_Scope&) = delete;
};
// A script's or plugin's own call into the editor: untrusted unless a user's command started it.
struct Script_Call_Scope : Untrusted_Scope {
    Script_Call_Scope() : Untrusted_Scope(user_command_depth() <= 0) {}
};

// A start-up file of the user's running: a file seen unchanged since it was first read, or first
// read (or changed) before any peer connected, runs as the user's, even inside a peer's call; any
// other runs as the peer's until the editor starts again.
struct Startup_Scope {
    int64_t saved_agent_calls = 0;
    Origin saved_floor = Origin::User;
    bool trusted = false;
    Startup_Scope(std::string_view path, std::string_view content);
    ~Startup_Scope();
    Startup_Scope(const Startup_Scope&) = delete;
    Startup_Scope& operator=(const Startup_Scope&) = delete;
};
// A peer connected (an MCP tool call, a chat agent): start-up files that change from now on are
// not the user's until the editor starts again.
void note_peer_connected();
// The editor rewrote a start-up file for the user (a `!` form): a file that was the user's stays
// the user's with the new text.
void startup_file_rewritten(std::string_view path, std::string_view before, std::string_view after);
// As at a fresh start: no start-up file read yet and no peer connected (tests).
void _forget_startup_files();

// Only the user answers for the user: a key press or click at the terminal, through the user's
// own bindings and typed command line, with nothing of a peer's in this input.
bool user_answers();
// Whether the text changes of the batch closing now are the user's: made at the terminal, with
// no peer's script or binding changing any text in this input.
bool user_edits();
// Whether a write to ~/.editor may happen now: the user's answer, or the replay of the user's own
// ~/.editor.
bool settings_writable();

// Logs the refusal and tells the user: with no key behind it, that only a key press or click can
// do it; with one, that the answer must be typed.
void refuse_unattended(Editor* e, std::string_view what);

} // namespace editor
