/*
 * Holds the table that maps tool names to schemas and handlers, the tools that report editor state
 * without changing it, and helpers for arguments, editor lookup and selections. A tool receives
 * the Call and its arguments, builds JSON in temporary memory and adds it to the call as text,
 * while a bad file argument is recorded through fail. Editors are looked up by path or collected
 * as a list, and both ways let through file panes only. Inside, positions are 0-based lines with
 * byte columns; they become UTF-16 columns when a range is written out, whereas readBuffer takes
 * 1-based line numbers.
 */
#include "core/mcp/tools.h"
#include "core/mcp/tools_internal.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>

#include "core/api/ops.h"
#include "core/api/paths.h"
#include "core/api/value.h"
#include "core/buffer/rope.h"
#include "core/buffer/utf8.h"
#include "core/editor/commands.h"
#include "core/editor/editor.h"
#include "core/editor/motions.h"
#include "core/editor/run_command.h"
#include "core/host/pane_actions.h"
#include "core/panetree/panetree.h"
#include "core/project/project.h"
#include "core/syntax/lang.h"
#include "core/uri/uri.h"
#include "platform/fs.h"

namespace mcp {

// Set by the tick while a file pane has the focus. It pairs the pointer with the editor's id,
// because the pointer alone could outlive the editor or come to mean a new one at the same
// address.
Latest_Selection latest_selection;

// The returned view points into args and is valid as long as they are. `found` tells an empty
// string from an absent one; a value of another type counts as absent.
std::string_view _string_arg(const boost::json::object& args, std::string_view key, bool& found) {
    found = false;
    auto it = args.find(key);
    if (it == args.end() || !it->value().is_string()) return {};
    found = true;
    return {it->value().get_string().data(), it->value().get_string().size()};
}

// Accepts any JSON number and leaves `out` untouched when it returns false, so callers can preset
// a default. Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2.
bool _int_arg(const boost::json::object& args, std::string_view key, int64_t& out) {
    auto it = args.find(key);
    if (it == args.end()) return false;
    const boost::json::value& v = it->value();
    if (v.is_int64()) {
        out = v.get_int64();
        return true;
    }
    // The Boost.JSON parser uses uint64 for integers too large for int64, so a parsed value that
    // gets here is clamped to INT64_MAX.
    if (v.is_uint64()) {
        out =
            v.get_uint64() > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v.get_uint64());
        return true;
    }
    if (v.is_double()) {
        // NaN survives trunc and is refused on the next line; infinities go on and are clamped.
        double d = std::trunc(v.get_double());
        if (std::isnan(d)) return false;
        // Converting a double outside the int64 range is undefined, so the limits sit just inside
        // 2^63, about 9.223e18. For example 1e30 becomes INT64_MAX.
        out = d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(d);
        return true;
    }
    return false;
}

// Strict on purpose of type: the number 1 or the string "true" counts as false, just like a
// missing key.
bool _true_arg(const boost::json::object& args, std::string_view key) {
    auto it = args.find(key);
    return it != args.end() && it->value().is_bool() && it->value().get_bool();
}

