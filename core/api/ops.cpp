/*
 * Finds an operation by name in a fixed table, checks the caller's tier and arguments, and runs
 * its handler. invoke_json turns text into fields for invoke, which tests argument names, kinds
 * and required entries first, so handlers can rely on what the table declares. Handlers that act
 * on a pane get it from _editor_by_id. A failure is a non-empty error text in the Outcome, and
 * reply values are built in temporary memory. The caller's on_done is called here with the
 * outcome, unless a command was put off, in which case the queue entry carries it.
 */
#include "core/api/ops.h"

#include <boost/json.hpp>

#include <cmath>

#include "core/api/json5.h"
#include "core/api/paths.h"
#include "core/api/queue.h"
#include "core/buffer/utf8.h"
#include "core/editor/commands.h"
#include "core/editor/editor.h"
#include "core/editor/run_command.h"
#include "core/host/pane_actions.h"
#include "core/panetree/panetree.h"
#include "core/project/project.h"
#include "core/uri/uri.h"
#include "platform/fs.h"

namespace api {

namespace {

constexpr std::string_view pane_doc = "Pane id; default: the focused pane, or a script's own";
constexpr std::string_view path_doc = "The pane showing this file";

// An argument's name must equal the key its handler looks up, because invoke rejects any key not
// declared in the operation's array.
constexpr Arg list_args[] = {
    {"prefix", Arg_Kind::String, false,
     "Only operations whose name starts with this, e.g. \"buffer.\""},
};
constexpr Arg describe_args[] = {
    {"name", Arg_Kind::String, true, "The operation, e.g. \"command.run\""},
};
// Both are optional because _editor_by_id falls back to the caller's own pane or the focus; when
// both are given, pane wins over path.
constexpr Arg status_args[] = {
    {"pane", Arg_Kind::Pane, false, pane_doc},
    {"path", Arg_Kind::String, false, path_doc},
};
constexpr Arg command_args[] = {
    {"command", Arg_Kind::String, true, "The command, with or without the leading `:`"},
    {"pane", Arg_Kind::Pane, false, pane_doc},
    {"path", Arg_Kind::String, false, path_doc},
};

// These phrases complete the "must be" error in invoke, so they have to agree with what fits
// accepts.
std::string_view kind_text(Arg_Kind k) {
    switch (k) {
    case Arg_Kind::Bool: return "a boolean";
    case Arg_Kind::Int: return "an integer";
    case Arg_Kind::Number: return "a number";
    case Arg_Kind::String: return "a string";
    case Arg_Kind::Row:
    case Arg_Kind::Col: return "an integer of 0 or more";
    case Arg_Kind::Pane: return "an integer";
    case Arg_Kind::Any: return "a value";
    }
    return "a value";
}

// Nil never gets here, since invoke skips it. Integral floats pass as integers, so 2.0 fits Int
// and 2.5 does not. Pane has no lower bound: -1 fits and fails later, in the lookup, as an unknown
// id.
bool fits(const Value& v, Arg_Kind k) {
    int64_t n = 0;
    switch (k) {
    case Arg_Kind::Bool: return v.tag == Tag::Bool;
    case Arg_Kind::Int:
    case Arg_Kind::Pane: return integral_value(v, n);
    case Arg_Kind::Number: return v.tag == Tag::Integer || v.tag == Tag::Float;
    case Arg_Kind::String: return v.tag == Tag::String;
    case Arg_Kind::Row:
    case Arg_Kind::Col: return integral_value(v, n) && n >= 0;
    case Arg_Kind::Any: return true;
    }
    return false;
}

// Concatenation into temporary memory.
template <class... T> std::string_view join(const T&... parts) {
    // The text is copied out because a view of s would dangle once s is destroyed; a short text
    // can sit inside the string object itself. Numbers must go through decimal first, as parts
    // have to convert to string_view.
    std::pmr::string s(temp());
    (s.append(std::string_view(parts)), ...);
    std::string_view kept = temp_copy(s);
    return kept;
}

std::string_view decimal(int64_t v) {
    return temp_copy(std::to_string(v));
}

// Keeps only a view, so the error must be a literal or live in temporary memory, and must not be
// empty, or invoke would take it for success.
Outcome fail(std::string_view error) {
    return {Value::nil(), error};
}

// Only the first "]" counts, and it must end the path or be followed by a space or tab: "[chat]"
// and "[proposal] /tmp/x.c" are labels, "[x]y" is an ordinary path.
bool is_bracketed_label(std::string_view path) {
    if (path.empty() || path[0] != '[') return false;
    size_t close = path.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 == path.size()) return true;
    return path[close + 1] == ' ' || path[close + 1] == '\t';
}

// The JSON5 set and next line (U+0085).
bool white_at(int32_t cp) {
    return cp == 0x85 || json5::is_white_space(cp);
}

} // namespace

