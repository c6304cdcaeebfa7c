// Key mapping, leader, theme, colour and pane-style commands: their rows of the ':' chain.
#include <optional>
#include <string>

#include "core/config/config.h"
#include "core/editor/bindings.h"
#include "core/editor/command_names.h"
#include "core/editor/editor.h"
#include "core/editor/exec_chain.h"
#include "core/editor/pane_style.h"
#include "core/editor/status.h"
#include "core/editor/theme.h"
#include "core/editor/trim.h"

namespace editor {

namespace {

using chain::exact;
using chain::prefix;

// Words of a map line may be separated by tabs as well as spaces, so "n\tH\tMoveLineStart" splits
// into three words.
constexpr std::string_view blanks_tabs = " \t";

// The value of `ok` matters only when `persisted` is true. The forms without a bang pass false for
// both, and their message must go out plain instead of reading as a failed save.
void report(Editor* e, const std::string& message, bool persisted, bool ok) {
    editor_set_status(e, persisted ? _persist_note(message, ok) : message);
}

// Pane styles.

template <bool Bang> Action pane(Editor* e, std::string_view argument) {
    // The '!' belongs to the matched row and is not in `argument`, so the template parameter is
    // what carries it to _pane_cmd.
    _pane_cmd(e, Bang, argument);
    return Action::None;
}
Action debugfontsize_show(Editor* e, std::string_view) {
    // Spelled as the pane command's own words, so the font size is handled in _pane_cmd alone.
    // With no value after it, this is the form that asks for the current state.
    _pane_cmd(e, false, "debug fontsize");
    return Action::None;
}
Action debugfontsize_reset(Editor* e, std::string_view) {
    // A bare "debugfontsize!" carries no value, so the word "reset" is supplied here, with the
    // bang set.
    _pane_cmd(e, true, "debug fontsize reset");
    return Action::None;
}
template <bool Bang> Action debugfontsize(Editor* e, std::string_view argument) {
    // "debugfontsize  14 " reaches _pane_cmd as "debug fontsize 14". The joined string is a
    // temporary that lives until the call returns.
    _pane_cmd(e, Bang, "debug fontsize " + std::string(_trim(argument)));
    return Action::None;
}

// Theme and colours. One mark covers both, so a colour chosen by hand survives a replayed theme
// line as well as a replayed colour line.

std::string theme_status(std::string_view name) {
    // The setters pass the name as typed and show_theme passes theme_name(), so "theme tokyonight"
    // reports "theme: tokyonight" while a later "theme" reports "theme: tokyo-night".
    return "theme: " + std::string(name);
}
void unknown_theme(Editor* e, std::string_view name) {
    editor_set_status(e, "E: unknown theme: " + std::string(name) +
                             " \xE2\x80\x94 try catppuccin-mocha, tokyo-night, gruvbox, nord, "
                             "one-dark");
}

Action show_theme(Editor* e, std::string_view) {
    editor_set_status(e, theme_status(theme_name()));
    return Action::None;
}
Action set_theme_bang(Editor* e, std::string_view argument) {
    std::string_view name = _trim(argument);
    // Applying comes first because it also validates the name: an unknown one returns before the
    // config file or the mark is touched.
    if (!theme_apply(name)) {
        unknown_theme(e, name);
        return Action::None;
    }
    // A theme saved for good replaces the colours saved on top of the old one.
    bool ok = config::persist_line_dropping("theme", name, {"color"});
    // Set directly and not through _mark_set_by_hand, so a "theme!" line that is itself being
    // replayed also sets the mark, and plain theme and color lines replayed after it are skipped.
    set_by_hand[static_cast<size_t>(Hand_Set::Theme)] = true;
    report(e, theme_status(name), true, ok);
    return Action::None;
}
Action set_theme(Editor* e, std::string_view argument) {
    // This has to precede theme_apply: a replayed line must not overwrite a theme or colour the
    // user already chose by hand.
    if (_replay_skips(Hand_Set::Theme)) return Action::None;
    std::string_view name = _trim(argument);
    if (!theme_apply(name)) {
        unknown_theme(e, name);
        return Action::None;
    }
    // Reached only after the theme was applied, so a mistyped name does not shield the old theme
    // from later replays.
    _mark_set_by_hand(Hand_Set::Theme);
    editor_set_status(e, theme_status(name));
    return Action::None;
}

template <bool Bang> Action set_color(Editor* e, std::string_view argument) {
    if (_replay_skips(Hand_Set::Theme)) return Action::None;
    std::string_view rest = _trim(argument);
    // The argument is already trimmed, so a blank found here has a value after it. "syn.keyword
    // " shrinks to "syn.keyword", has no blank left and gets the usage message.
    size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) {
        editor_set_status(e, "E: usage: color[!] <role> <#rrggbb[aa] | #rgb[a]>");
        return Action::None;
    }
    std::string_view role = rest.substr(0, blank);
    // Trimmed again because several blanks may stand between the two words: "syn.keyword
    // #FF8800" still yields "#FF8800".
    std::string_view value = _trim(rest.substr(blank + 1));
    Color_Lookup colour = parse_hex_color(value);
    if (!colour.found) {
        editor_set_status(e, "E: invalid colour: " + std::string(value) +
                                 " (expected #rrggbb[aa] or #rgb[a])");
        return Action::None;
    }
    // The last of the checks, since this call changes the palette as well as checking the role. An
    // error up to this point leaves the colours, the mark and the file as they were.
    if (!theme_set_color(role, colour.color)) {
        editor_set_status(e, "E: unknown colour role: " + std::string(role));
        return Action::None;
    }
    _mark_set_by_hand(Hand_Set::Theme);
    std::string message = "color " + std::string(role) + " = " + std::string(value);
    // The role is part of the key, so saving "color bg" replaces the line for bg and keeps those
    // of other roles. Without the bang the && stops before the file is written.
    bool ok = Bang && config::persist_line("color " + std::string(role), value);
    report(e, message, Bang, ok);
    return Action::None;
}

// Leader and mapping.

Action show_leader(Editor* e, std::string_view) {
    editor_set_status(e, "leader: " + _key_token_str(e->leader.key, e->leader.rune));
    return Action::None;
}
template <bool Bang> Action set_leader(Editor* e, std::string_view argument) {
    std::string_view token = _trim(argument);
    // No leader while parsing: "<leader>" cannot name itself.
    std::optional<Key_Token> key = parse_key_token(token, 0, Key::None, 0);
    // A leader is exactly one key, so the parsed key must cover the whole token; "ab" is refused
    // for that reason. The optional is tested first because `key->length` may not be read when it
    // is empty.
    if (!key || key->length != token.size()) {
        editor_set_status(e, "E: invalid key '" + std::string(token) + "'");
        return Action::None;
    }
    // The leader belongs to this editor alone. Chords bound earlier keep the old key, because map
    // resolves <leader> at the time it binds.
    e->leader = {key->key, key->rune};
    std::string message = "leader: " + _key_token_str(key->key, key->rune);
    // The file gets the token as typed, while the message shows the normalised name: "<C-U>" is
    // reported as "<C-u>".
    bool ok = Bang && config::persist_line("leader", token);
    report(e, message, Bang, ok);
    return Action::None;
}

Action map_listing(Editor* e, std::string_view) {
    // The listing replaces the buffer's text and clears its modified flag.
    if (e->modified) {
        editor_set_status(e, "E: unsaved changes \xE2\x80\x94 :w first");
        return Action::None;
    }
    _show_map_listing(e);
    return Action::None;
}

// The next run of non-blanks from `pos`, which moves past it.
std::string_view next_word(std::string_view text, size_t& pos) {
    size_t start = text.find_first_not_of(blanks_tabs, pos);
    if (start == std::string_view::npos) {
        // With only blanks left, `pos` goes to the end, so further calls return empty words too.
        // The map command relies on this to read three words before checking any of them.
        pos = text.size();
        return {};
    }
    size_t end = text.find_first_of(blanks_tabs, start);
    if (end == std::string_view::npos) end = text.size();
    pos = end;
    return text.substr(start, end - start);
}

template <bool Bang> Action map(Editor* e, std::string_view argument) {
    std::string_view args = _trim(argument, blanks_tabs);
    // Blanks alone count as no argument, so "map  \t " shows the listing just as "map" does.
    if (args.empty()) return map_listing(e, {});
    size_t pos = 0;
    std::string_view mode = next_word(args, pos);
    std::string_view keys = next_word(args, pos);
    std::string_view name = next_word(args, pos);
    // A missing mode or key leaves `name` empty as well, so one test covers every short line. The
    // fourth read rejects extra words: "n H MoveLineStart extra" gets the usage message.
    if (name.empty() || !next_word(args, pos).empty()) {
        editor_set_status(e, "E: usage: map[!] <mode> <key> <command>");
        return Action::None;
    }
    std::optional<Mode_Tables> tables = binding_tables_for_mode(e, mode);
    if (!tables) {
        editor_set_status(e, "E: unknown mode '" + std::string(mode) +
                                 "' \xE2\x80\x94 use n/i/v/c/s/r/fd/fo/so/ft/sm");
        return Action::None;
    }
    std::optional<Key_Sequence> seq = parse_key_sequence(keys, e->leader.key, e->leader.rune);
    if (!seq) {
        editor_set_status(e, "E: invalid key '" + std::string(keys) + "'");
        return Action::None;
    }
    std::optional<Command> command = command_from_name(name);
    if (!command) {
        editor_set_status(e, "E: unknown command name '" + std::string(name) + "'");
        return Action::None;
    }
    // Asked before anything is bound or saved, so a refused command leaves neither a key nor a
    // config line behind.
    if (!allow_binding(e, *command)) return Action::None;
    _bind_keys(*tables, *seq, *command);
    // The canonical mode name makes "map! n H" and "map! normal H" share one config line. The keys
    // stay as typed, so "<leader>f" is saved unresolved and follows whatever leader is set when
    // the line is replayed.
    std::string mode_keys = "map " + std::string(tables->canonical) + " " + std::string(keys);
    std::string message = mode_keys + " \xE2\x86\x92 " + std::string(name);
    bool ok = Bang && config::persist_line(mode_keys, name);
    report(e, message, Bang, ok);
    return Action::None;
}

constexpr Exec_Entry pane_style_rows[] = {
    exact("pane", pane<false>),
    exact("pane!", pane<true>),
    prefix("pane ", pane<false>, true),
    prefix("pane! ", pane<true>, true),
    exact("debugfontsize", debugfontsize_show),
    exact("debugfontsize!", debugfontsize_reset),
    prefix("debugfontsize ", debugfontsize<false>, true),
    prefix("debugfontsize! ", debugfontsize<true>, true),
};
constexpr Exec_Entry theme_rows[] = {
    exact("theme", show_theme),
    prefix("theme! ", set_theme_bang, true),
    prefix("theme ", set_theme, true),
    prefix("color! ", set_color<true>, true),
    prefix("color ", set_color<false>, true),
};
// The prefixes end in a space, which keeps "map " from matching "map! ..."; it also means that
// "map!" followed by a tab matches no row here.
constexpr Exec_Entry map_leader_rows[] = {
    exact("leader", show_leader),
    prefix("leader ", set_leader<false>, true),
    prefix("leader! ", set_leader<true>, true),
    exact("map", map_listing),
    exact("map!", map_listing),
    prefix("map ", map<false>, true),
    prefix("map! ", map<true>, true),
};

} // namespace

namespace chain {

// The row tables and their handlers are local to this file; these three groups are what the
// command chain can reach.
const Group pane_styles{pane_style_rows};
const Group theme{theme_rows};
const Group map_leader{map_leader_rows};

} // namespace chain

} // namespace editor
