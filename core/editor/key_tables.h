#pragma once
#include <cstdint>
#include <span>

#include "core/editor/commands.h"
#include "core/editor/keys.h"

// The built-in key tables and the pure lookups of the key dispatcher. The tables never change.
namespace editor {

extern const std::span<const Binding> normal_bindings;
extern const std::span<const Binding> insert_bindings;
extern const std::span<const Binding> visual_bindings;
extern const std::span<const Binding> command_bindings;
extern const std::span<const Binding> search_bindings;
extern const std::span<const Binding> results_bindings;
extern const std::span<const Binding> align_bindings;
extern const std::span<const Binding> flutter_device_bindings;
extern const std::span<const Binding> flutter_output_bindings;
extern const std::span<const Binding> space_menu_bindings;
extern const std::span<const Binding> shell_output_bindings;
extern const std::span<const Binding> file_tree_bindings;

// Names a key table: a built-in one, or the user table set that goes with it.
enum class Key_Table : int32_t {
    None,
    Normal,
    Insert,
    Visual,
    Command,
    Search,
    Results,
    Align,
    FlutterDevice,
    FlutterOutput,
    SpaceMenu,
    ShellOutput,
    FileTree,
};

// The built-in table of that name; empty for None.
std::span<const Binding> builtin_table(Key_Table table);

// The tables a key is looked up in for one mode and picker kind. None means no table applies.
struct Table_Selection {
    Key_Table builtin = Key_Table::None;
    Key_Table user = Key_Table::None;         // user single keys and chords
    Key_Table user_command = Key_Table::None; // keys and chords bound to user commands
};

Table_Selection select_tables(Mode mode, PickerKind picker);

// The keys that complete a Pending* prefix; empty for any other command.
std::span<const Binding> pending_completions(Command pending);

// The command of the first entry matching the key, or None. A Char entry with rune 0 matches
// every character; for other keys the rune is not compared.
Command _lookup_binding(std::span<const Binding> table, Key key, char32_t rune);

// The command a key makes of a pending prefix, or None when the key completes nothing.
Command complete_pending(Command pending, Key key, char32_t rune);

} // namespace editor