std::string_view tier_name(Tier t) {
    switch (t) {
    case Tier::Read: return "read";
    case Tier::Edit: return "edit";
    case Tier::Exec: return "exec";
    }
    return "read";
}

// Table order is the order of the api.list reply. The size is repeated in the header and must
// change with the rows: too few rows still compile and leave an entry with an empty name and a
// null handler.
const std::array<Op, 4> ops = {{
    {"api.list", "List the editor's API operations.", Tier::Read, list_args, "[{name, tier, doc}]",
     _op_list},
    {"api.describe", "One operation in full: its arguments as a JSON Schema, and what it returns.",
     Tier::Read, describe_args, "{name, tier, doc, returns, schema}", _op_describe},
    {"status.get", "The status message of a pane.", Tier::Read, status_args, "{pane, status}",
     _op_status_get},
    {"command.run",
     "Run a `:` command, including whatever it asks the editor to do. Over MCP it has finished "
     "when this returns. From Lua or a plugin it runs once the current key press is over: the "
     "reply is {queued: true}, and a callback receives the outcome. Fails on an `E:` status. "
     "Commands that answer a chat agent or a proposal need a key press and are refused.",
     Tier::Exec, command_args, "{status} or {queued}", _op_command_run},
}};

// Returns a view into text, so it lives no longer than the text does. For the bytes C2 A0, tab,
// space, "x y", space, E3 80 80, newline, b moves to 4 and e drops from 12 to 7, which leaves "x
// y".
std::string_view trim_white(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e) {
        auto d = buffer::utf8::decode(text, static_cast<int64_t>(b));
        // A one-byte U+FFFD marks a malformed byte and ends the scan, so broken input is kept as
        // it is.
        if (d.len <= 0 || !(d.len > 1 || d.cp != 0xFFFD) || !white_at(d.cp)) break;
        b += static_cast<size_t>(d.len);
    }
    while (e > b) {
        auto s =
            static_cast<size_t>(buffer::utf8::prev_char_start(text, static_cast<int64_t>(e - 1)));
        // Never step back past b; the last byte is then tried alone.
        if (s < b) s = e - 1;
        auto d = buffer::utf8::decode(text, static_cast<int64_t>(s));
        // The decode sees the whole text, not just the part before e, so a character counts only
        // if it ends exactly at e.
        if (s + static_cast<size_t>(d.len) != e || !white_at(d.cp)) break;
        e = s;
    }
    return text.substr(b, e - b);
}

bool integral_value(const Value& v, int64_t& out) {
    if (v.tag == Tag::Integer || v.tag == Tag::Row || v.tag == Tag::Col) {
        out = v.i;
        return true;
    }
    if (v.tag != Tag::Float || !std::isfinite(v.f) || std::trunc(v.f) != v.f) return false;
    // The upper bound is exclusive because the largest int64_t has no exact double and rounds up
    // to 2^63. Casting a value outside this range is undefined, so the test must come before the
    // cast. On failure out is left unchanged.
    if (v.f < -9223372036854775808.0 || v.f >= 9223372036854775808.0) return false;
    out = static_cast<int64_t>(v.f);
    return true;
}

String_Arg _string_arg(std::span<const Field> args, std::string_view key) {
    const Field* f = find_field(args, key);
    if (!f || f->value.tag != Tag::String) return {};
    return {f->value.s, true};
}

