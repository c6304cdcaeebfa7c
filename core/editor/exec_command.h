#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/editor/commands.h"

namespace editor {

struct Editor;

// Runs the editor's command-line input as one ":" command (the one interpreter of that language)
// and returns what the host must carry out; None when it was done, refused or reported here.
Action _exec_command(Editor* e);

// One test of the chain: an exact word, or a prefix form whose argument is the rest of the text.
struct Exec_Entry {
    enum class Kind : uint8_t { Exact, Prefix };
    Kind kind = Kind::Exact;
    std::string_view text;
    // A prefix form that also takes the bare prefix (and then an empty argument).
    bool bare_ok = false;
    Action (*run)(Editor* e, std::string_view argument) = nullptr;
    // When set, the entry exists only for editors it answers true for (a guard of one pane kind).
    bool (*when)(const Editor* e) = nullptr;
};

// Whether the entry takes the text, and the argument it then runs on (the rest after a prefix).
bool _exec_entry_matches(const Exec_Entry& entry, std::string_view text,
                         std::string_view& argument);
// The first entry of the chain that takes the text runs; nothing when none takes it.
std::optional<Action> _exec_chain(Editor* e, std::string_view text,
                                  std::span<const Exec_Entry> chain);

// The message with " (persisted)" or " — not saved: ~/.editor could not be read or written".
std::string _persist_note(std::string_view message, bool ok);

// Process-wide, true while a ~/.editor line is replayed on a new editor.
extern bool applying_config;

// Option families whose value is process-wide: once changed by hand, replays leave them alone.
enum class Hand_Set : uint8_t {
    Ligatures,
    Shader,
    Shader_Effect,
    Gpu,
    Chat_Autoscroll,
    Theme,
    Count
};
extern bool set_by_hand[static_cast<size_t>(Hand_Set::Count)];
// A plain form of a marked family during a replay does nothing.
bool _replay_skips(Hand_Set family);
// A change of the family outside a replay marks it.
void _mark_set_by_hand(Hand_Set family);

// The calling thread's count of real key presses, clicks and pastes being handled: the front end
// raises it around each one.
int64_t& key_press_depth();
// Logs the refusal and tells the user that only a real key press or click can do that.
void refuse_unattended(Editor* e, std::string_view what);

// The calling thread's count of a peer's tool calls being handled (the Lua and plugin calls they
// make included): a key binding or a command made meanwhile is the peer's, not the user's.
int64_t& agent_call_depth();
// Raised while something runs that the user did not make: a peer's key binding or command, or a
// script or plugin that no command of the user's started (a listener, a timer).
int64_t& untrusted_depth();
// Raised while a command the user made runs from the user's key or command line.
int64_t& user_command_depth();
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
// Only the user answers for the user: a key press or click, with nothing the user did not make in
// between.
bool user_answers();

} // namespace editor
