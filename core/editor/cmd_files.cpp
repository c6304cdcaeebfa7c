// File, buffer, window and navigation commands: their rows of the ':' chain.
#include "core/editor/cmd_files.h"

#include <algorithm>
#include <cstddef>

#include "core/app_memory/app_memory.h"
#include "core/buffer/fold.h"
#include "core/buffer/journal.h"
#include "core/editor/editor.h"
#include "core/editor/exec_chain.h"
#include "core/editor/exec_command.h"
#include "core/editor/host_slots.h"
#include "core/editor/search.h"
#include "core/editor/status.h"
#include "core/editor/substitute.h"
#include "core/editor/swap.h"
#include "core/editor/trim.h"
#include "core/elog/elog.h"
#include "core/files/files.h"

namespace editor {

// Holds no ownership. A later mention overwrites an earlier one, and destroying the mentioned
// editor has to reset it to null, or the reader would be left with a dangling pointer.
Editor* pending_mention = nullptr;

// Generated at build time from docs/help.md.
extern const unsigned char help_manual[];
extern const std::size_t help_manual_size;

// The view points straight into the embedded bytes, so nothing is copied or freed and it stays
// valid for the whole run. Its length comes from the size constant, so no terminating zero is
// needed.
std::string_view help_text() {
    return {reinterpret_cast<const char*>(help_manual), help_manual_size};
}

// Swaps the whole document in place: the old rope and cursor go back to the pool, new ones are
// built, and each field that described the old file is reset. Modified flags are not checked here,
// so a caller must refuse unsaved edits first, as help does. The undo and redo stacks are left
// alone.
void _load_help(Editor* e) {
    _swap_flush_wait(e); // its worker reads the nodes released here
    buffer::Allocator alloc = rope_alloc(e);
    buffer::rope_release(e->rope, alloc);
    if (e->cursor) buffer::cursor_destroy(e->cursor, alloc);
    // The undo and redo stacks stay, and their snapshots are roots of this pool: its blocks go
    // back at once only when nothing holds a node any more.
    if (e->rope_pool.live_nodes == 0) buffer::rope_pool_free_all(&e->rope_pool);
    // Creation can fail and leave the rope null, which is why the insert below tests it. The
    // insert returns the new root, so its result has to be stored back.
    e->rope = buffer::rope_create(alloc);
    e->cursor = buffer::cursor_create(alloc, &e->folds);
    if (!e->folds.folds.empty()) buffer::folds_clear(&e->folds);
    if (e->rope) e->rope = buffer::rope_insert(e->rope, 0, help_text(), alloc);
    // Zeroing the whole buffer first means the copied name is followed by zeros, and no tail of a
    // longer old path survives behind "help.md".
    std::fill(e->path.begin(), e->path.end(), '\0');
    std::string_view name = "help.md";
    std::copy(name.begin(), name.end(), e->path.begin());
    e->cursors.clear();
    e->modified = false;
    e->read_only = true;
    e->backup_pending = false;
    e->backup_mtime = 0;
    e->read_only_before_backup = false;
    e->swap_dirty = false;
    e->swap_written_at = 0;
    // Caches stamped with the edit count describe the old text.
    e->edit_count += 1;
    e->last_edit_seq = buffer::edit_seq_now();
    e->diagnostics.clear();
    e->sem_tokens.clear();
    // The old file's git base says nothing about the manual.
    gitdiff::editor_clear(&e->gitdiff);
    e->hscroll = 0;
    e->hscroll_valid = false;
}

namespace {

using K = Exec_Entry::Kind;

using chain::exact;
using chain::prefix;

void set_text(Editor* e, std::string_view text) {
    e->action_text.set(text, 4095);
}

// Returns Action::None so that a command can report the refusal and stop in a single return
// statement. The message names the editor that holds the edits, which need not be the one the
// command ran in.
Action refuse_unsaved(Editor* e, const Editor* unsaved, std::string_view hint) {
    editor_set_status(e, _unsaved_changes_message(unsaved, hint));
    return Action::None;
}

// The first modified editor other than this one, over every tab.
Editor* other_unsaved_editor(Editor* e) {
    if (!find_modified_hook) return nullptr;
    // The hook answers the first modified editor; this one must not hide the others.
    bool was_modified = e->modified;
    // With the flag lowered, the hook skips this editor and goes on to the next modified one. The
    // flag must be restored straight after the call, because the caller's buffer is still unsaved.
    // Example: with main.c and other.c both modified, ":wq" in main.c gets other.c here.
    e->modified = false;
    Editor* other = find_modified_hook();
    e->modified = was_modified;
    return other == e ? nullptr : other;
}

// Quitting and buffer switching.

Action quit(Editor* e, std::string_view) {
    // Passing true widens the search from this editor to all open ones, since quitting closes them
    // together. The message then names whichever unsaved editor was found.
    if (Editor* unsaved = find_unsaved_editor(e, true))
        return refuse_unsaved(e, unsaved, ":q! to force quit");
    return Action::Quit;
}
Action quit_forced(Editor*, std::string_view) {
    return Action::Quit;
}
Action buffer_next(Editor*, std::string_view) {
    return Action::PaneBufNext;
}
Action buffer_prev(Editor*, std::string_view) {
    return Action::PaneBufPrev;
}
// Closing one buffer normally puts only its own edits at risk. When it is the last window,
// closing_last_window() turns the check into the same wide one that quit makes. So ":bd" passes
// with other.c unsaved while another window remains, and is refused when none does.
Action buffer_close(Editor* e, std::string_view) {
    if (Editor* unsaved = find_unsaved_editor(e, closing_last_window()))
        return refuse_unsaved(e, unsaved, ":bd! to force");
    return Action::CloseBuffer;
}
Action buffer_close_forced(Editor*, std::string_view) {
    return Action::CloseBuffer;
}

// Proposals.

bool in_proposal_pane(const Editor* e) {
    // A proposal id of zero marks an ordinary buffer. The guarded rows of proposal_rows use this
    // test to decide whether they apply.
    return e->proposal_id != 0;
}

Action mention(Editor* e, std::string_view) {
    pending_mention = e;
    return Action::None;
}
// Shared path of accept (1) and reject (2). Each check that fails leaves proposal_verdict as it
// was. A user may change their mind while the value is still pending: accept followed by reject
// ends at 2.
Action verdict(Editor* e, std::string_view what, uint8_t value) {
    if (!in_proposal_pane(e)) {
        editor_set_status(e, "E: not a proposal pane");
        return Action::None;
    }
    // A verdict has to come from a key press or click, so a command run as text by a script stops
    // here and cannot answer for the user.
    if (!user_answers()) {
        refuse_unattended(e, what);
        return Action::None;
    }
    // Withdrawn already: its answer is on its way.
    if (e->proposal_verdict == proposal_withdrawn) return Action::None;
    e->proposal_verdict = value;
    return Action::None;
}
Action accept(Editor* e, std::string_view) {
    return verdict(e, "accept", 1);
}
Action reject(Editor* e, std::string_view) {
    return verdict(e, "reject", 2);
}
Action proposal_hint(Editor* e, std::string_view) {
    editor_set_status(e, "proposal: :accept applies and saves it, :reject discards it");
    return Action::None;
}

// Saving and opening.

Action save(Editor* e, std::string_view) {
    if (_refuse_read_only(e)) return Action::None;
    if (editor_path(e).empty()) {
        editor_set_status(e, "E: no filename");
        return Action::None;
    }
    return Action::SaveFile;
}
// Runs the checks of save first, so a read-only or nameless buffer neither saves nor quits. This
// buffer's own modified flag is no obstacle, because the returned action saves it.
Action save_and_quit(Editor* e, std::string_view argument) {
    if (save(e, argument) == Action::None) return Action::None;
    // Quitting now would lose the other buffers' edits: save this one and say which is left.
    if (Editor* unsaved = other_unsaved_editor(e)) {
        editor_set_status(e, _unsaved_changes_message(unsaved, ":q! to force quit"));
        return Action::SaveFile;
    }
    return Action::SaveAndQuit;
}
// Needs no existing path, since the argument supplies the name; a nameless buffer can be saved
// this way. The read-only check comes first, so a refusal leaves action_text untouched.
Action save_as(Editor* e, std::string_view argument) {
    if (_refuse_read_only(e)) return Action::None;
    set_text(e, _trim_blanks(argument));
    return Action::SaveFileAs;
}
// Only this editor's flag matters, because GotoFile replaces only this buffer.
Action open_file(Editor* e, std::string_view argument) {
    if (e->modified) {
        editor_set_status(e, "E: unsaved changes \xE2\x80\x94 use :e! to force");
        return Action::None;
    }
    set_text(e, _trim_blanks(argument));
    // A line number left by an earlier jump would otherwise be applied to the new file. If
    // action_line still held 7, ":e other.c" would carry that 7 along.
    e->action_line = 0;
    return Action::GotoFile;
}
Action open_file_forced(Editor* e, std::string_view argument) {
    set_text(e, _trim_blanks(argument));
    e->action_line = 0;
    return Action::GotoFile;
}

// Splits, tabs and new buffers: the text argument names the file to open, empty for none.

template <Action A> Action with_no_file(Editor* e, std::string_view) {
    // action_text keeps its value between commands, so it must be emptied. After ":tabe f", a bare
    // ":sp" would otherwise still carry "f" and name a file nobody asked for.
    e->action_text.clear();
    return A;
}
// The action is fixed at compile time by the row, so one body serves splits and tabs alike. For
// ":split  a.c " the prefix leaves " a.c ", which is trimmed to "a.c".
template <Action A> Action with_file(Editor* e, std::string_view argument) {
    set_text(e, _trim_blanks(argument));
    return A;
}
// Leaves action_text as an earlier command set it, so it suits only actions that do not read that
// text.
template <Action A> Action plain(Editor*, std::string_view) {
    return A;
}
Action enew(Editor* e, std::string_view) {
    if (e->modified) {
        editor_set_status(e, "E: unsaved changes \xE2\x80\x94 use :enew! to force");
        return Action::None;
    }
    return Action::Enew;
}

// Help, log, search, files, substitute and shell.

Action help(Editor* e, std::string_view) {
    // The manual replaces the text and clears the modified flag: edits would be lost unasked.
    if (e->modified) {
        editor_set_status(e, "E: unsaved changes \xE2\x80\x94 :w first");
        return Action::None;
    }
    _load_help(e);
    return Action::None;
}
// Goes the same way as ":sp file": the log's path becomes the text argument of a horizontal split.
// An empty path means no log file was opened.
Action open_log(Editor* e, std::string_view) {
    std::string path = elog::path();
    if (path.empty()) {
        editor_set_status(e, "log: not initialised (no $HOME / $USERPROFILE)");
        return Action::None;
    }
    set_text(e, path);
    return Action::SplitH;
}
// A zero length is what counts as no pattern; the stored characters need no clearing.
Action noh(Editor* e, std::string_view) {
    e->search_pattern.len = 0;
    return Action::None;
}
template <Action A> Action search_for(Editor* e, std::string_view argument) {
    std::string_view pattern = _trim_blanks(argument);
    // Returning before either setter keeps the previous word and pattern when the argument is
    // blank. Otherwise ":grep  a b " stores "a b" in both: the outer blanks go, the inner one
    // stays.
    if (pattern.empty()) return Action::None;
    editor_set_action_word(e, pattern);
    editor_set_search_pattern(e, pattern);
    return A;
}
Action list_files(Editor*, std::string_view) {
    return Action::None;
}
// The project root is looked up from this editor's path. With no root found there is no cached
// listing to drop, and the command ends quietly.
Action files_refresh(Editor* e, std::string_view) {
    std::pmr::string root = grep::find_project_root(editor_path(e), app_memory::pool_resource());
    if (!root.empty()) files::invalidate(root);
    return Action::None;
}
// The argument starts after the first slash, so "s/a/b/" arrives as "a/b/". It is passed on
// untrimmed because blanks can belong to the pattern or the replacement. The false limits the work
// to the current line, while substitute_all passes true for the whole buffer.
Action substitute_line(Editor* e, std::string_view argument) {
    _do_replace_cmd(e, argument, false, app_memory::pool_resource());
    return Action::None;
}
Action substitute_all(Editor* e, std::string_view argument) {
    _do_replace_cmd(e, argument, true, app_memory::pool_resource());
    return Action::None;
}
Action shell(Editor* e, std::string_view argument) {
    std::string_view command = _trim_blanks(argument);
    // A blank command starts no shell and leaves the earlier action_text in place.
    if (command.empty()) return Action::None;
    set_text(e, command);
    return Action::ShellExec;
}

constexpr Exec_Entry buffer_rows[] = {
    exact("bn", buffer_next),
    exact("bnext", buffer_next),
    exact("bp", buffer_prev),
    exact("bprev", buffer_prev),
    exact("bprevious", buffer_prev),
    exact("bd", buffer_close),
    exact("bdelete", buffer_close),
    exact("bc", buffer_close),
    exact("bclose", buffer_close),
    exact("bd!", buffer_close_forced),
    exact("bdelete!", buffer_close_forced),
    exact("bc!", buffer_close_forced),
    exact("bclose!", buffer_close_forced),
};

// The last four rows carry a guard, so outside a proposal pane they do not match and ":x" stays an
// unknown command. "w" and "wq" also appear in file_window_rows, so this group has to be tried
// first for the hint to replace a save.
constexpr Exec_Entry proposal_rows[] = {
    exact("mention", mention),
    exact("accept", accept),
    exact("reject", reject),
    {K::Exact, "w", false, proposal_hint, in_proposal_pane},
    {K::Exact, "wq", false, proposal_hint, in_proposal_pane},
    {K::Exact, "x", false, proposal_hint, in_proposal_pane},
    {K::Prefix, "w ", true, proposal_hint, in_proposal_pane},
};

// The blank or tab that ends a prefix is part of the match. It keeps "sp " from taking "split
// a.c", and it lets exact "sp" and prefix "sp " lead to different handlers. A tab is matched only
// where a row spells it out.
constexpr Exec_Entry file_window_rows[] = {
    exact("w", save),
    exact("wq", save_and_quit),
    prefix("w ", save_as),
    prefix("e ", open_file),
    prefix("e! ", open_file_forced),
    exact("sp", with_no_file<Action::SplitH>),
    exact("split", with_no_file<Action::SplitH>),
    prefix("sp ", with_file<Action::SplitH>),
    prefix("sp\t", with_file<Action::SplitH>),
    prefix("split ", with_file<Action::SplitH>),
    exact("vsp", with_no_file<Action::SplitV>),
    exact("vsplit", with_no_file<Action::SplitV>),
    prefix("vsp ", with_file<Action::SplitV>),
    prefix("vsp\t", with_file<Action::SplitV>),
    prefix("vsplit ", with_file<Action::SplitV>),
    exact("tabnew", with_no_file<Action::TabNew>),
    prefix("tabe ", with_file<Action::TabNew>),
    exact("tabn", plain<Action::TabNext>),
    exact("tabnext", plain<Action::TabNext>),
    exact("tabp", plain<Action::TabPrev>),
    exact("tabprev", plain<Action::TabPrev>),
    exact("tabc", plain<Action::TabClose>),
    exact("tabclose", plain<Action::TabClose>),
    exact("enew", enew),
    exact("enew!", plain<Action::Enew>),
    exact("new", plain<Action::SplitHNew>),
    exact("vnew", plain<Action::SplitVNew>),
};

constexpr Exec_Entry log_rows[] = {exact("log", open_log), exact("logs", open_log)};
constexpr Exec_Entry noh_rows[] = {exact("noh", noh), exact("nohlsearch", noh)};
// Case tells the first two rows apart: "find " gives OpenSearch and "Find " gives OpenSearchAll.
constexpr Exec_Entry search_rows[] = {
    prefix("find ", search_for<Action::OpenSearch>),
    prefix("Find ", search_for<Action::OpenSearchAll>),
    prefix("grep ", search_for<Action::OpenGrep>),
    exact("files", list_files),
    exact("files!", files_refresh),
    prefix("files ", list_files),
};
constexpr Exec_Entry substitute_rows[] = {
    prefix("s/", substitute_line),
    prefix("%s/", substitute_all, true),
};
constexpr Exec_Entry shell_rows[] = {prefix("!", shell)};

} // namespace

namespace chain {

// The handlers sit in an unnamed namespace, so other files can reach these three only through the
// constants here.
const Run run_q = quit;
const Run run_q_bang = quit_forced;
const Run run_help = help;

const Group buffers{buffer_rows};
const Group proposals{proposal_rows};
const Group files_windows{file_window_rows};
const Group log{log_rows};
const Group noh{noh_rows};
const Group search{search_rows};
const Group substitute{substitute_rows};
const Group shell{shell_rows};

} // namespace chain

} // namespace editor
