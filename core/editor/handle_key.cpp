/*
 * Turns one key press into at most one command by trying sources in a fixed order: floats, chords,
 * a pending command, single user keys, and the built-in table. State between presses lives in the
 * editor, as held chord keys in key_seq and a half-typed command in pending. Whichever source
 * wins, the command goes through run or run_user, which set the origin of the binding for its
 * duration and refresh the command-line picker afterwards.
 */
#include "core/editor/handle_key.h"

#include "core/editor/bindings.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/execute.h"
#include "core/editor/float_keys.h"
#include "core/editor/key_tables.h"

namespace editor {

namespace {

// Borrowed pointers into the editor's own tables; null means that the current selection has no
// such table.
struct User_Tables {
    const Pool_Vector<Binding>* keys = nullptr;
    const Pool_Vector<Chord_Binding>* chords = nullptr;
    const Pool_Vector<User_Command_Binding>* cmd_keys = nullptr;
    const Pool_Vector<User_Command_Chord>* cmd_chords = nullptr;
};

// The numbers are positions in the editor's user tables and must agree with the code that fills
// them; -1 means the table has no slot there.
int primary_index(Key_Table t) {
    switch (t) {
    case Key_Table::Normal: return 0;
    case Key_Table::Insert: return 1;
    case Key_Table::Visual: return 2;
    case Key_Table::Command: return 3;
    case Key_Table::Search: return 4;
    case Key_Table::Results: return 5;
    default: return -1;
    }
}

// Positions in pane_bindings, a separate array, so the same numbers do not clash with
// primary_index.
int pane_index(Key_Table t) {
    switch (t) {
    case Key_Table::FlutterDevice: return 0;
    case Key_Table::FlutterOutput: return 1;
    case Key_Table::ShellOutput: return 2;
    case Key_Table::SpaceMenu: return 3;
    case Key_Table::FileTree: return 4;
    default: return -1;
    }
}

User_Tables user_tables(const Editor* e, const Table_Selection& sel) {
    User_Tables t;
    if (int i = primary_index(sel.user); i >= 0) {
        t.keys = &e->user_keys[static_cast<size_t>(i)];
        t.chords = &e->user_chords[static_cast<size_t>(i)];
    } else if (int p = pane_index(sel.user); p >= 0) {
        t.keys = &e->pane_bindings[static_cast<size_t>(p)].keys;
        t.chords = &e->pane_bindings[static_cast<size_t>(p)].chords;
    }
    // Selected separately from the keys above, and without a pane fallback: panes offer no
    // user-command tables here.
    if (int i = primary_index(sel.user_command); i >= 0) {
        t.cmd_keys = &e->user_cmd_keys[static_cast<size_t>(i)];
        t.cmd_chords = &e->user_cmd_chords[static_cast<size_t>(i)];
    }
    return t;
}

bool stroke_matches(const Key_Stroke& entry, const Key_Stroke& typed) {
    if (entry.key != typed.key) return false;
    // A rune of 0 on either side matches any character. Keys other than Char are compared by key
    // alone.
    return entry.key != Key::Char || entry.rune == typed.rune || entry.rune == 0 || typed.rune == 0;
}

// Looks at the first n strokes only, so callers compare the length first: equal to n for a full
// chord, greater for a prefix.
template <class Entry> bool keys_match(const Entry& c, const Editor* e, int64_t n) {
    for (int64_t j = 0; j < n; ++j)
        if (!stroke_matches(c.keys[static_cast<size_t>(j)], e->key_seq[static_cast<size_t>(j)]))
            return false;
    return true;
}

// Unlike in stroke_matches, only the entry's rune can be the wildcard: a typed rune of 0 does not
// match an entry for 'j'.
bool single_matches(Key entry_key, char32_t entry_rune, Key key, char32_t rune) {
    if (entry_key != key) return false;
    return key != Key::Char || entry_rune == 0 || entry_rune == rune;
}

// A binding a peer made runs as the peer's, whatever key of the user's reached it; so does the
// Action it returns, which the host carries out afterwards (the peer marked the input).
Action run(Editor* e, Command c, char32_t rune, Origin made_by = Origin::User) {
    Origin_Scope scope(made_by);
    Action a = _execute_command(e, c, rune);
    _update_cmdline_float(e);
    return a;
}

template <class Entry> Action run_user(Editor* e, const Entry& binding) {
    Origin_Scope made_by(binding.origin);
    run_user_command(e, std::string_view(binding.name.data(), size_t(binding.name_len)));
    _update_cmdline_float(e);
    return Action::None;
}

} // namespace

Action handle_key(Editor* e, Key key, char32_t rune) {
    e->status.clear();
    Float_Key f = _float_key(e, key, rune);
    // Returns before the chord state is touched, so this function leaves keys already held as they
    // were.
    if (f.consumed) return f.action;
    Table_Selection sel = select_tables(e->mode, e->picker);
    User_Tables user = user_tables(e, sel);

    // The 1-based place of this key, from 1 to 4. With 2 keys held it is 3; with 4 held it starts
    // over at 1.
    int64_t i = e->key_seq_len + 1 < 5 ? e->key_seq_len + 1 : 1;
    e->key_seq[static_cast<size_t>(i - 1)] = {key, rune};

    if (i >= 2) {
        if (user.chords)
            for (const Chord_Binding& c : *user.chords)
                if (c.length == i && keys_match(c, e, i) && c.command != Command::None) {
                    e->key_seq_len = 0;
                    return run(e, c.command, rune, c.origin);
                }
        if (user.cmd_chords)
            for (const User_Command_Chord& c : *user.cmd_chords)
                if (c.length == i && keys_match(c, e, i)) {
                    e->key_seq_len = 0;
                    return run_user(e, c);
                }
    }
    // Chords bound to None count here as well, so they still hold their first keys. Full matches
    // were tried above, so a complete chord wins over a longer one that begins the same way.
    bool prefix = false;
    if (user.chords)
        for (const Chord_Binding& c : *user.chords)
            prefix = prefix || (c.length > i && keys_match(c, e, i));
    if (user.cmd_chords)
        for (const User_Command_Chord& c : *user.cmd_chords)
            prefix = prefix || (c.length > i && keys_match(c, e, i));
    if (prefix) {
        e->key_seq_len = i;
        return Action::None;
    }
    // The keys held before are dropped, not replayed; just the current key goes on.
    e->key_seq_len = 0;

    if (e->pending != Command::None) {
        Command p = e->pending;
        // Cleared even when the key completes nothing. In "dj" the d is forgotten and j continues
        // below as an ordinary key.
        e->pending = Command::None;
        Command done = complete_pending(p, key, rune);
        if (done != Command::None) return run(e, done, rune);
    }

    if (user.keys)
        for (const Binding& b : *user.keys)
            if (single_matches(b.key, b.rune, key, rune)) {
                if (b.command != Command::None) return run(e, b.command, rune, b.origin);
                // Stops at the first match, so a key bound to None falls through to the user
                // commands and then the built-in table.
                break;
            }
    if (user.cmd_keys)
        for (const User_Command_Binding& b : *user.cmd_keys)
            if (single_matches(b.key, b.rune, key, rune)) return run_user(e, b);
    return run(e, _lookup_binding(builtin_table(sel.builtin), key, rune), rune);
}

} // namespace editor
