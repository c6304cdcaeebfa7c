/*
 * Interprets one ":" line. _exec_command sets whose line it is and whether settings may be
 * written, then exec_line tries a few fixed words, the groups before the number test, a line
 * number, the groups after it, and finally reports an unknown command. The first entry that takes
 * the text ends the search, so the order of the tables is the precedence. The process-wide hand
 * marks let a replay of the startup file leave alone what the user has changed since.
 */
#include "core/editor/exec_command.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/buffer/cursor.h"
#include "core/cmdline/parse_int.h"
#include "core/config/config.h"
#include "core/editor/editor.h"
#include "core/editor/exec_chain.h"
#include "core/editor/status.h"
#include "core/editor/trim.h"
#include "core/elog/elog.h"

namespace editor {

bool applying_config = false;
bool set_by_hand[static_cast<size_t>(Hand_Set::Count)] = {};
namespace {

// N: the cursor to line N − 1, column 0, and the line to the middle of the view.
Action goto_line(Editor* e, int64_t n) {
    // The caller passes only n of 1 or more, so ":1" gives index 0 and the index is never
    // negative. Centring comes second because it works from the new cursor line.
    buffer::cursor_set(e->cursor, e->rope, n - 1, 0, true);
    buffer::cursor_center_view(e->cursor);
    return Action::None;
}

// The commands the first test looks at for texts of these lengths, before the chain.
const Exec_Entry* by_length() {
    // Built on the first call, so the run pointers defined in other source files are not copied
    // during static initialisation. The index constants below depend on this order.
    static const Exec_Entry entries[] = {
        {Exec_Entry::Kind::Exact, "q", false, chain::run_q},
        {Exec_Entry::Kind::Exact, "q!", false, chain::run_q_bang},
        {Exec_Entry::Kind::Exact, "help", false, chain::run_help},
        {Exec_Entry::Kind::Exact, "project", false, chain::run_project},
        {Exec_Entry::Kind::Exact, "swap-recover", false, chain::run_swap_recover},
        {Exec_Entry::Kind::Exact, "swap-discard", false, chain::run_swap_discard},
    };
    return entries;
}
constexpr size_t by_length_count = 4;
constexpr size_t swap_recover_index = 4;
constexpr size_t swap_discard_index = 5;

} // namespace

bool _exec_entry_matches(const Exec_Entry& entry, std::string_view text,
                         std::string_view& argument) {
    // A command without a function matches nothing, so its text falls through to later entries.
    if (!entry.run) return false;
    if (entry.kind == Exec_Entry::Kind::Exact) {
        argument = {};
        return text == entry.text;
    }
    if (text.substr(0, entry.text.size()) != entry.text) return false;
    // With the prefix "fontsize ", the text "fontsize 14" gives the argument "14", while the
    // prefix alone is refused unless bare_ok. The argument is not trimmed.
    if (text.size() == entry.text.size() && !entry.bare_ok) return false;
    argument = text.substr(entry.text.size());
    return true;
}

namespace {

std::optional<Action> try_entry(Editor* e, const Exec_Entry& entry, std::string_view text) {
    std::string_view argument;
    if (!_exec_entry_matches(entry, text, argument)) return std::nullopt;
    if (entry.when && !entry.when(e)) return std::nullopt;
    // Even Action::None comes back as a filled optional, so a command that ran always stops the
    // search.
    return entry.run(e, argument);
}

} // namespace

std::optional<Action> _exec_chain(Editor* e, std::string_view text,
                                  std::span<const Exec_Entry> chain) {
    for (const Exec_Entry& entry : chain)
        if (auto r = try_entry(e, entry, text)) return r;
    return std::nullopt;
}

namespace {

Action exec_line(Editor* e) {
    std::string_view text = e->cmdline.view();
    size_t n = text.size();
    const Exec_Entry* first = by_length();
    for (size_t i = 0; i < by_length_count; ++i)
        if (first[i].text.size() == n)
            if (auto r = try_entry(e, first[i], text)) return *r;
    if (n >= 8 && chain::run_project_sub && text.substr(0, 8) == "project ")
        return chain::run_project_sub(e, _trim(text.substr(8), " \t"));
    // Both swap words are 12 characters long.
    if (n == 12) {
        if (auto r = try_entry(e, first[swap_recover_index], text)) return *r;
        if (auto r = try_entry(e, first[swap_discard_index], text)) return *r;
    }
    for (const chain::Group* group : chain::before_number())
        if (auto r = _exec_chain(e, text, *group)) return *r;
    // ":12" goes to line index 11. Zero and negative numbers fail the test and go on to the later
    // groups.
    if (std::optional<int64_t> line = cmdline::parse_int(text); line && *line >= 1)
        return goto_line(e, *line);
    for (const chain::Group* group : chain::after_number())
        if (auto r = _exec_chain(e, text, *group)) return *r;
    char msg[512];
    // The view need not end in a null byte, hence the explicit length. An overlong line is cut to
    // fit the buffer.
    std::snprintf(msg, sizeof msg, "E: unknown command ':%.*s'", static_cast<int>(n), text.data());
    editor_set_status(e, msg);
    return Action::None;
}

} // namespace

Action _exec_command(Editor* e) {
    // The line runs as whoever wrote it: a line a peer wrote into is the peer's, whoever's key
    // runs it.
    Origin_Scope line(e->cmdline_origin);
    if (settings_writable()) {
        // A command may run another line through this function. Only the outermost call drops
        // leftover rewrites; a nested one doing so would lose those the outer line has already
        // made.
        thread_local int64_t depth = 0;
        if (depth == 0) config::take_rewrites(); // not this line's
        ++depth;
        Action a = exec_line(e);
        --depth;
        for (const config::Rewrite& r : config::take_rewrites())
            startup_file_rewritten(config::file_path(), r.before, r.after);
        return a;
    }
    std::string_view text = e->cmdline.view();
    // Copied before the run, because the command may change the command line that text points
    // into.
    std::string word(text.substr(0, std::min(text.size(), size_t{64})));
    // Must exist before the line runs to count its refused writes. The command itself still runs
    // and its action is returned.
    config::Writes_Refused refused;
    Action a = exec_line(e);
    if (refused.refused() > 0) refuse_unattended(e, word);
    return a;
}

std::string _persist_note(std::string_view message, bool ok) {
    std::string out(message);
    out += ok ? " (persisted)" : " \xE2\x80\x94 not saved: ~/.editor could not be read or written";
    return out;
}

bool _replay_skips(Hand_Set family) {
    return applying_config && set_by_hand[static_cast<size_t>(family)];
}

void _mark_set_by_hand(Hand_Set family) {
    // A replay must not mark: the first editor's replay would otherwise make the next one skip the
    // same setting.
    if (!applying_config) set_by_hand[static_cast<size_t>(family)] = true;
}

namespace chain {

std::span<const Group* const> before_number() {
    // Holds addresses of the groups, not copies, so each span is read when a command runs. It is
    // static because the returned span points into it.
    static const Group* const groups[] = {
        &swap_abort,
        &buffers,
        &mcp_command,
        &mcp_setting,
        &release,
        &updatecheck_setting,
        &proposals,
        &files_windows,
        &display_settings_before_diff,
        &diff,
        &display_settings_after_diff,
        &log,
        &loglevel_ai,
        &font,
        &fontsize,
        &lsp,
        &debug_panes,
        &floats,
        &dbg_test,
        &debug_control,
        &run,
        &fontsize_bang,
        &pane_styles,
        &fontsize_prefix,
        &theme,
        &noh,
        &ghost,
        &search,
        &lists_debug,
        &lists_tools,
        &tree_prompts,
        &debug_prompts,
        &refs_symbols,
        &substitute,
    };
    return groups;
}

std::span<const Group* const> after_number() {
    static const Group* const groups[] = {
        &map_leader, &plugins_lua, &shell, &chat, &chat_settings, &cwd,
    };
    return groups;
}

} // namespace chain

} // namespace editor
