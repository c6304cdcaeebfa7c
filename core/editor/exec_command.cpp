#include "core/editor/exec_command.h"

#include <cstdio>

#include "core/buffer/cursor.h"
#include "core/cmdline/parse_int.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/editor/trim.h"
#include "core/elog/elog.h"

namespace editor {

bool applying_config = false;
bool set_by_hand[static_cast<size_t>(Hand_Set::Count)] = {};
int64_t& key_press_depth() {
    thread_local int64_t depth = 0;
    return depth;
}

namespace {

// N: the cursor to line N − 1, column 0, and the line to the middle of the view.
Action goto_line(Editor* e, int64_t n) {
    buffer::cursor_set(e->cursor, e->rope, n - 1, 0, true);
    buffer::cursor_center_view(e->cursor);
    return Action::None;
}

// The chain up to the number test (which stands after the substitute forms and before "leader"
// and "map"). Built commands join it in the order the command set gives; until a family of
// commands is built its words end as unknown commands.
constexpr std::span<const Exec_Entry> chain_before_number{};

// The commands the first test looks at for texts of these lengths, before the chain.
constexpr Exec_Entry by_length[] = {
    {Exec_Entry::Kind::Exact, "q", false, nullptr},
    {Exec_Entry::Kind::Exact, "q!", false, nullptr},
    {Exec_Entry::Kind::Exact, "help", false, nullptr},
    {Exec_Entry::Kind::Exact, "project", false, nullptr},
};

constexpr Exec_Entry project_prefix{Exec_Entry::Kind::Prefix, "project ", true, nullptr};
constexpr Exec_Entry swap_recover{Exec_Entry::Kind::Exact, "swap-recover", false, nullptr};
constexpr Exec_Entry swap_discard{Exec_Entry::Kind::Exact, "swap-discard", false, nullptr};

} // namespace

bool _exec_entry_matches(const Exec_Entry& entry, std::string_view text,
                         std::string_view& argument) {
    if (!entry.run) return false;
    if (entry.kind == Exec_Entry::Kind::Exact) {
        argument = {};
        return text == entry.text;
    }
    if (text.substr(0, entry.text.size()) != entry.text) return false;
    if (text.size() == entry.text.size() && !entry.bare_ok) return false;
    argument = text.substr(entry.text.size());
    return true;
}

namespace {

std::optional<Action> try_entry(Editor* e, const Exec_Entry& entry, std::string_view text) {
    std::string_view argument;
    if (!_exec_entry_matches(entry, text, argument)) return std::nullopt;
    return entry.run(e, argument);
}

} // namespace

std::optional<Action> _exec_chain(Editor* e, std::string_view text,
                                  std::span<const Exec_Entry> chain) {
    for (const Exec_Entry& entry : chain)
        if (auto r = try_entry(e, entry, text)) return r;
    return std::nullopt;
}

Action _exec_command(Editor* e) {
    std::string_view text = e->cmdline.view();
    size_t n = text.size();
    for (const Exec_Entry& entry : by_length)
        if (entry.text.size() == n)
            if (auto r = try_entry(e, entry, text)) return *r;
    if (n >= 8 && project_prefix.run && text.substr(0, 8) == "project ")
        return project_prefix.run(e, _trim(text.substr(8), " \t"));
    if (n == 12) {
        if (auto r = try_entry(e, swap_recover, text)) return *r;
        if (auto r = try_entry(e, swap_discard, text)) return *r;
    }
    if (auto r = _exec_chain(e, text, chain_before_number)) return *r;
    if (std::optional<int64_t> line = cmdline::parse_int(text); line && *line >= 1)
        return goto_line(e, *line);
    char msg[512];
    std::snprintf(msg, sizeof msg, "E: unknown command ':%.*s'", static_cast<int>(n), text.data());
    editor_set_status(e, msg);
    return Action::None;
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
    if (!applying_config) set_by_hand[static_cast<size_t>(family)] = true;
}

void refuse_unattended(Editor* e, std::string_view what) {
    char line[512];
    std::snprintf(line, sizeof line, "refused %.*s: no key press or click behind it",
                  static_cast<int>(what.size()), what.data());
    elog::write(elog::Level::Warn, "core/editor", line);
    if (e) editor_set_status(e, "E: only a key press or click in the editor can do that");
}

} // namespace editor
