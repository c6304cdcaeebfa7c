#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/editor/keys.h"

namespace editor {

struct Editor;

struct Key_Stroke {
    Key key = Key::None;
    char32_t rune = 0;
};

// A user chord: 2 to 4 keys; slots past the length are zero.
struct Chord_Binding {
    std::array<Key_Stroke, 4> keys{};
    int64_t length = 0;
    Command command = Command::None;
    Origin origin = Origin::User;
};

// A command registered by a native plugin; `name` is not terminated.
struct User_Command {
    std::array<char, 64> name{};
    int64_t name_len = 0;
    void (*procedure)(Editor* e, void* user) = nullptr;
    void* user = nullptr;
    Origin origin = Origin::User; // Peer when registered while a peer's call ran
};

struct User_Command_Binding {
    Key key = Key::None;
    char32_t rune = 0;
    std::array<char, 64> name{};
    int64_t name_len = 0;
    Origin origin = Origin::User; // Peer when made while a peer's call ran
};

struct User_Command_Chord {
    std::array<Key_Stroke, 4> keys{};
    int64_t length = 0;
    std::array<char, 64> name{};
    int64_t name_len = 0;
    Origin origin = Origin::User; // Peer when made while a peer's call ran
};

// The user tables a mode name serves, and its canonical name.
struct Mode_Tables {
    std::pmr::vector<Binding>* keys = nullptr;
    std::pmr::vector<Chord_Binding>* chords = nullptr;
    std::string_view canonical;
    int index = -1; // 0..5 for the primary modes (they have user-command tables), 6..10 pickers
};
std::optional<Mode_Tables> binding_tables_for_mode(Editor* e, std::string_view mode_name);

struct Key_Token {
    Key key = Key::None;
    char32_t rune = 0;
    size_t length = 0;
};
std::optional<Key_Token> parse_key_token(std::string_view text, size_t offset, Key leader_key,
                                         char32_t leader_rune);

struct Key_Sequence {
    std::array<Key_Stroke, 4> keys{};
    int64_t count = 0;
};
std::optional<Key_Sequence> parse_key_sequence(std::string_view text, Key leader_key,
                                               char32_t leader_rune);

// The printed form of a key; with a leader, the leader key prints as "<leader>".
std::string _key_token_str(Key key, char32_t rune, const Key_Stroke* leader = nullptr);

void _upsert_binding(std::pmr::vector<Binding>& table, const Binding& binding);
void _upsert_chord(std::pmr::vector<Chord_Binding>& table, const Chord_Binding& chord);

// Binds the keys to the built-in command in the tables, as made by whoever runs now.
void _bind_keys(const Mode_Tables& tables, const Key_Sequence& keys, Command command);
bool editor_map_key(Editor* e, std::string_view mode_name, std::string_view key_text,
                    std::string_view command_name);
bool _upsert_user_cmd_chord(Editor* e, std::string_view mode_name, std::string_view key_text,
                            std::string_view user_command);
int32_t RegisterCommand(Editor* e, const char* name, void (*procedure)(Editor*, void*), void* user);
void run_user_command(Editor* e, std::string_view name);
bool allow_binding(Editor* e, Command command);

// The calling thread's count of Lua start-up files running.
int64_t& lua_startup_depth();

// Replaces the editor's text with the listing of its user bindings.
void _show_map_listing(Editor* e);
void write_section(Editor* e, int index, std::string& out);

} // namespace editor
