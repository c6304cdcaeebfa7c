/*
 * Turns key text such as "<leader>gd" into strokes, binds them to commands in the editor's
 * per-mode tables, and prints the tables back as text. A request is parsed in full before a table
 * is touched; a single stroke then goes to the mode's key table and several to its chord table,
 * replacing an entry with the same keys. Built-in commands are stored by value and user commands
 * by name, which run_user_command looks up only when it runs. The six primary modes have tables
 * for both sorts, the other five for built-in commands only.
 */
#include "core/editor/bindings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/buffer/utf8.h"
#include "core/editor/command_names.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/motions.h"
#include "core/editor/status.h"

namespace editor {

// Returned by reference so that callers can change it; allow_binding tests it for being above
// zero. The count is per thread, so one raised elsewhere is not seen.
int64_t& lua_startup_depth() {
    thread_local int64_t depth = 0;
    return depth;
}

namespace {

// Either name selects the mode. A row's position in mode_names is also its index into the editor's
// tables, so adding or moving a row affects the limits 6 and 11 used below.
struct Mode_Name {
    std::string_view short_name;
    std::string_view canonical;
};

// Index order: the six primary modes, then the five picker modes.
constexpr Mode_Name mode_names[] = {
    {"n", "normal"},          {"i", "insert"},          {"v", "visual"},
    {"c", "command"},         {"s", "search"},          {"r", "results"},
    {"fd", "flutter-device"}, {"fo", "flutter-output"}, {"so", "shell-output"},
    {"sm", "space-menu"},     {"ft", "file-tree"},
};

struct Token_Name {
    std::string_view name;
    Key key;
};

// C-S-p has two spellings because the case folding in parse_key_token covers only "C-" with a
// single letter.
constexpr Token_Name token_names[] = {
    {"CR", Key::Return},
    {"BS", Key::Backspace},
    {"Esc", Key::Esc},
    {"Del", Key::Delete},
    {"Tab", Key::Tab},
    {"Up", Key::Up},
    {"Down", Key::Down},
    {"Left", Key::Left},
    {"Right", Key::Right},
    {"F5", Key::F5},
    {"F9", Key::F9},
    {"F10", Key::F10},
    {"F11", Key::F11},
    {"S-F5", Key::ShiftF5},
    {"S-F11", Key::ShiftF11},
    {"C-u", Key::CtrlU},
    {"C-d", Key::CtrlD},
    {"C-r", Key::CtrlR},
    {"C-]", Key::CtrlRBracket},
    {"C-t", Key::CtrlT},
    {"C-space", Key::CtrlSpace},
    {"C-n", Key::CtrlN},
    {"C-p", Key::CtrlP},
    {"C-S-p", Key::CtrlShiftP},
    {"C-S-P", Key::CtrlShiftP},
    {"C-w", Key::CtrlW},
    {"C-q", Key::CtrlQ},
    {"C-S-Up", Key::CtrlShiftUp},
    {"C-S-Down", Key::CtrlShiftDown},
    {"C-Right", Key::CtrlRight},
    {"C-Down", Key::CtrlDown},
    {"C-Enter", Key::CtrlEnter},
    {"S-Enter", Key::ShiftEnter},
};

struct Printed {
    Key key;
    std::string_view text;
};

// A key without a row prints as "?". Character keys are absent because _key_token_str prints them
// from their rune.
constexpr Printed printed_names[] = {
    {Key::Esc, "<Esc>"},
    {Key::Return, "<CR>"},
    {Key::Backspace, "<BS>"},
    {Key::Left, "<Left>"},
    {Key::Right, "<Right>"},
    {Key::Up, "<Up>"},
    {Key::Down, "<Down>"},
    {Key::Tab, "<Tab>"},
    {Key::CtrlU, "<C-u>"},
    {Key::CtrlD, "<C-d>"},
    {Key::CtrlR, "<C-r>"},
    {Key::CtrlRBracket, "<C-]>"},
    {Key::CtrlT, "<C-t>"},
    {Key::F5, "<F5>"},
    {Key::F9, "<F9>"},
    {Key::F10, "<F10>"},
    {Key::F11, "<F11>"},
    {Key::ShiftF11, "<S-F11>"},
    {Key::CtrlSpace, "<C-space>"},
    {Key::CtrlN, "<C-n>"},
    {Key::CtrlShiftUp, "<C-S-Up>"},
    {Key::CtrlShiftDown, "<C-S-Down>"},
    {Key::CtrlW, "<C-w>"},
    {Key::CtrlQ, "<C-q>"},
    {Key::CtrlEnter, "<C-Enter>"},
    {Key::ShiftEnter, "<S-Enter>"},
    {Key::Delete, "<Del>"},
    {Key::PageDown, "<PageDown>"},
    {Key::PageUp, "<PageUp>"},
    {Key::ShiftF5, "<S-F5>"},
    {Key::CtrlRight, "<C-Right>"},
    {Key::CtrlDown, "<C-Down>"},
    {Key::CtrlP, "<C-p>"},
    {Key::CtrlShiftP, "<C-S-p>"},
};

// The rune counts only for Key::Char; for named keys it is ignored.
bool same_stroke(const Key_Stroke& a, const Key_Stroke& b) {
    return a.key == b.key && (a.key != Key::Char || a.rune == b.rune);
}

bool same_keys(const std::array<Key_Stroke, 4>& a, const std::array<Key_Stroke, 4>& b, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (!same_stroke(a[static_cast<size_t>(i)], b[static_cast<size_t>(i)])) return false;
    return true;
}

// Cuts the name at N bytes and writes no terminator, so it must be read with its length, as
// name_of does.
template <size_t N> void set_name(std::array<char, N>& dst, int64_t& len, std::string_view name) {
    size_t n = std::min(name.size(), N);
    std::memcpy(dst.data(), name.data(), n);
    len = static_cast<int64_t>(n);
}

std::string_view name_of(const std::array<char, 64>& name, int64_t len) {
    return {name.data(), static_cast<size_t>(len)};
}

// Only the first key may print as the leader: with leader x, the keys x g x read "<leader>gx".
std::string keys_text(const std::array<Key_Stroke, 4>& keys, int64_t n, const Key_Stroke* leader) {
    std::string out;
    for (int64_t i = 0; i < n; ++i) {
        const Key_Stroke& k = keys[static_cast<size_t>(i)];
        out += _key_token_str(k.key, k.rune, i == 0 ? leader : nullptr);
    }
    return out;
}

} // namespace

std::optional<Command> command_from_name(std::string_view text) {
    for (size_t i = 0; i < command_name_count; ++i)
        if (command_names[i].bindable && command_names[i].name == text)
            return command_names[i].command;
    return std::nullopt;
}

// Uses the enum value as the index, so command_names must stand in enum order; the second check
// turns a misplaced row into "?" instead of a wrong name.
std::string_view command_name(Command c) {
    auto v = static_cast<size_t>(c);
    if (v < command_name_count && command_names[v].command == c) return command_names[v].name;
    return "?";
}

// The returned pointers lead into e and are good only while it lives. Indexes 0 to 5 use the user
// tables and 6 to 10 the pane tables: "ft" is 10 and gets pane_bindings[4].
std::optional<Mode_Tables> binding_tables_for_mode(Editor* e, std::string_view mode_name) {
    for (int i = 0; i < 11; ++i) {
        const Mode_Name& m = mode_names[i];
        if (mode_name != m.short_name && mode_name != m.canonical) continue;
        Mode_Tables t;
        t.canonical = m.canonical;
        t.index = i;
        if (i < 6) {
            t.keys = &e->user_keys[static_cast<size_t>(i)];
            t.chords = &e->user_chords[static_cast<size_t>(i)];
        } else {
            t.keys = &e->pane_bindings[static_cast<size_t>(i - 6)].keys;
            t.chords = &e->pane_bindings[static_cast<size_t>(i - 6)].chords;
        }
        return t;
    }
    return std::nullopt;
}

// Reads one key at the offset and gives its length in bytes, so that the caller can step on:
// "<CR>" is 4. A '<' opens a bracketed name, and one without a closing '>' is refused.
std::optional<Key_Token> parse_key_token(std::string_view text, size_t offset, Key leader_key,
                                         char32_t leader_rune) {
    if (offset >= text.size()) return std::nullopt;
    if (text[offset] != '<') {
        buffer::utf8::Decoded d = buffer::utf8::decode(text, static_cast<int64_t>(offset));
        // A replacement character of length 1 marks a malformed byte; a real U+FFFD takes three
        // bytes and passes.
        if (d.len == 0 || (d.cp == buffer::utf8::replacement && d.len == 1)) return std::nullopt;
        return Key_Token{Key::Char, static_cast<char32_t>(d.cp), static_cast<size_t>(d.len)};
    }
    size_t close = text.find('>', offset + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string name(text.substr(offset + 1, close - offset - 1));
    size_t length = name.size() + 2;
    // Folds "<C-U>" to "C-u", the spelling in token_names.
    if (name.size() == 3 && name[0] == 'C' && name[1] == '-' && name[2] >= 'A' && name[2] <= 'Z')
        name[2] = static_cast<char>(name[2] - 'A' + 'a');
    if (name == "leader") {
        // The leader is resolved here, so the tables hold the real key and a later change of
        // leader leaves existing bindings as they are. With no leader set, the text is refused.
        if (leader_key == Key::None) return std::nullopt;
        return Key_Token{leader_key, leader_rune, length};
    }
    if (name == "Space") return Key_Token{Key::Char, U' ', length};
    for (const Token_Name& t : token_names)
        if (t.name == name) return Key_Token{t.key, 0, length};
    return std::nullopt;
}

// All or nothing: one bad key or a fifth one refuses the whole text, four being what the key
// arrays hold. "<leader>gd" steps through offsets 0, 8 and 9 and gives three keys.
std::optional<Key_Sequence> parse_key_sequence(std::string_view text, Key leader_key,
                                               char32_t leader_rune) {
    if (text.empty()) return std::nullopt;
    Key_Sequence seq;
    size_t offset = 0;
    while (offset < text.size()) {
        if (seq.count == 4) return std::nullopt;
        std::optional<Key_Token> t = parse_key_token(text, offset, leader_key, leader_rune);
        if (!t) return std::nullopt;
        seq.keys[static_cast<size_t>(seq.count++)] = {t->key, t->rune};
        offset += t->length;
    }
    return seq;
}

// The leader test comes first, so with space as leader the result is "<leader>" and not "<Space>".
std::string _key_token_str(Key key, char32_t rune, const Key_Stroke* leader) {
    if (leader && key == leader->key && (leader->key != Key::Char || leader->rune == rune))
        return "<leader>";
    if (key == Key::None) return {};
    if (key == Key::Char) {
        if (rune == U' ') return "<Space>";
        return _encode_rune(rune);
    }
    for (const Printed& p : printed_names)
        if (p.key == key) return std::string(p.text);
    return "?";
}

// Replacing in place keeps the entry's position in the listing; the origin is replaced too, so it
// tells who bound the key last.
void _upsert_binding(std::pmr::vector<Binding>& table, const Binding& binding) {
    for (Binding& b : table)
        if (same_stroke({b.key, b.rune}, {binding.key, binding.rune})) {
            b.command = binding.command;
            b.origin = binding.origin;
            return;
        }
    table.push_back(binding);
}

// Chords match only at equal length, so "gd" and "gdd" stand side by side.
void _upsert_chord(std::pmr::vector<Chord_Binding>& table, const Chord_Binding& chord) {
    for (Chord_Binding& c : table)
        if (c.length == chord.length && same_keys(c.keys, chord.keys, c.length)) {
            c.command = chord.command;
            c.origin = chord.origin;
            return;
        }
    table.push_back(chord);
}

// Two chat commands are held back unless a key press, the config or Lua startup is under way, and
// a Peer origin is refused even then. Other commands pass at once. A refusal is reported through
// refuse_unattended.
bool allow_binding(Editor* e, Command command) {
    if (command != Command::ChatSendKey && command != Command::ChatPlanToggle) return true;
    if (running_origin() != Origin::Peer &&
        (key_press_depth() > 0 || applying_config || lua_startup_depth() > 0))
        return true;
    std::string what = "binding a key to " + std::string(command_name(command));
    refuse_unattended(e, what);
    return false;
}

bool editor_map_key(Editor* e, std::string_view mode_name, std::string_view key_text,
                    std::string_view name) {
    std::optional<Mode_Tables> tables = binding_tables_for_mode(e, mode_name);
    if (!tables) return false;
    std::optional<Key_Sequence> keys = parse_key_sequence(key_text, e->leader.key, e->leader.rune);
    if (!keys) return false;
    std::optional<Command> command = command_from_name(name);
    if (!command) return false;
    // Asked last, so that a bad mode, key or command name fails without a refusal being reported.
    if (!allow_binding(e, *command)) return false;
    _bind_keys(*tables, *keys, *command);
    return true;
}

void _bind_keys(const Mode_Tables& tables, const Key_Sequence& keys, Command command) {
    if (keys.count >= 2) {
        Chord_Binding c;
        c.keys = keys.keys;
        c.length = keys.count;
        c.command = command;
        c.origin = maker_origin();
        _upsert_chord(*tables.chords, c);
    } else {
        _upsert_binding(*tables.keys,
                        Binding{keys.keys[0].key, keys.keys[0].rune, command, maker_origin()});
    }
}

// Takes only the six primary modes, since the others have no user command tables, and returns
// false before changing anything. The command name is not looked up, so it may be bound before it
// is registered.
bool _upsert_user_cmd_chord(Editor* e, std::string_view mode_name, std::string_view key_text,
                            std::string_view user_command) {
    std::optional<Key_Sequence> keys = parse_key_sequence(key_text, e->leader.key, e->leader.rune);
    if (!keys) return false;
    int index = -1;
    for (int i = 0; i < 6; ++i)
        if (mode_name == mode_names[i].short_name || mode_name == mode_names[i].canonical)
            index = i;
    if (index < 0) return false;
    if (keys->count == 1) {
        auto& table = e->user_cmd_keys[static_cast<size_t>(index)];
        User_Command_Binding b;
        b.key = keys->keys[0].key;
        b.rune = keys->keys[0].rune;
        set_name(b.name, b.name_len, user_command);
        b.origin = maker_origin();
        for (User_Command_Binding& old : table)
            if (same_stroke({old.key, old.rune}, {b.key, b.rune})) {
                old = b;
                return true;
            }
        table.push_back(b);
        return true;
    }
    auto& table = e->user_cmd_chords[static_cast<size_t>(index)];
    User_Command_Chord c;
    c.keys = keys->keys;
    c.length = keys->count;
    set_name(c.name, c.name_len, user_command);
    c.origin = maker_origin();
    for (User_Command_Chord& old : table)
        if (old.length == c.length && same_keys(old.keys, c.keys, c.length)) {
            old = c;
            return true;
        }
    table.push_back(c);
    return true;
}

// Gives 1 when the command is stored and 0 for a missing argument; a null user is allowed. The
// name is copied, but user is kept as a bare pointer for the procedure, so what it points to must
// stay alive as long as the command can run.
int32_t RegisterCommand(Editor* e, const char* name, void (*procedure)(Editor*, void*),
                        void* user) {
    if (!e || !name || !*name || !procedure) return 0;
    std::string_view full(name);
    for (User_Command& c : e->user_commands)
        if (name_of(c.name, c.name_len) == full) {
            c.procedure = procedure;
            c.user = user;
            c.origin = maker_origin();
            return 1;
        }
    User_Command c;
    set_name(c.name, c.name_len, full);
    c.procedure = procedure;
    c.user = user;
    c.origin = maker_origin();
    e->user_commands.push_back(c);
    return 1;
}

// Registered commands come before the script hook, and the status message appears only when no
// hook is set either.
void run_user_command(Editor* e, std::string_view name) {
    for (User_Command& c : e->user_commands)
        if (name_of(c.name, c.name_len) == name) {
            Origin_Scope made_by(c.origin);
            ++user_command_depth();
            // The procedure may itself register commands and so change user_commands; c is not
            // read again after the call and the loop is left at once.
            c.procedure(e, c.user);
            --user_command_depth();
            return;
        }
    if (e->script_command_hook) {
        // The hook takes a C string, so up to 64 bytes are copied and terminated; a longer name is
        // cut.
        char buf[65];
        size_t n = std::min<size_t>(name.size(), 64);
        std::memcpy(buf, name.data(), n);
        buf[n] = '\0';
        e->script_command_hook(e, buf);
        return;
    }
    char msg[600];
    std::snprintf(msg, sizeof msg, "user command '%.*s' not found", static_cast<int>(name.size()),
                  name.data());
    editor_set_status(e, msg);
}

// Writes nothing, not even the mode's name, when all its tables are empty. The lookup cannot fail,
// as the name comes from mode_names itself.
void write_section(Editor* e, int index, std::string& out) {
    std::optional<Mode_Tables> t = binding_tables_for_mode(e, mode_names[index].canonical);
    bool primary = index < 6;
    const auto* cmd_keys = primary ? &e->user_cmd_keys[static_cast<size_t>(index)] : nullptr;
    const auto* cmd_chords = primary ? &e->user_cmd_chords[static_cast<size_t>(index)] : nullptr;
    // For the pane modes the user command pointers are null, so primary is tested before they are
    // read.
    if (t->keys->empty() && t->chords->empty() &&
        (!primary || (cmd_keys->empty() && cmd_chords->empty())))
        return;
    out += t->canonical;
    out += '\n';
    for (const Binding& b : *t->keys) {
        out += "  " + _key_token_str(b.key, b.rune, &e->leader) + "  ";
        out += command_name(b.command);
        out += '\n';
    }
    for (const Chord_Binding& c : *t->chords) {
        out += "  " + keys_text(c.keys, c.length, &e->leader) + "  ";
        out += command_name(c.command);
        out += '\n';
    }
    if (!primary) return;
    for (const User_Command_Binding& b : *cmd_keys) {
        // The arrow sets a user command's name apart from a built-in one.
        out += "  " + _key_token_str(b.key, b.rune, &e->leader) + "  \xE2\x86\x92";
        out += name_of(b.name, b.name_len);
        out += '\n';
    }
    for (const User_Command_Chord& c : *cmd_chords) {
        out += "  " + keys_text(c.keys, c.length, &e->leader) + "  \xE2\x86\x92";
        out += name_of(c.name, c.name_len);
        out += '\n';
    }
}

// Replaces the editor's text with the listing, in the order of mode_names. The flags and the
// cursor are set afterwards, so that they apply to the listing and not to the text it replaced.
void _show_map_listing(Editor* e) {
    std::string text;
    for (int i = 0; i < 11; ++i) write_section(e, i, text);
    if (text.empty()) text = "(no user mappings defined)\n";
    editor_set_content(e, text, "mappings");
    e->read_only = true;
    e->modified = false;
    buffer::cursor_set(e->cursor, e->rope, 0, 0, true);
    e->cursor->top = 0;
}

} // namespace editor
