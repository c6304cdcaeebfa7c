// Dart values as variable rows, the object reference table, script URIs and local paths, and the
// editor's breakpoints kept in step with what the VM accepted.
#include <fmt/format.h>

#include "core/debug/breakpoints.h"
#include "core/debug/json_read.h"
#include "core/flutter/vm_internal.h"
#include "core/uri/uri.h"
#include "platform/fs.h"

namespace flutter {

namespace json = debug::json;

namespace {

// Kinds are matched exactly, so a value of another kind, such as a closure, becomes a row without
// a reference to expand.
bool expandable_kind(std::string_view kind) {
    return kind == "List" || kind == "Map" || kind == "Set" || kind == "Record" ||
           kind == "PlainInstance";
}

// The order of the checks matters. Sentinels are recognised by type, not kind, so they come first;
// strings come next because an empty one needs visible quotes; then the VM's own text wins over a
// text built from kind and length. A List without valueAsString and with length 3 gives "List(3)",
// and a missing length counts as 0.
std::string value_text(const boost::json::object& v, std::string_view kind) {
    const boost::json::value* s = v.if_contains("valueAsString");
    bool has_string = s && s->is_string();
    std::string_view string = has_string ? std::string_view(s->get_string()) : "";
    if (json::str(v, "type") == "Sentinel")
        return string.empty() ? "<sentinel>" : std::string(string);
    if (kind == "String") {
        // Only the empty string is shown with quotes; other text appears bare, with an ellipsis
        // when the VM cut it short.
        std::string text = string.empty() ? "\"\"" : std::string(string);
        if (json::boolean(v, "valueAsStringIsTruncated")) text += "\u2026";
        return text;
    }
    if (!string.empty()) return std::string(string);
    int64_t length = json::integer(v, "length", 0);
    if (kind == "Set") return fmt::format("Set({})", length);
    if (kind == "List") return fmt::format("List({})", length);
    if (kind == "Map") return fmt::format("Map({})", length);
    if (kind == "Record") return "Record";
    if (kind == "Closure") return "<closure>";
    if (kind == "Null") return "null";
    if (!kind.empty()) return fmt::format("<{}>", kind);
    return {};
}

} // namespace

debug::Var_Row _make_var(Vm_Client* c, std::string_view name, const boost::json::object& v,
                         bool expandable) {
    std::string_view kind = json::str(v, "kind");
    std::string_view class_name = json::str(json::object(v, "class"), "name");
    std::string_view id = json::str(v, "id");
    debug::Var_Row row;
    row.name.assign(name);
    row.value.assign(value_text(v, kind));
    row.type.assign(class_name);
    // A reference is taken only when the caller asks for it, the object has an id and its kind has
    // children. Otherwise var_ref keeps its default.
    if (expandable && !id.empty() && expandable_kind(kind)) row.var_ref = _alloc_ref(c, id);
    return row;
}

// The same object id gets a new number on every call; nothing looks for an earlier entry.
int64_t _alloc_ref(Vm_Client* c, std::string_view id) {
    int64_t n = c->next_ref++;
    c->refs[n].assign(id);
    return n;
}

// Numbering restarts at 1, so a number kept from before the clear may later name a different
// object.
void _clear_vm_refs(Vm_Client* c) {
    c->refs.clear();
    c->next_ref = 1;
}

// The first path recorded for a URI stays, as try_emplace leaves an existing entry alone. File
// URIs are skipped because they convert to a path directly.
void _alias_uri(Vm_Client* c, std::string_view uri, std::string_view path) {
    if (uri.empty() || path.empty() || uri.starts_with("file://")) return;
    c->uri_to_path.try_emplace(std::string(uri), path);
}

// Recorded aliases win, then file URIs, then package directories.
std::string _script_uri_to_path(const Vm_Client* c, std::string_view uri) {
    if (auto it = c->uri_to_path.find(std::string(uri)); it != c->uri_to_path.end())
        return it->second;
    if (uri.size() > 6 && uri.starts_with("file://"))
        return std::string(uri::from_uri(uri, std::pmr::get_default_resource()));
    if (uri.starts_with("package:")) {
        // For "package:app/src/a.dart" the rest is "app/src/a.dart" and the slash is at 3, giving
        // package "app" and library "src/a.dart". A slash at 0 means an empty package name and is
        // not looked up.
        std::string_view rest = uri.substr(8);
        size_t slash = rest.find('/');
        if (slash != std::string_view::npos && slash > 0) {
            auto it = c->package_dirs.find(std::string(rest.substr(0, slash)));
            if (it != c->package_dirs.end()) {
                // The library's path stays inside its package's directory.
                std::string library = platform::fs::clean_absolute(
                    uri::_pct_decode(rest.substr(slash + 1), std::pmr::get_default_resource()));
                // Escapes are decoded before cleaning, so an encoded ".." is resolved too. The
                // leading slash is dropped, so the stored directory must end in one: "/p/lib/" and
                // "/src/a.dart" give "/p/lib/src/a.dart".
                return it->second + library.substr(1);
            }
        }
    }
    // A URI that cannot be mapped, such as "dart:core", comes back unchanged, so the result is not
    // necessarily a path.
    return std::string(uri);
}

bool _has_breakpoint_at(std::string_view path, int64_t line) {
    const debug::Breakpoint_List* list = debug::breakpoints_find(path);
    if (!list) return false;
    for (const debug::Breakpoint& b : *list)
        if (b.line == line) return true;
    return false;
}

// Changes the first breakpoint on the old line and stops. Equal from and to lines update just the
// verified flag.
void _move_breakpoint(std::string_view path, int64_t from, int64_t to, bool verified) {
    debug::Breakpoint_List* list = debug::breakpoints_find(path);
    if (!list) return;
    for (debug::Breakpoint& b : *list)
        if (b.line == from) {
            b.line = to;
            b.verified = verified;
            return;
        }
}

// The event is matched by the VM's breakpoint id, and an id not in vm_breakpoints is ignored.
void _handle_breakpoint_event(Vm_Client* c, const boost::json::object& event) {
    const boost::json::value* bv = event.if_contains("breakpoint");
    if (!bv || !bv->is_object()) return;
    const boost::json::object& b = bv->get_object();
    bool resolved = json::boolean(b, "resolved");
    std::string_view id = json::str(b, "id");
    if (id.empty()) return;
    Vm_Breakpoint* r = nullptr;
    for (Vm_Breakpoint& vb : c->vm_breakpoints)
        if (vb.id == id) {
            r = &vb;
            break;
        }
    if (!r) return;
    if (json::is_object(b, "location")) {
        const boost::json::object& loc = json::object(b, "location");
        // Ties the URI the VM uses for this script to the editor's path, so later lookups of that
        // URI find the same file.
        if (json::is_object(loc, "script"))
            _alias_uri(c, json::str(json::object(loc, "script"), "uri"), r->path);
        int64_t l = 0;
        // VM lines count from 1 and stored lines from 0. With a stored line of 9, a reported 12
        // moves the breakpoint to 11.
        if (json::exact_integer(loc, "line", l) && l - 1 != r->line) {
            // The editor's entry is found by its old line, so r->line may change only after this
            // call.
            if (c->debug) _move_breakpoint(r->path, r->line, l - 1, resolved);
            r->line = l - 1;
            return;
        }
    }
    // Reached when the event gives no usable line or the same one, so only the verified flag can
    // change.
    if (c->debug) _move_breakpoint(r->path, r->line, r->line, resolved);
}

} // namespace flutter
