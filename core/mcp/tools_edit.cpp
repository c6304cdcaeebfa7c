// The tools through which an agent changes what the editor shows or holds: openFile,
// saveDocument, editBuffer, runCommand and the four that reach the editor API.
#include <boost/json.hpp>

#include <string>
#include <vector>

#include "core/api/load_file.h"
#include "core/api/ops.h"
#include "core/api/value.h"
#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/editor/operators.h"
#include "core/editor/run_command.h"
#include "core/editor/undo.h"
#include "core/editor/view.h"
#include "core/host/pane_actions.h"
#include "core/mcp/tools.h"
#include "core/mcp/tools_internal.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "platform/fs.h"

namespace mcp {

// Null until a host assigns it. _tool_save refuses to run without it, while _tool_run_command
// still runs its command and drops any action left over.
void (*handle_action_hook)(editor::Editor* e, editor::Action action) = nullptr;

namespace {

// The parts one after another, in the message's temporary memory.
std::string_view joined(std::initializer_list<std::string_view> parts) {
    std::pmr::string s(api::temp());
    for (std::string_view p : parts) s.append(p);
    // The view must point at this copy: `s` is destroyed on return.
    return api::temp_copy(s);
}

std::string_view decimal(int64_t v) {
    return api::temp_copy(std::to_string(v));
}

// One contiguous copy of the rope, so that an offset found in it by a plain string search is also
// a byte offset in the buffer.
std::pmr::string whole_text(const editor::Editor* e) {
    return buffer::rope_substring(e->rope, 0, buffer::rope_len(e->rope), api::temp());
}

// The anchor at `from`, the cursor on the last byte before `to`, character-wise Visual.
void select_bytes(editor::Editor* e, int64_t from, int64_t to) {
    buffer::Line_Col a = editor::line_col_of_offset(e, from);
    // Visual mode includes the character under the cursor, so the half-open range 4 to 7 puts the
    // cursor on byte 6. An empty range leaves anchor and cursor together on `from`.
    buffer::Line_Col c = editor::line_col_of_offset(e, to > from ? to - 1 : from);
    e->visual_anchor_line = a.line;
    e->visual_anchor_col = a.col;
    if (e->cursor) buffer::cursor_set(e->cursor, e->rope, c.line, c.col, true);
    e->mode = editor::Mode::Visual;
}

} // namespace

// On failure the editor is null and the error says why. The checks that need no tab come before
// tab_new, so those refusals leave the tabs as they were; only a refused load has a tab to take
// back.
Opened open_editor(std::string_view path, bool create_missing) {
    if (editor::Editor* e = find_file_editor(path)) {
        panetree::focus_editor_any_tab(e);
        return {e, {}};
    }
    std::string p(path);
    // A directory counts as missing, so openFile answers "file not found" for one.
    bool exists = platform::fs::exists(p) && !platform::fs::is_directory(p);
    if (!exists && !create_missing) return {nullptr, joined({"file not found: ", path})};
    if (exists && !api::load_file_hook) return {nullptr, "the editor cannot open files from here"};
    // Read before tab_new, because a refused load has to return to this tab.
    const int64_t shown_tab = panetree::state ? panetree::state->active_tab : 0;
    editor::Editor* e = panetree::tab_new();
    if (!e) return {nullptr, "too many tabs open"};
    if (!exists) {
        editor::editor_set_content(e, "", path);
        return {e, {}};
    }
    api::load_file_hook(e, p.c_str());
    // The hook's outcome is read from the editor itself: a path on it means that the file was
    // loaded.
    if (!editor::editor_path(e).empty()) return {e, {}};
    // The new editor has no file: the loader refused it (a FIFO, a device, too large) and said
    // why on its status line. That tab goes again, and the tab shown before is shown again.
    std::string_view why = e->status.view();
    if (why.starts_with("E: ")) why.remove_prefix(3);
    // Built before the tab is closed, because `why` points into the status of the editor that goes
    // with it.
    std::string_view error = joined({"cannot open ", path, why.empty() ? "" : ": ", why});
    panetree::_close_active_tab();
    // The index is checked again because the close has just changed the number of tabs.
    if (panetree::state && shown_tab < panetree::state->tab_count)
        panetree::state->active_tab = shown_tab;
    return {nullptr, error};
}

// The file is opened and focused before the range arguments are read, so a startText that is not
// found fails the call but leaves the file open. startText wins over startLine when both are
// given.
void _tool_open_file(Call& call, const boost::json::object& args) {
    bool found = false;
    std::string_view raw = _string_arg(args, "filePath", found);
    if (raw.empty()) return fail(call, "missing filePath");
    std::string path = api::resolve_path(raw);
    Opened o = open_editor(path, false);
    if (!o.editor) return fail(call, o.error);
    editor::Editor* e = o.editor;
    // Ends a selection left from before, so a call without a range does not keep showing it.
    if (editor::is_visual(e->mode)) e->mode = editor::Mode::Normal;
    std::string_view start_text = _string_arg(args, "startText", found);
    int64_t start_line = 0, end_line = 0;
    if (!start_text.empty()) {
        std::pmr::string whole = whole_text(e);
        size_t from = whole.find(start_text);
        if (from == std::string::npos) return fail(call, joined({"startText not found in ", path}));
        size_t to = from + start_text.size();
        // The search for endText begins at the start of startText, so the two may overlap: in
        // "foo(bar)", startText "foo(" and endText "(b" select "foo(b". An endText that is not
        // found leaves the selection at startText alone.
        std::string_view end_text = _string_arg(args, "endText", found);
        if (!end_text.empty())
            if (size_t at = whole.find(end_text, from); at != std::string::npos)
                to = at + end_text.size();
        if (_true_arg(args, "selectToEndOfLine")) {
            // The newline itself stays outside the selection, and a last line without one runs to
            // the end of the text.
            size_t nl = whole.find('\n', to);
            to = nl == std::string::npos ? whole.size() : nl;
        }
        select_bytes(e, static_cast<int64_t>(from), static_cast<int64_t>(to));
    } else if (_int_arg(args, "startLine", start_line)) {
        int64_t line = std::max<int64_t>(start_line - 1, 0);
        if (e->cursor) buffer::cursor_set(e->cursor, e->rope, line, 0, true);
        // Without an endLine beyond startLine the cursor just moves there and nothing is selected.
        if (_int_arg(args, "endLine", end_line) && end_line > start_line) {
            e->visual_anchor_line = line;
            e->visual_anchor_col = 0;
            if (e->cursor) buffer::cursor_set(e->cursor, e->rope, end_line - 1, 0, true);
            e->mode = editor::Mode::Visual_Line;
        }
        editor::editor_center_on_line(e, line);
    }
    text(call, joined({"Opened file: ", path}));
}

void _tool_save(Call& call, const boost::json::object& args) {
    File_Editor fe = editor_for_file_path(call, args, "filePath");
    // editor_for_file_path has already put the failure on the call; a second one here would report
    // it twice.
    if (!fe.editor) return;
    if (!handle_action_hook) return fail(call, "saving is not available here");
    // The status the save leaves is its outcome: an older message must not answer for it, and a
    // write that failed is no success even when the buffer had nothing unsaved.
    fe.editor->status.clear();
    handle_action_hook(fe.editor, editor::Action::SaveFile);
    // Both conditions are needed: a buffer without changes is unmodified even when its write
    // fails, and only the "E: " status tells that.
    bool saved = !fe.editor->modified && !fe.editor->status.view().starts_with("E: ");
    std::pmr::string out(api::temp());
    Json_Writer w{&out};
    out.push_back('{');
    put_bool(w, "success", saved);
    put_string(w, "filePath", fe.path);
    put_bool(w, "saved", saved);
    put_string(w, "message", fe.editor->status.view());
    out.push_back('}');
    // A save that failed is still an ordinary tool result, with success false and the editor's
    // message inside the JSON.
    text_owned(call, std::move(out));
}

// Changes the buffer and not the file. Each check comes before editor_apply_edits, so a call
// refused by one of them leaves the text untouched.
void _tool_edit_buffer(Call& call, const boost::json::object& args) {
    File_Editor fe = editor_for_file_path(call, args, "filePath");
    if (!fe.editor) return;
    editor::Editor* e = fe.editor;
    if (e->read_only) return fail(call, joined({fe.path, " is read-only"}));
    bool found = false;
    std::string_view old_string = _string_arg(args, "old_string", found);
    if (old_string.empty()) return fail(call, "old_string must not be empty");
    std::string_view new_string = _string_arg(args, "new_string", found);
    // `found` separates a missing new_string from an empty one, which is valid and deletes the
    // matches.
    if (!found) return fail(call, "missing new_string");
    const bool replace_all = _true_arg(args, "replace_all");
    std::pmr::string whole = whole_text(e);
    std::vector<editor::Edit> edits;
    // Matches do not overlap, since the search resumes after the whole match: "aa" in "aaaa" gives
    // offsets 0 and 2. All offsets refer to the text before any replacement, and the edits are
    // handed over in one list in ascending order.
    for (size_t at = whole.find(old_string); at != std::string::npos;
         at = whole.find(old_string, at + old_string.size()))
        edits.push_back(
            {static_cast<int64_t>(at), static_cast<int64_t>(old_string.size()), new_string});
    const int64_t n = static_cast<int64_t>(edits.size());
    if (n == 0) return fail(call, joined({"old_string not found in ", fe.path}));
    if (n > 1 && !replace_all)
        return fail(call, joined({"old_string occurs ", decimal(n), " times in ", fe.path,
                                  "; add context to make it unique, or set replace_all"}));
    if (!editor::editor_apply_edits(e, edits)) return fail(call, "edit failed");
    text(call, joined({"Replaced ", decimal(n), " occurrence", n == 1 ? "" : "s", " in ", fe.path,
                       " (unsaved; saveDocument writes it)"}));
}

// Runs the command in the focused pane, or in the pane of filePath, which must already be open.
// The command may close its own pane, so the target is checked again before each later use.
void _tool_run_command(Call& call, const boost::json::object& args) {
    bool found = false;
    // Blanks go before the colons, so " :w" and "::w" both become "w".
    std::string_view command = api::trim_white(_string_arg(args, "command", found));
    while (!command.empty() && command.front() == ':') command.remove_prefix(1);
    if (command.empty()) return fail(call, "missing command");
    editor::Editor* target = api::focused_editor();
    if (std::string_view raw = _string_arg(args, "filePath", found); !raw.empty()) {
        std::string path = api::resolve_path(raw);
        target = find_file_editor(path);
        if (!target) return fail(call, joined({"not open in the editor: ", path}));
        panetree::focus_editor_any_tab(target);
    }
    if (!target) return fail(call, "no pane to run it in");
    // Kept because a new editor could get the address of a closed one; pointer and id together
    // identify the pane.
    const int64_t id = target->id;
    // The reply carries what this command said, not an older message.
    target->status.clear();
    buffer::Rope_Tag before = editor::editor_begin_edit(target);
    // Has to exist before the command runs, since it answers whether the target was closed in the
    // meantime.
    panetree::Open_Note ran_in(target);
    editor::Action action = editor::run_command(target, command);
    // A command that replaced every pane (a project switch) took the target with it.
    if (ran_in.closed())
        action = editor::Action::None;
    else
        editor::editor_end_edit(target, before);
    // What comes back is the action still to be carried out, and the handler gets it only if the
    // target is still open.
    action = host::apply_pane_action(action);
    // The order matters: the pointer is looked up among the open editors first, and its id is read
    // only after that.
    auto still_open = [&] { return panetree::editor_is_open(target) && target->id == id; };
    if (action != editor::Action::None && handle_action_hook && still_open())
        handle_action_hook(target, action);
    std::string_view status = still_open() ? target->status.view() : std::string_view();
    // The wording is "done" even if the command complained; its complaint follows as the status
    // text.
    text(call, joined({":", command, " done", status.empty() ? "" : ": ", status}));
}

namespace {

void value_result(Call& call, const api::Outcome& out) {
    if (!out.error.empty()) return fail(call, out.error);
    text_owned(call, api::to_json(out.result));
}

void api_run(Call& call, const boost::json::object& args, api::Tier tier) {
    bool found = false;
    std::string_view op = _string_arg(args, "op", found);
    if (op.empty()) return fail(call, "missing op");
    // Absent "args", or one that is not an object, means an operation without fields.
    std::span<const api::Field> fields;
    if (auto it = args.find("args"); it != args.end() && it->value().is_object())
        fields = api::fields_from_json(it->value().get_object());
    api::Caller caller;
    caller.origin = api::Origin::Mcp;
    caller.tier = tier;
    // The Read and Edit tiers are confined to file panes; Exec is not.
    caller.file_panes_only = tier != api::Tier::Exec;
    value_result(call, api::invoke(&caller, op, fields));
}

} // namespace

void _tool_api_list(Call& call, const boost::json::object& args) {
    api::Caller caller;
    caller.origin = api::Origin::Mcp;
    caller.tier = api::Tier::Read;
    // The tool's own arguments are the fields here, without the nested "args" object that api_run
    // expects.
    value_result(call, api::invoke(&caller, "api.list", api::fields_from_json(args)));
}

void _tool_api_read(Call& call, const boost::json::object& args) {
    api_run(call, args, api::Tier::Read);
}

void _tool_api_edit(Call& call, const boost::json::object& args) {
    api_run(call, args, api::Tier::Edit);
}

void _tool_api_exec(Call& call, const boost::json::object& args) {
    api_run(call, args, api::Tier::Exec);
}

} // namespace mcp