editor::Editor* focused_editor() {
    const panetree::Pane_Tree* t = panetree::state;
    if (!t) return nullptr;
    // A focused float without an editor does not end the search; the active tab is tried next.
    if (t->focused_float >= 0 && t->focused_float < t->float_count) {
        editor::Editor* e = t->floats[static_cast<size_t>(t->focused_float)].editor;
        if (e) return e;
    }
    if (t->active_tab < 0 || t->active_tab >= t->tab_count) return nullptr;
    const panetree::Pane* leaf = t->tabs[static_cast<size_t>(t->active_tab)].focus;
    if (!leaf || leaf->kind != panetree::Pane_Kind::Leaf || leaf->count <= 0) return nullptr;
    if (leaf->active < 0 || leaf->active >= leaf->count) return nullptr;
    return leaf->editors[static_cast<size_t>(leaf->active)];
}

bool shown_in_float(const editor::Editor* e) {
    const panetree::Pane_Tree* t = panetree::state;
    if (!t || !e) return false;
    for (int64_t k = 0; k < t->float_count; ++k)
        if (t->floats[static_cast<size_t>(k)].editor == e) return true;
    return false;
}

bool is_file_pane(const editor::Editor* e) {
    if (!e || e->mode == editor::Mode::Results || e->proposal_id != 0) return false;
    std::string_view path = editor::editor_path(e);
    return !path.empty() && !is_bracketed_label(path) && !shown_in_float(e);
}

std::string resolve_path(std::string_view path) {
    std::string_view t = trim_white(path);
    std::string p =
        t.starts_with("file://") ? std::string(uri::from_uri(t, temp())) : std::string(t);
    if (p.empty()) return {};
    if (!is_absolute(p)) {
        std::string base = std::string(project::root_if_loaded());
        if (base.empty()) base = working_dir();
        if (!base.empty()) {
            base.push_back('/');
            base.append(p);
            p.swap(base);
        }
    }
    // The file the system opens for it: ".." after a link leaves the link's target.
    std::string id = platform::fs::file_identity(p);
    // Without an identity the path is only tidied as text, so "/tmp/../tmp/none.c" becomes
    // "/tmp/none.c".
    return id.empty() ? clean_path(p) : id;
}

// Tries the pane id, then the path, then the caller's own pane, then the focus. An id or path that
// matches nothing is an error and does not fall through to the next choice, so a command cannot
// land in a pane the caller did not name.
Editor_Pick _editor_by_id(Caller* caller, std::span<const Field> args) {
    editor::Editor* chosen = nullptr;
    const Field* pane = find_field(args, "pane");
    int64_t id = 0;
    // A null pane passes invoke's checks but is not integral, so it counts as absent and path is
    // tried.
    if (pane && integral_value(pane->value, id)) {
        // Static storage keeps this large array off the stack; it is shared between calls, which
        // is sound only on a single thread.
        static editor::Editor* all[4112];
        int64_t n = panetree::collect_editors(all);
        for (int64_t k = 0; k < n && !chosen; ++k)
            if (all[k] && all[k]->id == id) chosen = all[k];
        if (!chosen) return {nullptr, join("no pane with id ", decimal(id))};
    } else if (String_Arg path = _string_arg(args, "path"); path.found && !path.text.empty()) {
        std::string resolved = resolve_path(path.text);
        chosen = panetree::find_editor_by_path(resolved);
        // join copies resolved into temporary memory, as the string dies with this block.
        if (!chosen) return {nullptr, join("not open in the editor: ", resolved)};
    } else if (caller->editor && panetree::editor_is_open(caller->editor)) {
        chosen = caller->editor;
    } else {
        chosen = focused_editor();
        if (!chosen) return {nullptr, "no pane to run it in"};
    }
    // Applied after the choice, so it holds however the pane was picked.
    if (caller->file_panes_only && !is_file_pane(chosen))
        return {nullptr, "that pane is not a file: only apiExec reaches it"};
    return {chosen, {}};
}

