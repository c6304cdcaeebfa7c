// Chat, file-tree, inline-diff, float and other tool commands: their rows of the ':' chain.
#include <cstdio>
#include <string>

#include "core/editor/cmd_rows.h"
#include "core/editor/diff_view.h"
#include "core/editor/editor.h"
#include "core/editor/exec_chain.h"
#include "core/editor/ghost.h"
#include "core/editor/process_settings.h"
#include "core/editor/status.h"
#include "core/editor/trim.h"
#include "platform/fs.h"

namespace editor::chain {

namespace {

using K = Exec_Entry::Kind;

// For forms that the chain would pass on to nothing else: they end as an unknown command.
Action unknown(Editor* e, std::string_view prefix, std::string_view rest) {
    // A row's function gets only what follows its prefix, so the two parts are joined again to
    // show the line as typed: "chat-" and "colour red" give ':chat-colour red'.
    std::string text(prefix);
    text += rest;
    status_with(e, "E: unknown command ':%.*s'", text);
    return Action::None;
}

// ---- inline diff

Action diff_toggle(Editor* e, std::string_view) {
    return inline_diff_toggle(e);
}

// The reset also puts the base back to Head, so a later ':diff all' opens against HEAD and not
// against the last revision.
Action diff_off(Editor* e, std::string_view) {
    inline_diff_reset(e);
    editor_set_status(e, "diff off (base HEAD)");
    return Action::GitdiffRefresh;
}

Action diff_all(Editor* e, std::string_view) {
    // Only a Revision base can be handed on as the text of the repository diff. With a File base,
    // a Head base or an empty name the text is "HEAD".
    if (e->diff_base_kind == Diff_Base_Kind::Revision && e->diff_base_name.len > 0)
        e->action_text.set(e->diff_base_name.view());
    else
        e->action_text.set("HEAD");
    return Action::OpenRepoDiff;
}

bool is_regular_file(std::string_view name) {
    return platform::fs::is_regular_file(std::string(name));
}

Action diff_base(Editor* e, std::string_view rest) {
    // ':diff ' followed by blanks alone still matches the prefix row, and the empty check must
    // come before base.front() is read. The message gets the untrimmed rest, so it shows the
    // blanks as typed.
    std::string_view base = _trim(rest);
    if (base.empty()) return unknown(e, "diff ", rest);
    // The file test comes before the dash test: an existing regular file named "-x" is a File
    // base, while "-x" without such a file is refused below.
    bool file = is_regular_file(base);
    // The base goes to git as a revision: one that looks like an option is never passed on.
    if (!file && base.front() == '-') {
        status_with(e, "E: not a revision: %.*s", base);
        return Action::None;
    }
    // Both refusals have returned by now, so a rejected line leaves the earlier base and the diff
    // switches as they were.
    inline_diff_set_base(e, file ? Diff_Base_Kind::File : Diff_Base_Kind::Revision, base);
    e->diff_on = true;
    e->diff_dirty = true;
    e->gitdiff.disabled = false;
    // The name is read back from the editor, so the message shows the base as it was stored.
    status_with(e, file ? "inline diff on (vs file %.*s)" : "inline diff on (vs %.*s)",
                e->diff_base_name.view());
    return Action::GitdiffRefresh;
}

// 'diff off' and 'diff all' also begin with "diff ", but they have rows of their own, so "off" and
// "all" do not reach diff_base as revision names.
const Exec_Entry diff_rows[] = {
    {K::Exact, "diff", false, diff_toggle},
    {K::Exact, "diff off", false, diff_off},
    {K::Exact, "diff all", false, diff_all},
    {K::Prefix, "diff ", false, diff_base},
};

// ---- floats, lists and associations

const Exec_Entry float_rows[] = {
    {K::Exact, "float", false, just<Action::FloatToggleMru>},
    {K::Exact, "float results", false, just<Action::FloatToggleResults>},
    {K::Exact, "float chat", false, just<Action::FloatToggleChat>},
    {K::Exact, "float proc", false, just<Action::FloatToggleProc>},
    {K::Exact, "float reset", false, just<Action::FloatReset>},
    {K::Exact, "float dbg", false, just<Action::DbgTogglePanes>},
};

// Text, anchor and kind describe one ghost together and are reset together, so no old column or
// kind outlives the text.
Action ghost_clear(Editor* e, std::string_view) {
    e->ghost.clear();
    e->ghost_anchor = 0;
    e->ghost_kind = 0;
    editor_set_status(e, "ghost cleared");
    return Action::None;
}

// The text is passed on untrimmed, because blanks can be part of what is to be inserted: 'ghost ()
// {  }' keeps both inner blanks.
Action ghost_set(Editor* e, std::string_view text) {
    editor_set_ghost(e, text, 1);
    return Action::None;
}

const Exec_Entry ghost_rows[] = {
    {K::Exact, "ghost", false, ghost_clear},
    {K::Prefix, "ghost ", false, ghost_set},
};

// The row's function has no parameter for the variant, so it is fixed at compile time. Both forms
// write action_line: 'assoc' has to put 0 there, or a value left by an earlier command would be
// read as its own.
template <int64_t All> Action assoc(Editor* e, std::string_view) {
    e->action_line = All;
    return Action::AssocRegister;
}

const Exec_Entry list_rows[] = {
    {K::Exact, "marks", false, just<Action::OpenMarks>},
    {K::Exact, "assoc", false, assoc<0>},
    {K::Exact, "assoc all", false, assoc<1>},
    {K::Exact, "assoc-remove", false, just<Action::AssocRemove>},
    {K::Exact, "unassoc", false, just<Action::AssocRemove>},
    {K::Exact, "tree", false, just<Action::TreeToggle>},
};

// ---- file-tree prompts

Action tree_prompt(Editor* e, std::string_view name, const char* refusal, Action a) {
    // The pane is checked before anything is stored, so a refused prompt leaves action_text alone
    // and only sets the status.
    if (e->picker != PickerKind::FileTree) {
        editor_set_status(e, refusal);
        return Action::None;
    }
    // Only spaces are cut from the ends here, while the default set of _trim also takes tabs.
    // Blanks inside the name stay.
    e->action_text.set(_trim(name, " "));
    return a;
}

Action tree_add(Editor* e, std::string_view name) {
    return tree_prompt(e, name, "E: :tree-add only works in the file tree pane", Action::TreeAdd);
}
Action tree_mkdir(Editor* e, std::string_view name) {
    return tree_prompt(e, name, "E: :tree-mkdir only works in the file tree pane",
                       Action::TreeMkdir);
}
Action tree_find(Editor* e, std::string_view name) {
    return tree_prompt(e, name, "E: :tree-find only works in the file tree pane", Action::TreeFind);
}
Action tree_rename(Editor* e, std::string_view name) {
    return tree_prompt(e, name, "E: :tree-rename only works in the file tree pane",
                       Action::TreeRename);
}
// Both forms return TreeDelete and differ only in action_line: 0 for 'tree-delete', 1 for
// 'tree-delete!'.
template <int64_t Bang> Action tree_delete(Editor* e, std::string_view name) {
    Action a = tree_prompt(e, name, "E: :tree-delete only works in the file tree pane",
                           Action::TreeDelete);
    // The integer is written only when the prompt was accepted; after a refusal the result is None
    // and action_line keeps its value.
    if (a == Action::TreeDelete) e->action_line = Bang;
    return a;
}

// The blank at the end of each prefix keeps the two delete forms apart: in 'tree-delete! old' the
// character after "tree-delete" is '!', so the row without the bang does not match.
const Exec_Entry tree_rows[] = {
    {K::Prefix, "tree-add ", false, tree_add},
    {K::Prefix, "tree-mkdir ", false, tree_mkdir},
    {K::Prefix, "tree-find ", false, tree_find},
    {K::Prefix, "tree-rename ", false, tree_rename},
    {K::Prefix, "tree-delete ", false, tree_delete<0>},
    {K::Prefix, "tree-delete! ", false, tree_delete<1>},
};

// ---- chat

Action chat_deny_reason(Editor* e, std::string_view reason) {
    // The row has cut off "deny ", but the chat command needs its verb, so it is put back. The
    // reason is not trimmed, and an empty one gives "deny ".
    std::string text = "deny ";
    text += reason;
    e->chat_command.set(text, 512);
    return Action::ChatCommand;
}

Action chat_dash(Editor* e, std::string_view rest) {
    // Without a blank, find returns npos and substr takes the whole rest. "model big-model-1"
    // gives "model", and "plan" gives "plan".
    std::string_view word = rest.substr(0, rest.find(' '));
    // Whole words are compared, so "models" is not taken for "model". This comes before the pane
    // check, so a misspelt word is reported as unknown in every pane.
    if (word != "model" && word != "effort" && word != "mode" && word != "plan")
        return unknown(e, "chat-", rest);
    if (!is_chat_buffer(e)) {
        editor_set_status(e, "E: not a chat pane");
        return Action::None;
    }
    e->chat_command.set(rest, 512);
    return Action::ChatCommand;
}

// The prefix of this row has no blank at its end, so a bare ':answer' lands here too and passes on
// an empty text.
Action chat_answer(Editor* e, std::string_view rest) {
    e->chat_command.set(_trim(rest), 512);
    return Action::ChatAnswer;
}

const Exec_Entry chat_rows[] = {
    {K::Exact, "chat", false, just<Action::ChatOpen>},
    {K::Exact, "send", false, just<Action::ChatSend>},
    {K::Exact, "stop", false, just<Action::ChatStop>},
    {K::Exact, "allow", false, just<Action::ChatAllow>},
    {K::Exact, "deny", false, just<Action::ChatDeny>},
    {K::Prefix, "deny ", true, chat_deny_reason},
    {K::Prefix, "chat-", false, chat_dash},
    {K::Exact, "allowsession", false, just<Action::ChatAllowSession>},
    {K::Exact, "allowprompt", false, just<Action::ChatAllowPrompt>},
    {K::Exact, "revoke", false, just<Action::ChatRevoke>},
    {K::Prefix, "answer", true, chat_answer},
};

} // namespace

// Only the groups are outside the unnamed namespace. In C++ a const object at namespace scope
// stays local to its file unless it was declared extern before, so these names must match their
// declarations in an included header.
const Group diff{diff_rows};
const Group floats{float_rows};
const Group ghost{ghost_rows};
const Group lists_tools{list_rows};
const Group tree_prompts{tree_rows};
const Group chat{chat_rows};

} // namespace editor::chain