namespace {

// Capacity of the static editor arrays. At 8 bytes a pointer each takes about 32 KB, which as a
// static costs no stack but makes the functions using them unfit for concurrent calls.
constexpr size_t editor_room = 4112;

// The same path form that selection_snapshot reports, so a client can match a file across the
// answers of different tools.
std::string absolute_of(const editor::Editor* e) {
    return platform::fs::file_identity(editor::editor_path(e));
}

// Byte offset in the rope: the start of the line plus a byte column. `col` is not clamped, so it
// has to lie within the line, and a UTF-16 column must not be passed.
int64_t offset_of(const editor::Editor* e, int64_t line, int64_t col) {
    return buffer::rope_line_range(e->rope, line).first + col;
}

// Clients count columns in UTF-16 units, the editor in bytes: after one "é", byte column 2 is
// UTF-16 column 1.
int64_t utf16_col(editor::Editor* e, int64_t line, int64_t col) {
    return editor::line_utf16_col(e, line, col);
}

// The JSON becomes the string value of a text block, so a client parses the reply first and then
// this text. The string is moved in and must not be used afterwards.
void one_text(Call& call, std::pmr::string&& json) {
    text_owned(call, std::move(json));
}

// -1 means no cut: a tool answer carries the whole selected text, while the notification limits
// it.
void selection_answer(Call& call, editor::Editor* e) {
    Selection_Snapshot s = selection_snapshot(e, -1);
    one_text(call, selection_json(s, false));
}

// The project root wins over the working directory. If both are empty, the answer has success
// false, an empty folder list and an empty rootPath.
void _tool_workspace_folders(Call& call, const boost::json::object&) {
    std::string root = std::string(project::root_if_loaded());
    if (root.empty()) root = api::working_dir();
    std::pmr::string out(api::temp());
    // The outermost braces are pushed by hand because they have no parent writer; `w` keeps track
    // of whether a member needs a comma before it.
    Json_Writer w{&out};
    out.push_back('{');
    put_bool(w, "success", !root.empty());
    // A child writer appends to the same string as its parent, so it must be ended before the
    // parent writes its next member.
    Json_Writer folders = arr_begin(w, "folders");
    if (!root.empty()) {
        Json_Writer f = obj_begin(folders, "");
        put_string(f, "name", base_name(root));
        put_string(f, "uri", uri::to_uri(root, api::temp()));
        put_string(f, "path", root);
        obj_end(f);
    }
    arr_end(folders);
    put_string(w, "rootPath", root);
    out.push_back('}');
    one_text(call, std::move(out));
}

void _tool_open_editors(Call& call, const boost::json::object&) {
    // Must be a different array from the one inside file_editors, which is read while this one is
    // filled.
    static editor::Editor* list[editor_room];
    int64_t n = file_editors(list, editor_room);
    editor::Editor* focused = api::focused_editor();
    std::pmr::string out(api::temp());
    Json_Writer w{&out};
    out.push_back('{');
    Json_Writer tabs = arr_begin(w, "tabs");
    for (int64_t k = 0; k < n; ++k) {
        editor::Editor* e = list[k];
        std::string path = absolute_of(e);
        syntax::File_Type_Lookup ft = syntax::file_type_for_path(path);
        // An unknown file type and a known one without an LSP id both report "plaintext".
        std::string_view lang = ft.found && !ft.row.lsp_id.empty() ? ft.row.lsp_id : "plaintext";
        Json_Writer t = obj_begin(tabs, "");
        put_string(t, "uri", uri::to_uri(path, api::temp()));
        put_string(t, "filePath", path);
        // No tab is active when the focus is on a pane that is not a file pane, since such editors
        // are not in the list.
        put_bool(t, "isActive", e == focused);
        put_string(t, "label", base_name(path));
        put_string(t, "languageId", lang);
        put_bool(t, "isDirty", e->modified);
        obj_end(t);
    }
    arr_end(tabs);
    out.push_back('}');
    one_text(call, std::move(out));
}

// Having no file pane in focus is an ordinary answer with success false, not a tool error: text
// leaves is_error alone.
void _tool_current_selection(Call& call, const boost::json::object&) {
    editor::Editor* e = api::focused_editor();
    if (e && api::is_file_pane(e))
        selection_answer(call, e);
    else
        text(call, "{\"success\":false,\"message\":\"No active editor found\"}");
}

// Prefers the focused file pane and falls back to the remembered one. What is remembered is the
// editor, not its text or range, so the answer shows that editor's selection as it is now.
void _tool_latest_selection(Call& call, const boost::json::object&) {
    editor::Editor* e = api::focused_editor();
    if (!e || !api::is_file_pane(e)) {
        e = latest_selection.editor;
        // The order matters: editor_is_open has to confirm the pointer before e->id is read
        // through it. The id then rules out another editor that took over the address.
        if (!e || !panetree::editor_is_open(e) || e->id != latest_selection.editor_id ||
            !api::is_file_pane(e))
            e = nullptr;
    }
    if (e)
        selection_answer(call, e);
    else
        text(call, "{\"success\":false,\"message\":\"No selection available\"}");
}

// The numbers are LSP severities. 4 and any value outside 1 to 3 come out as "Hint".
std::string_view severity_name(int32_t s) {
    switch (s) {
    case 1: return "Error";
    case 2: return "Warning";
    case 3: return "Info";
    default: return "Hint";
    }
}

// Appends one object for the editor, with an empty diagnostics array if it has none; leaving such
// editors out is up to the caller.
void diagnostics_entry(Json_Writer& list, editor::Editor* e) {
    std::string path = absolute_of(e);
    Json_Writer entry = obj_begin(list, "");
    put_string(entry, "uri", uri::to_uri(path, api::temp()));
    Json_Writer diags = arr_begin(entry, "diagnostics");
    int64_t lines = buffer::rope_line_count(e->rope);
    for (const editor::Diagnostic_Row& d : e->diagnostics) {
        Json_Writer o = obj_begin(diags, "");
        // The message sits in a fixed buffer and ends at the first NUL, or at the end of the
        // buffer if there is none.
        std::string_view message(d.message.data(),
                                 std::find(d.message.begin(), d.message.end(), '\0') -
                                     d.message.begin());
        put_string(o, "message", message);
        put_string(o, "severity", severity_name(d.severity));
        int64_t sc = d.col, ec = d.end_col;
        // Diagnostics can outlast the text they were made for. Columns are converted when the line
        // still exists; otherwise the stored numbers go out as they are, since there is no line to
        // measure.
        if (d.line >= 0 && d.line < lines) {
            sc = utf16_col(e, d.line, d.col);
            ec = utf16_col(e, d.line, d.end_col);
        }
        // A row covers a single line, so it serves as both start and end; -1 leaves "isEmpty" out.
        write_range(o, "range", d.line, sc, d.line, ec, -1);
        put_null(o, "source");
        obj_end(o);
    }
    arr_end(diags);
    obj_end(entry);
}

// A given uri yields one entry, even without diagnostics, or an empty array if that file is not
// open. Without a uri, or with an empty one, the answer covers the open files that have
// diagnostics.
void _tool_diagnostics(Call& call, const boost::json::object& args) {
    bool found = false;
    std::string_view u = _string_arg(args, "uri", found);
    std::pmr::string out(api::temp());
    Json_Writer top{&out};
    out.push_back('[');
    if (found && !u.empty()) {
        if (editor::Editor* e = find_file_editor(api::resolve_path(u))) diagnostics_entry(top, e);
    } else {
        static editor::Editor* list[editor_room];
        int64_t n = file_editors(list, editor_room);
        for (int64_t k = 0; k < n; ++k)
            if (!list[k]->diagnostics.empty()) diagnostics_entry(top, list[k]);
    }
    out.push_back(']');
    one_text(call, std::move(out));
}

// A file that is not open is answered with success false and a message rather than as a tool
// error, and "isDirty" is then absent.
void _tool_document_dirty(Call& call, const boost::json::object& args) {
    bool found = false;
    std::string resolved = api::resolve_path(_string_arg(args, "filePath", found));
    editor::Editor* e = find_file_editor(resolved);
    std::pmr::string out(api::temp());
    Json_Writer w{&out};
    out.push_back('{');
    put_bool(w, "success", e != nullptr);
    put_string(w, "filePath", resolved);
    if (e) {
        put_bool(w, "isDirty", e->modified);
        put_bool(w, "isUntitled", false);
    } else {
        put_string(w, "message", "Document not open");
    }
    out.push_back('}');
    one_text(call, std::move(out));
}

void _tool_read_buffer(Call& call, const boost::json::object& args) {
    File_Editor fe = editor_for_file_path(call, args, "filePath");
    // The lookup has already recorded the failure in the call, so adding more text here would only
    // lengthen the error.
    if (!fe.editor) return;
    const buffer::Rope_Node* root = fe.editor->rope;
    int64_t start_line = 0, end_line = 0;
    bool has_start = _int_arg(args, "startLine", start_line);
    bool has_end = _int_arg(args, "endLine", end_line);
    int64_t len = buffer::rope_len(root);
    if (!has_start && !has_end) {
        text_owned(call, buffer::rope_substring(root, 0, len, api::temp()));
        return;
    }
    int64_t lines = buffer::rope_line_count(root);
    // Both ends are clamped: in a file of 10 lines, startLine -3 reads from 1 and endLine 99 reads
    // to 10.
    int64_t first = has_start ? std::max<int64_t>(start_line, 1) : 1;
    int64_t last = has_end && end_line < lines ? end_line : lines;
    // Catches reversed ranges, a start past the end and endLine 0. Beyond this point 1 <= first <=
    // last <= lines holds, which the line lookups below depend on.
    if (last < first) {
        text(call, "");
        return;
    }
    int64_t from = buffer::rope_line_range(root, first - 1).first;
    int64_t to = last >= lines ? len : buffer::rope_line_range(root, last - 1).second + 1;
    text_owned(call, buffer::rope_substring(root, from, to - from, api::temp()));
}

} // namespace