Outcome invoke(Caller* caller, std::string_view name, std::span<const Field> args) {
    Outcome out;
    const Op* op = nullptr;
    for (const Op& o : ops)
        if (o.name == name) {
            op = &o;
            break;
        }
    if (!op) {
        out = fail(join("unknown operation: ", name, " (api.list shows them)"));
    } else if (static_cast<int32_t>(op->tier) > static_cast<int32_t>(caller->tier)) {
        out = fail(join(op->name, " is in the ", tier_name(op->tier),
                        " tier, which this tool does not run"));
    } else {
        // Stops at the first bad argument in the caller's order. A misspelt name is therefore
        // reported as unknown, before the required one it stood for is found missing.
        for (const Field& f : args) {
            const Arg* d = nullptr;
            for (const Arg& a : op->args)
                if (a.name == f.key) {
                    d = &a;
                    break;
                }
            if (!d) {
                out = fail(join(op->name, ": unknown argument ", f.key));
                break;
            }
            if (!f.value.is_nil() && !fits(f.value, d->kind)) {
                out = fail(join(op->name, ": ", d->name, " must be ", kind_text(d->kind)));
                break;
            }
        }
        if (out.error.empty()) {
            for (const Arg& a : op->args) {
                if (!a.required) continue;
                const Field* f = find_field(args, a.name);
                if (!f || f->value.is_nil()) {
                    out = fail(join(op->name, ": missing ", a.name));
                    break;
                }
            }
        }
        if (out.error.empty()) out = op->handler(caller, args);
    }
    if (!out.error.empty()) out.result = Value::nil();
    // A queued command has no outcome yet, so the callback is left to its queue entry. The
    // pointers refer to the local out and are valid only during the call, so the callback must
    // copy what it keeps.
    if (caller->on_done && !caller->queued)
        caller->on_done(caller->user_data, &out.result, &out.error);
    return out;
}

std::pmr::string invoke_json(Caller* caller, std::string_view name, std::string_view args_text) {
    boost::json::monotonic_resource mr;
    std::span<const Field> fields;
    // Blank text counts as no arguments, the same as "{}", but "null" is a parsed value that is
    // not an object and fails.
    if (!trim_white(args_text).empty()) {
        boost::json::value doc;
        if (!json5::parse(args_text, doc, &mr) || !doc.is_object()) {
            std::string_view error = "the arguments must be a JSON object";
            Value nil;
            // invoke is not reached on this path, so the callback has to be told here.
            if (caller->on_done) caller->on_done(caller->user_data, &nil, &error);
            return envelope_json(nil, error);
        }
        fields = fields_from_json(doc.get_object());
        // The call and the rendering stay inside this block so that doc and its memory outlive the
        // fields made from it.
        Outcome out = invoke(caller, name, fields);
        return envelope_json(out.result, out.error);
    }
    Outcome out = invoke(caller, name, fields);
    return envelope_json(out.result, out.error);
}

Value op_schema(const Op& op) {
    // Properties follow the order of the argument table, and required names are counted first so
    // that their list has no empty slots.
    std::span<Field> props = temp_fields(op.args.size());
    size_t required = 0;
    for (size_t k = 0; k < op.args.size(); ++k) {
        const Arg& a = op.args[k];
        std::string_view type;
        switch (a.kind) {
        case Arg_Kind::Bool: type = "boolean"; break;
        case Arg_Kind::Int:
        case Arg_Kind::Row:
        case Arg_Kind::Col:
        case Arg_Kind::Pane: type = "integer"; break;
        case Arg_Kind::Number: type = "number"; break;
        case Arg_Kind::String: type = "string"; break;
        // Leaving out "type" lets a JSON Schema property take any value.
        case Arg_Kind::Any: break;
        }
        // Room for the most a property can have: type, minimum and description. Only the first n
        // are used, so String yields two and Row three.
        std::span<Field> desc = temp_fields(3);
        size_t n = 0;
        if (!type.empty()) desc[n++] = {"type", Value::string(type)};
        if (a.kind == Arg_Kind::Row || a.kind == Arg_Kind::Col)
            desc[n++] = {"minimum", Value::integer(0)};
        desc[n++] = {"description", Value::string(a.description)};
        props[k] = {a.name, Value::object(desc.first(n))};
        if (a.required) ++required;
    }
    std::span<Value> names = temp_values(required);
    size_t r = 0;
    for (const Arg& a : op.args)
        if (a.required) names[r++] = Value::string(a.name);
    std::span<Field> schema = temp_fields(3);
    schema[0] = {"type", Value::string("object")};
    schema[1] = {"properties", Value::object(props)};
    schema[2] = {"required", Value::of_list(names)};
    return Value::object(schema);
}

