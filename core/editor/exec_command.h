#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/editor/commands.h"
#include "core/editor/origin.h"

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

} // namespace editor