// Each row holds name, description, argument schema as raw JSON, and handler. The row order is the
// order tools/list reports. The size is part of the type, so a new row needs a new count. A schema
// only informs the client: handlers read arguments by key and must cope with missing or mistyped
// ones themselves.
const std::array<Tool, 18> tools = {{
    {"getWorkspaceFolders",
     "The editor's workspace folder (its project root, else its working directory).",
     R"({"type":"object","properties":{}})", _tool_workspace_folders},
    {"getOpenEditors",
     "Files open in the editor: path, language, whether they have unsaved changes, which one is "
     "active.",
     R"({"type":"object","properties":{}})", _tool_open_editors},
    {"getCurrentSelection",
     "The selection (or cursor position) in the focused file pane, with the selected text.",
     R"({"type":"object","properties":{}})", _tool_current_selection},
    {"getLatestSelection",
     "The most recent selection in any file pane, even if focus has since moved elsewhere.",
     R"({"type":"object","properties":{}})", _tool_latest_selection},
    {"getDiagnostics",
     "LSP diagnostics (errors, warnings) for one open file, or for every open file when uri is "
     "omitted.",
     R"({"type":"object","properties":{"uri":{"type":"string","description":"file:// URI or path of the file; omit for all open files"}}})",
     _tool_diagnostics},
    {"checkDocumentDirty", "Whether an open file has unsaved changes.",
     R"({"type":"object","properties":{"filePath":{"type":"string","description":"Absolute path, or relative to the workspace root"}},"required":["filePath"]})",
     _tool_document_dirty},
    {"readBuffer",
     "The text of an open file AS THE EDITOR HAS IT, including unsaved changes. Optional 1-based "
     "inclusive line range.",
     R"({"type":"object","properties":{"filePath":{"type":"string"},"startLine":{"type":"integer","minimum":1},"endLine":{"type":"integer","minimum":1}},"required":["filePath"]})",
     _tool_read_buffer},
    {"openFile",
     "Open a file in the editor (or focus it if open) and optionally select a range: by 1-based "
     "lines, or from startText to endText.",
     R"({"type":"object","properties":{"filePath":{"type":"string"},"startLine":{"type":"integer","minimum":1},"endLine":{"type":"integer","minimum":1},"startText":{"type":"string"},"endText":{"type":"string"},"selectToEndOfLine":{"type":"boolean"},"makeFrontmost":{"type":"boolean"},"preview":{"type":"boolean"}},"required":["filePath"]})",
     _tool_open_file},
    {"openDiff",
     "Show the user a proposed new version of a file as an inline diff and wait for their "
     "answer. Replies FILE_SAVED (then the final text, which the user may have edited) or "
     "DIFF_REJECTED.",
     R"({"type":"object","properties":{"old_file_path":{"type":"string"},"new_file_path":{"type":"string"},"new_file_contents":{"type":"string"},"tab_name":{"type":"string"}},"required":["new_file_path","new_file_contents"]})",
     _tool_open_diff},
    {"close_tab", "Close a proposal opened by openDiff, by its tab_name.",
     R"({"type":"object","properties":{"tab_name":{"type":"string"}},"required":["tab_name"]})",
     _tool_close_tab},
    {"closeAllDiffTabs", "Close every open openDiff proposal.",
     R"({"type":"object","properties":{}})", _tool_close_all_diff_tabs},
    {"saveDocument", "Save an open file to disk.",
     R"({"type":"object","properties":{"filePath":{"type":"string","description":"Absolute path, or relative to the workspace root"}},"required":["filePath"]})",
     _tool_save},
    {"editBuffer",
     "Replace text in an open file's buffer (not on disk; saveDocument writes it). old_string "
     "must occur exactly once unless replace_all. One undo step.",
     R"({"type":"object","properties":{"filePath":{"type":"string"},"old_string":{"type":"string"},"new_string":{"type":"string"},"replace_all":{"type":"boolean"}},"required":["filePath","old_string","new_string"]})",
     _tool_edit_buffer},
    {"runCommand",
     "Run an editor `:` command (e.g. \"w\", \"sp\", \"e src/main.c\", \"%s/foo/bar/g\") in the "
     "focused pane, or in filePath's pane. Returns the editor's status message.",
     R"({"type":"object","properties":{"command":{"type":"string"},"filePath":{"type":"string"}},"required":["command"]})",
     _tool_run_command},
    {"apiList",
     "List the editor's API operations: far more than these tools. Each has a tier: read runs "
     "with apiRead, edit with apiEdit, exec with apiExec.",
     R"({"type":"object","properties":{"prefix":{"type":"string","description":"Only operations whose name starts with this, e.g. \"buffer.\""}}})",
     _tool_api_list},
    {"apiRead", "Run a read-tier editor API operation. File panes only.",
     R"({"type":"object","properties":{"op":{"type":"string","description":"The operation, e.g. \"status.get\". apiList names them; the operation api.describe gives one's arguments."},"args":{"type":"object","description":"The operation's arguments"}},"required":["op"]})",
     _tool_api_read},
    {"apiEdit", "Run an edit-tier (or read-tier) editor API operation. File panes only.",
     R"({"type":"object","properties":{"op":{"type":"string","description":"The operation, e.g. \"status.get\". apiList names them; the operation api.describe gives one's arguments."},"args":{"type":"object","description":"The operation's arguments"}},"required":["op"]})",
     _tool_api_edit},
    {"apiExec", "Run any editor API operation, on any pane.",
     R"({"type":"object","properties":{"op":{"type":"string","description":"The operation, e.g. \"status.get\". apiList names them; the operation api.describe gives one's arguments."},"args":{"type":"object","description":"The operation's arguments"}},"required":["op"]})",
     _tool_api_exec},
}};