Outcome _op_list(Caller*, std::span<const Field> args) {
    String_Arg prefix = _string_arg(args, "prefix");
    // Sized for the whole table and cut to n at the end; a prefix that matches nothing gives an
    // empty list, not an error.
    std::span<Value> items = temp_values(ops.size());
    size_t n = 0;
    for (const Op& op : ops) {
        if (prefix.found && !op.name.starts_with(prefix.text)) continue;
        std::span<Field> f = temp_fields(3);
        f[0] = {"name", Value::string(op.name)};
        f[1] = {"tier", Value::string(tier_name(op.tier))};
        f[2] = {"doc", Value::string(op.doc)};
        items[n++] = Value::object(f);
    }
    return {Value::of_list(items.first(n)), {}};
}

Outcome _op_describe(Caller*, std::span<const Field> args) {
    String_Arg name = _string_arg(args, "name");
    for (const Op& op : ops) {
        if (op.name != name.text) continue;
        std::span<Field> f = temp_fields(5);
        f[0] = {"name", Value::string(op.name)};
        f[1] = {"tier", Value::string(tier_name(op.tier))};
        f[2] = {"doc", Value::string(op.doc)};
        f[3] = {"returns", Value::string(op.returns)};
        f[4] = {"schema", op_schema(op)};
        return {Value::object(f), {}};
    }
    return fail(join("unknown operation: ", name.text));
}

Outcome _op_status_get(Caller* caller, std::span<const Field> args) {
    Editor_Pick pick = _editor_by_id(caller, args);
    if (!pick.editor) return fail(pick.error);
    std::span<Field> f = temp_fields(2);
    f[0] = {"pane", Value::integer(pick.editor->id)};
    // Copied so that a later change of the editor's status cannot alter the reply.
    f[1] = {"status", Value::string(temp_copy(pick.editor->status.view()))};
    return {Value::object(f), {}};
}

Outcome _op_command_run(Caller* caller, std::span<const Field> args) {
    // Trimming comes before the colons are dropped, so " ::3 " becomes "3" and " :: " becomes
    // empty. The checks then run in the order empty, pane, length.
    std::string_view command = trim_white(_string_arg(args, "command").text);
    while (!command.empty() && command.front() == ':') command.remove_prefix(1);
    if (command.empty()) return fail("command.run: the command is empty");
    Editor_Pick pick = _editor_by_id(caller, args);
    if (!pick.editor) return fail(pick.error);
    // The limit is in bytes after trimming: 255 passes and 256 is refused.
    if (command.size() >= 256)
        return fail(join("command.run: the command is ",
                         decimal(static_cast<int64_t>(command.size())),
                         " bytes, over the limit of 255"));
    if (caller->origin == Origin::Mcp) return run_command_now(pick.editor, command);
    Queue_Entry entry;
    entry.kind = Queue_Kind::Run_Command;
    entry.editor = pick.editor;
    entry.editor_id = pick.editor->id;
    // The queue entry outlives this call while command only views the argument's text, so it takes
    // its own copy.
    entry.command = std::string(command);
    entry.on_done = caller->on_done;
    entry.user_data = caller->user_data;
    _push(std::move(entry));
    // Tells invoke not to call on_done with the interim {queued: true} reply.
    caller->queued = true;
    std::span<Field> f = temp_fields(1);
    f[0] = {"queued", Value::boolean(true)};
    return {Value::object(f), {}};
}

} // namespace api
