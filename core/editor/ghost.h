#pragma once
#include <cstdint>
#include <string_view>

#include "core/editor/commands.h"

namespace editor {

struct Editor;

// Where inline suggestions come from (process-wide, set by `:set inline_suggestions`).
enum class Inline_Suggestions : int32_t { Off = 0, Lsp = 1, Ai = 2 };
extern Inline_Suggestions inline_suggestions;

// Host slots: schedule arms the AI suggestion timer for the editor; cancel stops the timer and any
// request in flight. Empty slots switch the feature off.
extern void (*ghost_schedule_hook)(Editor* e);
extern void (*ghost_cancel_hook)();

// Who made the suggestion (`ghost_kind`).
enum Ghost_Kind : int32_t {
    Ghost_None = 0,
    Ghost_Command = 1,
    Ghost_Lsp = 2,
    Ghost_Ai = 3,
    Ghost_Script = 4,
};

constexpr int64_t ghost_max = 512;

// Sets the suggestion at the cursor (at most 512 bytes, never ending inside a character); an empty
// text clears it.
void editor_set_ghost(Editor* e, std::string_view text, int32_t kind);
// There is a suggestion and the cursor stands at its anchor.
bool ghost_valid(const Editor* e);
// Inserts the whole suggestion; false (nothing done) when it is not valid.
bool ghost_accept(Editor* e);
// The leading word with the blanks after it, or the whole suggestion when that is all of it or it
// starts with neither.
void ghost_accept_word(Editor* e);
// Up to and including the first line feed, else the whole suggestion.
void ghost_accept_line(Editor* e);
// Inserts the first n bytes and keeps the rest, anchored after them.
void ghost_accept_prefix(Editor* e, int64_t n);
// Drops the first n bytes after the user typed them.
void ghost_consume(Editor* e, int64_t n);

// The executor's suggestion bookkeeping around one command. Before the command's work: answers how
// many bytes a typed character takes off the suggestion (0 when it does not match) and drops the
// suggestion for any command that neither types through it, accepts it nor enters Insert mode.
int64_t ghost_before_command(Editor* e, Command command, char32_t rune);
// After the command's work: consumes what the typed character matched, bumps the generation and
// schedules an AI request while suggestions come from the AI, and re-anchors the suggestion when
// Insert mode was entered. `edit_command` tells whether the command is in the edit set.
void ghost_after_command(Editor* e, Command command, bool edit_command, int64_t consumed);

} // namespace editor