// Returns nullptr for an empty path, for a file that is not open, and for an editor that has the
// path but is not a file pane. Callers resolve relative paths and URIs first.
editor::Editor* find_file_editor(std::string_view absolute_path) {
    if (absolute_path.empty()) return nullptr;
    editor::Editor* e = panetree::find_editor_by_path(absolute_path);
    return e && api::is_file_pane(e) ? e : nullptr;
}

// Either returns an editor with its resolved path, or records the error in the call and returns an
// empty result, so a caller checks `editor` and simply returns. A missing, empty or non-string
// argument gives the same "missing filePath" style of message.
File_Editor editor_for_file_path(Call& call, const boost::json::object& arguments,
                                 std::string_view key) {
    bool found = false;
    std::string_view raw = _string_arg(arguments, key, found);
    if (!found || raw.empty()) {
        std::pmr::string m(api::temp());
        m.append("missing ").append(key);
        fail(call, m);
        return {};
    }
    std::string resolved = api::resolve_path(raw);
    editor::Editor* e = find_file_editor(resolved);
    if (!e) {
        fail(call, "not open in the editor: " + resolved);
        return {};
    }
    return {e, resolved};
}

// Fills `out` with distinct file editors in the order they are collected and returns how many,
// never more than `room`.
int64_t file_editors(editor::Editor** out, int64_t room) {
    static editor::Editor* all[editor_room];
    int64_t n = panetree::collect_editors(all);
    int64_t kept = 0;
    for (int64_t k = 0; k < n && kept < room; ++k) {
        editor::Editor* e = all[k];
        // The search covers just the part of `out` filled so far, so an editor collected more than
        // once is kept at its first position.
        if (!api::is_file_pane(e) || std::find(out, out + kept, e) != out + kept) continue;
        out[kept++] = e;
    }
    return kept;
}

// Cuts at either kind of slash: "/src/a.c" gives "a.c", a path without slashes is returned whole,
// and one ending in a slash gives an empty name. The result is a view into `path`.
std::string_view base_name(std::string_view path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Works out a half-open range in byte columns first, then derives both the UTF-16 positions and
// the text from it. Outside the visual modes both ends are the cursor, which makes the range
// empty. The text is in temporary memory, and a negative max_bytes means no limit.
Selection_Snapshot selection_snapshot(editor::Editor* e, int64_t max_bytes) {
    Selection_Snapshot s{std::string(), std::pmr::string(api::temp())};
    const buffer::Rope_Node* root = e->rope;
    int64_t cl = e->cursor ? e->cursor->line : 0, cc = e->cursor ? e->cursor->col : 0;
    int64_t al = e->visual_anchor_line, ac = e->visual_anchor_col;
    int64_t sl = cl, sc = cc, el = cl, ec = cc;
    int64_t last_line = buffer::rope_line_count(root) - 1;
    if (e->mode == editor::Mode::Visual || e->mode == editor::Mode::Visual_Block) {
        // The cursor may be before or after the anchor, so the two are ordered by line and then by
        // column.
        bool anchor_first = al < cl || (al == cl && ac <= cc);
        sl = anchor_first ? al : cl, sc = anchor_first ? ac : cc;
        el = anchor_first ? cl : al, ec = anchor_first ? cc : ac;
        auto [ls, le] = buffer::rope_line_range(root, el);
        // The character under the end is part of the selection, so the exclusive end moves past
        // it. At the end of the line there is no character to add, and the newline stays out.
        if (ls + ec < le) {
            // Four bytes hold the longest UTF-8 character. With "é" at byte 2, ec goes from 2 to
            // 4; stepping a single byte would split it. The max keeps the step at one or more.
            std::pmr::string rest = buffer::rope_substring(
                root, ls + ec, std::min<int64_t>(4, le - ls - ec), api::temp());
            ec += std::max(1, buffer::utf8::utf8_len_at(rest, 0));
        }
    } else if (e->mode == editor::Mode::Visual_Line) {
        int64_t first = std::min(al, cl), last = std::min(std::max(al, cl), last_line);
        sl = first, sc = 0;
        if (last + 1 <= last_line) {
            el = last + 1, ec = 0;
        } else {
            auto [ls, le] = buffer::rope_line_range(root, last);
            el = last, ec = le - ls;
        }
    }
    s.start_line = sl;
    s.end_line = el;
    s.start_character = utf16_col(e, sl, sc);
    s.end_character = utf16_col(e, el, ec);
    // Offsets are taken from the byte columns, not from the UTF-16 ones stored just above; the two
    // differ after any non-ASCII character.
    int64_t from = offset_of(e, sl, sc), to = offset_of(e, el, ec);
    s.is_empty = to <= from;
    if (!s.is_empty) {
        int64_t count = to - from;
        // The limit shortens the text alone. The start and end positions still describe the full
        // selection, so a receiver can see a larger range than the text it got.
        if (max_bytes >= 0 && count > max_bytes) count = max_bytes;
        s.text = buffer::rope_substring(root, from, count, api::temp());
    }
    std::string_view p = editor::editor_path(e);
    s.path = platform::fs::file_identity(p);
    return s;
}

// `is_empty` has three states: negative omits the member, 0 writes false and a positive value
// writes true.
void write_range(Json_Writer& w, std::string_view key, int64_t start_line, int64_t start_char,
                 int64_t end_line, int64_t end_char, int is_empty) {
    Json_Writer r = obj_begin(w, key);
    Json_Writer a = obj_begin(r, "start");
    put_int(a, "line", start_line);
    put_int(a, "character", start_char);
    obj_end(a);
    Json_Writer b = obj_begin(r, "end");
    put_int(b, "line", end_line);
    put_int(b, "character", end_char);
    obj_end(b);
    if (is_empty >= 0) put_bool(r, "isEmpty", is_empty != 0);
    obj_end(r);
}

// The tool answer and the selection_changed notification share this layout; "success" appears in
// the tool answer alone.
std::pmr::string selection_json(const Selection_Snapshot& s, bool for_notification) {
    std::pmr::string out(api::temp());
    // The path is written twice, plainly and as a URI, and 160 allows for the fixed parts. This is
    // an estimate: escaping can need more, and the string then grows.
    out.reserve(s.text.size() + s.path.size() * 2 + 160);
    Json_Writer w{&out};
    out.push_back('{');
    if (!for_notification) put_bool(w, "success", true);
    put_string(w, "text", s.text);
    put_string(w, "filePath", s.path);
    put_string(w, "fileUrl", uri::to_uri(s.path, api::temp()));
    write_range(w, "selection", s.start_line, s.start_character, s.end_line, s.end_character,
                s.is_empty ? 1 : 0);
    out.push_back('}');
    return out;
}

} // namespace mcp
