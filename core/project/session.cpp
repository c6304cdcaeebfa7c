// The session file: writing it from the live workspace and rebuilding the workspace from it.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>

#include "core/api/load_file.h"
#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/buffer/fold.h"
#include "core/buffer/rope.h"
#include "core/cmdline/parse_int.h"
#include "core/debug/breakpoints.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/editor/editor.h"
#include "core/elog/elog.h"
#include "core/flutter_cfg/flutter_cfg.h"
#include "core/marks/marks.h"
#include "core/panetree/holds.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/project/command_answers.h"
#include "core/project/project.h"
#include "platform/diag.h"
#include "platform/fs.h"

namespace project {

namespace {

// Bounds the recursion of emit_pane, collect_leaves, build and rebuild_node, so that the nesting
// of a layout cannot run the stack out through them.
constexpr int max_depth = 256;

// Text of nothing but white space gives an empty view. Once the first search has found a character
// the second one finds one too, so its result needs no test.
std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    size_t a = s.find_first_not_of(ws);
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// Removes spaces and tabs only. The result may be empty, so callers test it, or a size, before
// they look at its first character.
std::string_view drop_leading_blanks(std::string_view s) {
    size_t a = s.find_first_not_of(" \t");
    return a == std::string_view::npos ? std::string_view() : s.substr(a);
}

// Trims first, because words are cut straight after a keyword: "active_tab 3" hands over " 3".
// What a failed parse means is left to the caller: 0 for a cursor position, a dropped record for a
// fold, an unchanged value for the active tab.
std::optional<int64_t> parse_integer(std::string_view word) {
    return cmdline::parse_int(trim(word));
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The text after `keyword` when the line begins with it and has more after it.
bool after(std::string_view line, std::string_view keyword, std::string_view& rest) {
    // The size test refuses a bare keyword. The keywords passed in end in a blank, so "buf " does
    // not match a "buf-active " line and "leaf " does not match a "leaf-focused " line.
    if (line.size() <= keyword.size() || !starts_with(line, keyword)) return false;
    rest = line.substr(keyword.size());
    return true;
}

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

std::string relative(std::string_view path) {
    return std::string(_make_relative(path, pool()));
}

// Session entries whose file could not be loaded when the session was read (a file a branch
// switch took away), by the id of the editor that stayed empty in their place: while that editor
// is still empty the entry is written again as it was, so that the file comes back where it was
// once it is there again.
std::map<int64_t, Buffer_Record>& unrestored() {
    // replay_entry adds and removes entries, rebuild_leaf removes the one of an editor it is about
    // to close, and emit_pane reads them when the session is written.
    static std::map<int64_t, Buffer_Record> entries;
    return entries;
}

// A byte that would end a line or hide what follows it: a line feed, a carriage return, any
// other control byte but the tab, which the reader takes as white space.
bool has_control_byte(std::string_view text) {
    // The cast matters where char is signed: the bytes of UTF-8 text from 0x80 up would be
    // negative there, compare below 0x20 and make every non-ASCII path count as holding a control
    // byte.
    return std::any_of(text.begin(), text.end(), [](char c) {
        unsigned char b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

// ---- writing

// Whether the value may be copied into the file. One holding a control byte never is: written,
// what follows a line feed in it would be read back as a line of its own (a run command).
bool writable(std::string_view keyword, std::string_view value) {
    if (!has_control_byte(value)) return true;
    elog::write(elog::Level::Warn, "core/project",
                "session file: a " + std::string(keyword) +
                    " value left out: it holds a line break or another control byte");
    return false;
}

// Writes "keyword path line column", for example "leaf src/a.c 12 4". An empty path leaves two
// blanks in a row, "leaf  0 0", which _split_path_numbers reads back as an empty path with both
// numbers intact. The path needs no quoting because the reader takes the numbers from the right.
void emit_line(std::string& out, std::string_view keyword, std::string_view path, int64_t line,
               int64_t column) {
    if (!writable(keyword, path)) {
        // A pane keeps its place in the layout, without its file; a further buffer is left out.
        if (!keyword.starts_with("leaf")) return;
        path = {};
    }
    out += keyword;
    out += ' ';
    out += path;
    out += ' ';
    out += std::to_string(line);
    out += ' ';
    out += std::to_string(column);
    out += '\n';
}

// Writes the tree in pre-order: a split line, then its first side, then its second. A split has
// two sides and a leaf has none, so the reader can regain the tree without closing marks. Two
// panes side by side come out as "split v 0.500" followed by two leaf lines.
void emit_pane(std::string& out, const panetree::Pane* node, const panetree::Pane* focus,
               int depth) {
    if (!node || depth > max_depth) return;
    if (node->kind != panetree::Pane_Kind::Leaf) {
        out += "split ";
        out += node->kind == panetree::Pane_Kind::VSplit ? 'v' : 'h';
        out += ' ';
        out += _format_ratio(node->ratio);
        out += '\n';
        emit_pane(out, node->first, focus, depth + 1);
        emit_pane(out, node->second, focus, depth + 1);
        return;
    }
    // The count is held to max_group because it indexes the editors of the pane below.
    int64_t count = std::min<int64_t>(node->count, panetree::max_group);
    if (count <= 0) {
        // A leaf without editors still gets its line. Without it the split above would be one side
        // short, and the reader would take the next pane of the file for that side.
        emit_line(out, node == focus ? "leaf-focused" : "leaf", "", 0, 0);
        return;
    }
    for (int64_t i = 0; i < count; ++i) {
        const editor::Editor* e = node->editors[static_cast<size_t>(i)];
        // The first editor of the group is the leaf line itself and the others follow as buffer
        // lines. When the first one is active no "buf-active" is written, which matches the
        // reader's default of 0 for Node_Record::active.
        std::string_view keyword = i == 0              ? (node == focus ? "leaf-focused" : "leaf")
                                   : i == node->active ? "buf-active"
                                                       : "buf";
        std::string path = e ? relative(editor::editor_path(e)) : std::string();
        int64_t line = e && e->cursor ? e->cursor->line : 0;
        int64_t column = e && e->cursor ? e->cursor->col : 0;
        // A kept entry counts only while the editor has no path and no unsaved change. Once the
        // user has opened a file or typed in it, what the editor shows now is written instead.
        auto kept =
            e && path.empty() && !e->modified ? unrestored().find(e->id) : unrestored().end();
        if (kept != unrestored().end()) {
            path = relative(kept->second.path);
            line = kept->second.line;
            column = kept->second.column;
        }
        emit_line(out, keyword, path, line, column);
    }
}

// Appends the leaves of the subtree in layout order, first side before second. The vector holds
// plain pointers into the live tree, so it must not outlast a change to the layout.
void collect_leaves(const panetree::Pane* node, std::vector<const panetree::Pane*>& out,
                    int depth) {
    if (!node || depth > max_depth) return;
    if (node->kind == panetree::Pane_Kind::Leaf) {
        out.push_back(node);
        return;
    }
    collect_leaves(node->first, out, depth + 1);
    collect_leaves(node->second, out, depth + 1);
}

// Writes the folds of each file once, however many panes or editors show it: the first editor
// found with folds for a path supplies them. An editor without folds is passed over before its
// path is recorded, so a later editor of the same file can still supply some.
void emit_folds(std::string& out, const panetree::Pane_Tree& tree) {
    std::vector<std::string> written;
    for (int64_t t = 0; t < tree.tab_count && t < panetree::max_tabs; ++t) {
        std::vector<const panetree::Pane*> leaves;
        collect_leaves(tree.tabs[static_cast<size_t>(t)].root, leaves, 0);
        for (const panetree::Pane* leaf : leaves)
            for (int64_t i = 0; i < leaf->count && i < panetree::max_group; ++i) {
                const editor::Editor* e = leaf->editors[static_cast<size_t>(i)];
                if (!e || e->folds.folds.empty()) continue;
                std::string_view path = editor::editor_path(e);
                if (path.empty() || _is_bracketed(path)) continue;
                if (std::find(written.begin(), written.end(), path) != written.end()) continue;
                written.emplace_back(path);
                std::string rel = relative(path);
                if (!writable("fold", rel)) continue;
                // Gives lines such as "fold src/a.c 10 20 manual". The path comes first and the
                // fixed words last, since _parse_fold takes them off from the right and leaves the
                // rest, blanks included, as the path.
                for (const buffer::Fold& f : e->folds.folds) {
                    out += "fold ";
                    out += rel;
                    out += ' ';
                    out += std::to_string(f.start);
                    out += ' ';
                    out += std::to_string(f.end);
                    out += ' ';
                    out += f.kind == buffer::Fold_Kind::Manual    ? "manual"
                           : f.kind == buffer::Fold_Kind::Comment ? "comment"
                                                                  : "bracket";
                    out += '\n';
                }
            }
    }
}

// An empty value gets no line at all, as the reader does not match a keyword with nothing behind
// it.
void emit_value(std::string& out, std::string_view keyword, std::string_view value) {
    if (value.empty() || !writable(keyword, value)) return;
    out += keyword;
    out += ' ';
    out += value;
    out += '\n';
}

// ---- reading

bool is_flutter_line(std::string_view line, std::string_view& value,
                     void (*&set)(std::string_view)) {
    // Hands the setter back instead of calling it, so that parse_line can trim the value first and
    // record that a Flutter setting was present.
    if (after(line, "flutter_device ", value))
        set = flutter_cfg::run_device_set;
    else if (after(line, "flutter_flavor ", value))
        set = flutter_cfg::run_flavor_set;
    else if (after(line, "flutter_exceptions ", value))
        set = flutter_cfg::run_exception_mode_set;
    else
        return false;
    return true;
}

// Works as is_flutter_line does. It is separate because these setters return a string_view and so
// have another function pointer type.
bool is_run_line(std::string_view line, std::string_view& value,
                 std::string_view (*&set)(std::string_view)) {
    if (after(line, "run_cmd ", value))
        set = run_cfg::run_cmd_set;
    else if (after(line, "dbg_cmd ", value))
        set = run_cfg::dbg_cmd_set;
    else if (after(line, "build_cmd ", value))
        set = run_cfg::build_cmd_set;
    else
        return false;
    return true;
}

// A bracketed path is kept as written. Resolving it would put the project root in front, so that
// it no longer began with "[" and prune_leaf would take it for a file.
Buffer_Record path_record(std::string_view text) {
    Path_Numbers p = _split_path_numbers(text);
    Buffer_Record r;
    r.path = _is_bracketed(p.path) ? std::string(p.path) : std::string(_resolve(p.path, pool()));
    r.line = p.line;
    r.column = p.column;
    return r;
}

// Holds what can be applied only after the last line: tabs are pruned as a whole, and folds need
// editors that already have their text. Breakpoints, watches, marks and run settings are not kept
// here, as parse_line applies them at once.
struct Parsed {
    std::vector<Tab_Record> tabs;
    std::vector<Fold_Record> folds;
    int64_t active_tab = 0;
    bool flutter_seen = false;
    bool run_type_seen = false;
};

// Takes one line, already trimmed and not empty, and either applies it or adds it to the record. A
// line that matches no keyword is passed over without a message.
void parse_line(std::string_view line, Parsed& p) {
    if (has_control_byte(line)) {
        // No writer makes such a line: it was put there to be taken for something else.
        elog::write(elog::Level::Warn, "core/project",
                    "session file: a line holding a control byte is ignored");
        return;
    }
    std::string_view rest;
    // Looked up anew for each line, because adding a tab may move the vector's elements. Before
    // the first "tab" line it is null, and then split, leaf and buffer lines have no effect.
    Tab_Record* tab = p.tabs.empty() ? nullptr : &p.tabs.back();
    if ((line.size() >= 7 && starts_with(line, "version")) || starts_with(line, "cwd")) return;
    // The number is not checked against the tabs here, since they follow later in the file;
    // _prune_virtual_leaves brings it into range. An unreadable number leaves the value as it was.
    if (line.size() >= 10 && starts_with(line, "active_tab")) {
        if (auto n = parse_integer(line.substr(10))) p.active_tab = *n;
        return;
    }
    if (line == "tab") {
        p.tabs.emplace_back();
        return;
    }
    if (tab && after(line, "split ", rest)) {
        rest = drop_leading_blanks(rest);
        if (rest.empty()) return;
        Node_Record n;
        n.is_split = true;
        // Any letter other than "v" or "V" means a horizontal split. Cutting one character off
        // below is valid because the text was just found not to be empty.
        n.vertical = rest[0] == 'v' || rest[0] == 'V';
        std::string_view number = drop_leading_blanks(rest.substr(1));
        double ratio = 0.5;
        // from_chars does not depend on the locale, so the "." that _format_ratio writes is read
        // the same everywhere. It also accepts "nan" and "inf", hence the finite test, and
        // comparing the end rejects trailing text: "0.3x" falls back to 0.5.
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), ratio);
        // A ratio outside 0..1 would lay the panes out beyond their area.
        if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(ratio))
            ratio = 0.5;
        n.ratio = std::clamp(ratio, 0.0, 1.0);
        tab->nodes.push_back(std::move(n));
        return;
    }
    bool focused = false;
    // The assignment inside the condition notes which of the two keywords matched, so both kinds
    // of leaf share one body.
    if (tab && ((focused = after(line, "leaf-focused ", rest)) || after(line, "leaf ", rest))) {
        Buffer_Record r = path_record(rest);
        Node_Record n;
        n.path = std::move(r.path);
        n.line = r.line;
        n.column = r.column;
        n.focused = focused;
        tab->nodes.push_back(std::move(n));
        return;
    }
    bool active = false;
    if (tab && ((active = after(line, "buf-active ", rest)) || after(line, "buf ", rest))) {
        // A buffer line belongs to the leaf line before it. Straight after a split or at the start
        // of a tab there is no such leaf, and the line is dropped.
        if (tab->nodes.empty() || tab->nodes.back().is_split) return;
        Node_Record& leaf = tab->nodes.back();
        leaf.buffers.push_back(path_record(rest));
        // The size after the append is the buffer's number counted from 1, as 0 stands for the
        // leaf's own file. If several buffers are marked active, the last one holds.
        if (active) leaf.active = static_cast<int64_t>(leaf.buffers.size());
        return;
    }
    if (after(line, "bp ", rest)) {
        Bp_Line bp = _parse_bp(rest);
        if (bp.ok)
            debug::set_breakpoint_condition(nullptr, _resolve(bp.path, pool()), bp.line,
                                            bp.condition);
        return;
    }
    if (after(line, "watch ", rest)) {
        rest = drop_leading_blanks(rest);
        if (!rest.empty()) debug::add_watch(nullptr, rest);
        return;
    }
    if (after(line, "fold ", rest)) {
        Fold_Line f = _parse_fold(rest);
        // Resolved to a full path now, because apply_folds_to compares it with the editor's path
        // character by character.
        if (f.ok)
            p.folds.push_back({std::string(_resolve(f.path, pool())), f.start, f.end, f.kind});
        return;
    }
    void (*flutter_set)(std::string_view) = nullptr;
    if (is_flutter_line(line, rest, flutter_set)) {
        flutter_set(trim(rest));
        // When the file has no usable run_type line, load takes this flag as the sign of a Flutter
        // project.
        p.flutter_seen = true;
        return;
    }
    if (after(line, "run_type ", rest)) {
        std::string_view v = trim(rest);
        run_cfg::Parsed_Run_Type t = run_cfg::parse_run_type(v);
        // An unknown run type sets nothing and leaves run_type_seen false, so load then works the
        // type out as if the line were absent.
        if (t.ok) {
            run_cfg::set_run_type(t.type);
            p.run_type_seen = true;
        }
        return;
    }
    std::string_view (*run_set)(std::string_view) = nullptr;
    if (is_run_line(line, rest, run_set)) {
        run_set(trim(rest));
        return;
    }
    if (after(line, "mark ", rest)) {
        rest = drop_leading_blanks(rest);
        // Expects a letter from a to z and a path with its numbers, as in "mark a src/a.c 12 4".
        // The size test also covers the reads of the first character that follow it.
        if (rest.size() < 3 || rest[0] < 'a' || rest[0] > 'z') return;
        Path_Numbers pn = _split_path_numbers(drop_leading_blanks(rest.substr(1)));
        if (!pn.path.empty())
            marks::set_mark(static_cast<char32_t>(rest[0]), _resolve(pn.path, pool()), pn.line,
                            pn.column);
        return;
    }
}

// ---- pruning

struct Tree {
    // The children are set for a split only. One of them may be null when the records ran out, and
    // prune then collapses that split.
    Node_Record node;
    std::unique_ptr<Tree> first, second;
};

// Reads one subtree of the pre-order list and leaves "at" behind the last record used. The records
// are moved out, so the list is spent afterwards. Records that follow a complete tree are not
// reached and drop out of the tab.
std::unique_ptr<Tree> build(std::vector<Node_Record>& nodes, size_t& at, int depth) {
    if (at >= nodes.size() || depth > max_depth) return nullptr;
    auto t = std::make_unique<Tree>();
    t->node = std::move(nodes[at++]);
    if (t->node.is_split) {
        t->first = build(nodes, at, depth + 1);
        t->second = build(nodes, at, depth + 1);
    }
    return t;
}

// Drops the bracketed entries of a leaf; false when none is left.
bool prune_leaf(Node_Record& leaf) {
    struct Entry {
        Buffer_Record r;
        bool was_active;
    };
    // The leaf's own file and its further buffers go into one list in the numbering of
    // Node_Record::active. The active flag travels with each entry, so it survives the removal of
    // entries before it.
    std::vector<Entry> all;
    all.push_back({{leaf.path, leaf.line, leaf.column}, leaf.active == 0});
    for (size_t i = 0; i < leaf.buffers.size(); ++i)
        all.push_back({leaf.buffers[i], leaf.active == static_cast<int64_t>(i + 1)});
    std::erase_if(all, [](const Entry& e) { return _is_bracketed(e.r.path); });
    if (all.empty()) return false;
    // The first entry left becomes the leaf's own file. With "[log]" as own file, buffers a and b
    // and active 2, the list shrinks to a and b: a becomes the own file, b the only buffer, and
    // active becomes 1. If the active entry itself was dropped, active stays 0.
    leaf.path = all[0].r.path;
    leaf.line = all[0].r.line;
    leaf.column = all[0].r.column;
    leaf.buffers.clear();
    leaf.active = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i > 0) leaf.buffers.push_back(all[i].r);
        if (all[i].was_active) leaf.active = static_cast<int64_t>(i);
    }
    return true;
}

// Works from the leaves up. A split that lost one side is replaced by the other side, which takes
// over its whole area, and one that lost both disappears. Each split that remains therefore has
// two children.
std::unique_ptr<Tree> prune(std::unique_ptr<Tree> t) {
    if (!t) return nullptr;
    if (!t->node.is_split) return prune_leaf(t->node) ? std::move(t) : nullptr;
    t->first = prune(std::move(t->first));
    t->second = prune(std::move(t->second));
    if (t->first && t->second) return t;
    return t->first ? std::move(t->first) : std::move(t->second);
}

// Tells _prune_virtual_leaves whether the focused pane outlived the pruning.
bool has_focus(const Tree* t) {
    if (!t) return false;
    if (!t->node.is_split) return t->node.focused;
    return has_focus(t->first.get()) || has_focus(t->second.get());
}

// Flattens the tree back into the pre-order list that rebuild_node expects, using up the tree on
// the way.
void emit(std::unique_ptr<Tree> t, std::vector<Node_Record>& out) {
    if (!t) return;
    out.push_back(std::move(t->node));
    emit(std::move(t->first), out);
    emit(std::move(t->second), out);
}

// ---- rebuilding

editor::Editor* focused_tiled_editor() {
    return panetree::focused_editor();
}

void set_cursor(editor::Editor* e, int64_t line, int64_t column) {
    if (e && e->cursor) buffer::cursor_set(e->cursor, e->rope, line, column, true);
}

// Gives null when there is no pane tree or the active tab's focus is not a leaf, so callers can
// write to the group without a further test of its kind.
panetree::Pane* focused_leaf() {
    panetree::Pane_Tree* t = panetree::state;
    if (!t) return nullptr;
    panetree::Pane* f = t->tabs[static_cast<size_t>(t->active_tab)].focus;
    return f && f->kind == panetree::Pane_Kind::Leaf ? f : nullptr;
}

// Loads the entry's file into the editor and puts its cursor back; an entry whose file did not
// load is kept for the next write.
void replay_entry(editor::Editor* e, const Buffer_Record& entry) {
    // The content goes in first, because the cursor is then placed against the text the editor
    // holds.
    _replay_buffer(e, entry.path);
    set_cursor(e, entry.line, entry.column);
    // The hook reports no result, so an editor that still has no path is the sign that the file
    // did not load. An entry with an empty path was an empty pane from the start, and there is
    // nothing to keep for it.
    if (!entry.path.empty() && editor::editor_path(e).empty())
        unrestored()[e->id] = entry;
    else
        unrestored().erase(e->id);
}

// The editor that already shows the entry's file (by the file's identity), when one does: a leaf
// that names the file again shows that editor, so that a session costs what its distinct files
// cost however many panes name them.
editor::Editor* shown_already(const std::string& path) {
    if (path.empty() || _is_bracketed(path)) return nullptr;
    return panetree::find_editor_by_path(path);
}

int64_t slot_in(const panetree::Pane* leaf, const editor::Editor* e) {
    for (int64_t i = 0; i < leaf->count && i < panetree::max_group; ++i)
        if (leaf->editors[static_cast<size_t>(i)] == e) return i;
    return -1;
}

// Fills the focused leaf, so the caller must focus the right pane first. The leaf marked as
// focused in the file is handed back through "remembered" rather than focused for good, since
// restoring the panes after it moves the focus again.
void rebuild_leaf(const Node_Record& n, panetree::Pane*& remembered) {
    editor::Editor* e = focused_tiled_editor();
    panetree::Pane* leaf = focused_leaf();
    if (!e || !leaf) return;
    if (editor::Editor* shown = shown_already(n.path); shown && slot_in(leaf, e) == 0) {
        // The leaf's own fresh editor gives way to the one showing the file.
        leaf->editors[0] = shown;
        // The shared editor gains a holding for this pane, so that closing one of its panes later
        // does not destroy it while another still shows it.
        panetree::hold_editor(shown);
        // Must come before the close, which may destroy the editor whose id is read here.
        unrestored().erase(e->id);
        _close_editor(e);
        panetree::_drop_layout();
    } else {
        replay_entry(e, {n.path, n.line, n.column});
    }
    // Where each of the entry's buffers went: its slot in the group, -1 when it was left out.
    std::vector<int64_t> slot_of(n.buffers.size() + 1, -1);
    // Indexed like Node_Record::active: 0 is the leaf's own file, k the k-th further buffer. The
    // slots can differ from these numbers once duplicates are merged.
    slot_of[0] = 0;
    for (size_t k = 0; k < n.buffers.size(); ++k) {
        const Buffer_Record& b = n.buffers[k];
        editor::Editor* shown = shown_already(b.path);
        if (int64_t here = shown ? slot_in(leaf, shown) : -1; here >= 0) {
            slot_of[k + 1] = here; // named twice in one group: it is there once
            continue;
        }
        // A full group ends the loop. The buffers not reached keep -1 and are not restored.
        if (leaf->count >= panetree::max_group) break;
        editor::Editor* more = shown ? shown : editor::editor_create();
        if (!more) break;
        slot_of[k + 1] = leaf->count;
        // The editor takes its slot before it is set up and loaded. The active index set here is
        // provisional; the saved one replaces it after the loop.
        leaf->editors[static_cast<size_t>(leaf->count)] = more;
        leaf->active = leaf->count;
        leaf->count += 1;
        panetree::_drop_layout();
        if (shown) {
            panetree::hold_editor(shown);
            continue;
        }
        panetree::init_editor(more);
        panetree::_drop_layout();
        replay_entry(more, b);
    }
    // Translates the saved number into a slot. With own file a, buffers a and b and active 2,
    // slot_of is 0, 0, 1, so slot 1 becomes active. A number out of range, or one whose buffer was
    // left out, falls back to the first slot.
    const bool known = n.active >= 0 && n.active < static_cast<int64_t>(slot_of.size());
    const int64_t active = known ? slot_of[static_cast<size_t>(n.active)] : -1;
    leaf->active = active >= 0 && active < leaf->count ? active : 0;
    // Needs no null test: focused_leaf found a leaf in this tree above.
    panetree::Pane_Tree* t = panetree::state;
    t->tabs[static_cast<size_t>(t->active_tab)].focus = leaf;
    t->focused_float = -1;
    if (n.focused) remembered = leaf;
}

// Moves past one subtree without building it: one record for a leaf, and for a split its own
// record and both sides. A split of two leaves moves "at" on by 3.
void skip_subtree(const std::vector<Node_Record>& nodes, size_t& at) {
    if (at >= nodes.size()) return;
    bool split = nodes[at++].is_split;
    if (split) {
        skip_subtree(nodes, at);
        skip_subtree(nodes, at);
    }
}

// Restores one subtree into the focused pane, taking records in the same pre-order that emit_pane
// writes. Every path through it has to leave "at" behind the whole subtree, or the following panes
// would get the wrong files.
void rebuild_node(const std::vector<Node_Record>& nodes, size_t& at, int depth,
                  panetree::Pane*& remembered) {
    if (at >= nodes.size()) return;
    if (depth > max_depth) {
        skip_subtree(nodes, at);
        return;
    }
    const Node_Record& n = nodes[at++];
    if (!n.is_split) {
        rebuild_leaf(n, remembered);
        return;
    }
    editor::Editor* here = focused_tiled_editor();
    // The pane is divided before either side is filled: the editor already there stands for the
    // first side and the returned one for the second.
    editor::Editor* fresh = panetree::split(
        n.vertical ? panetree::Pane_Kind::VSplit : panetree::Pane_Kind::HSplit, n.ratio);
    if (!fresh) {
        // No room for another pane: the first side is restored here, the second is lost.
        rebuild_node(nodes, at, depth + 1, remembered);
        skip_subtree(nodes, at);
        return;
    }
    // The focus directs each side to its pane. The first editor must not be used after its side is
    // restored, since rebuild_leaf may have closed it in favour of one that already shows the
    // file. The second is still untouched at that point.
    panetree::focus_editor(here);
    rebuild_node(nodes, at, depth + 1, remembered);
    panetree::focus_editor(fresh);
    rebuild_node(nodes, at, depth + 1, remembered);
}

// Expects the active tab to be new, with a single pane to divide. If no leaf was marked as
// focused, the focus stays where the last restored leaf put it.
void rebuild_tab(const Tab_Record& tab) {
    size_t at = 0;
    panetree::Pane* remembered = nullptr;
    rebuild_node(tab.nodes, at, 0, remembered);
    // The leaf itself: an editor that several leaves show would name only the first of them.
    if (panetree::Pane_Tree* t = panetree::state; remembered && t) {
        t->tabs[static_cast<size_t>(t->active_tab)].focus = remembered;
        t->focused_float = -1;
        panetree::_drop_layout();
    }
}

void apply_folds_to(editor::Editor* e, const std::vector<Fold_Record>& folds) {
    if (!e || !e->rope) return;
    std::string_view path = editor::editor_path(e);
    if (path.empty()) return;
    // With lines counted from 0, the number of line breaks is also the index of the last line.
    int64_t breaks = buffer::rope_newlines(e->rope);
    bool any = false;
    for (const Fold_Record& f : folds) {
        // The file may have become shorter since the session was written. With 10 line breaks a
        // fold 8 to 20 is cut to 8 to 10, while one that starts at 12 is dropped because it has no
        // line left to hide.
        if (f.path != path || f.start < 0 || f.start >= f.end || f.start >= breaks) continue;
        buffer::folds_close(&e->folds, f.start, std::min(f.end, breaks),
                            static_cast<buffer::Fold_Kind>(f.kind));
        any = true;
    }
    if (!any || !e->cursor) return;
    int64_t line = e->cursor->line;
    int64_t outer = -1;
    for (const buffer::Fold& f : e->folds.folds)
        if (f.start < line && line <= f.end && (outer < 0 || f.start < outer)) outer = f.start;
    if (outer >= 0) {
        e->cursor->line = outer;
        // The new line may be shorter than the one the cursor came from, so the column is brought
        // into range.
        buffer::cursor_clamp_col(e->cursor, e->rope, true);
    }
}

void apply_folds(const std::vector<Fold_Record>& folds) {
    panetree::Pane_Tree* t = panetree::state;
    if (!t || folds.empty()) return;
    std::vector<const editor::Editor*> done;
    for (int64_t i = 0; i < t->tab_count && i < panetree::max_tabs; ++i) {
        std::vector<const panetree::Pane*> leaves;
        collect_leaves(t->tabs[static_cast<size_t>(i)].root, leaves, 0);
        for (const panetree::Pane* leaf : leaves)
            for (int64_t k = 0; k < leaf->count && k < panetree::max_group; ++k) {
                editor::Editor* e = leaf->editors[static_cast<size_t>(k)];
                // An editor that several leaves show has its folds closed once.
                if (std::find(done.begin(), done.end(), e) != done.end()) continue;
                done.push_back(e);
                apply_folds_to(e, folds);
            }
    }
}

} // namespace

// ---- format procedures

std::pmr::string _norm(std::string_view path, std::pmr::memory_resource* allocator) {
    std::pmr::string out(path, allocator);
    // The size test keeps the root directory "/" as it is. One slash at most is removed, so "/a//"
    // becomes "/a/".
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// With the root "/p/app", "/p/app/src/a.c" becomes "src/a.c". Testing for "/" right after the root
// keeps "/p/apple/x" from being taken for a file inside it. A path outside the project, or the
// root itself, stays as it is.
std::pmr::string _make_relative(std::string_view path, std::pmr::memory_resource* allocator) {
    if (path.empty()) return std::pmr::string(allocator);
    std::pmr::string p = _norm(path, allocator);
    std::pmr::string r = _norm(root, allocator);
    if (!r.empty() && r.size() < p.size() && starts_with(p, r) && p[r.size()] == '/')
        return std::pmr::string(std::string_view(p).substr(r.size() + 1), allocator);
    return p;
}

// Undoes _make_relative for paths in the project. It only joins text: "." and ".." parts are not
// folded and the disk is not asked. The root must be set before, which is why load calls
// set_loaded ahead of the parsing.
std::pmr::string _resolve(std::string_view path, std::pmr::memory_resource* allocator) {
    if (path.empty()) return std::pmr::string(allocator);
    // Only "/" makes a path absolute here; "C:x" is a file name like any other.
    if (path[0] == '/' || root.empty()) return _norm(path, allocator);
    std::pmr::string out = _norm(root, allocator);
    out += '/';
    out += path;
    return _norm(out, allocator);
}

// Splits at the last two blanks so that a path may hold blanks itself: "my file.c 12 4" gives "my
// file.c", 12 and 4. With fewer than two usable blanks the whole text is the path and both numbers
// are 0. A word that is not a number also counts as 0.
Path_Numbers _split_path_numbers(std::string_view text) {
    Path_Numbers out;
    size_t last = text.rfind(' ');
    size_t before = last == std::string_view::npos || last == 0 ? std::string_view::npos
                                                                : text.rfind(' ', last - 1);
    if (before == std::string_view::npos) {
        out.path = text;
        return out;
    }
    out.path = trim(text.substr(0, before));
    out.line = parse_integer(text.substr(before + 1, last - before - 1)).value_or(0);
    out.column = parse_integer(text.substr(last + 1)).value_or(0);
    return out;
}

// "[log]" and "[log] x" qualify; "[a].c" does not, so a file whose name merely starts with
// brackets is still treated as a file.
bool _is_bracketed(std::string_view path) {
    if (path.empty() || path[0] != '[') return false;
    size_t close = path.find(']');
    return close != std::string_view::npos && (close + 1 == path.size() || path[close + 1] == ' ');
}

std::string _format_ratio(double ratio) {
    // Written as a negation so that NaN, which fails every comparison, becomes 0 as well.
    if (!(ratio >= 0)) ratio = 0;
    if (ratio > 1) ratio = 1;
    // Works in whole thousandths: 0.6666 gives 667 and so "0.667", while 0.05 gives 50, whose
    // fraction is padded to "0.050". A ratio of 1 gives 1000 and so "1.000".
    int64_t n = std::min<int64_t>(static_cast<int64_t>(std::floor(ratio * 1000 + 0.5)), 1000);
    std::string frac = std::to_string(n % 1000);
    return std::to_string(n / 1000) + "." + std::string(3 - frac.size(), '0') + frac;
}

void _replay_buffer(editor::Editor* e, std::string_view path) {
    if (!e || path.empty()) return;
    if (_is_bracketed(path)) {
        editor::editor_set_content(e, "", path);
        return;
    }
    if (!api::load_file_hook) return;
    // The hook takes a C string, and a string_view need not end in a zero byte, so a copy is
    // passed.
    std::string copy(path);
    api::load_file_hook(e, copy.c_str());
}

// Accepts "path", "path line" and "path line if condition". For "a b.c 12 if n > 3" the first " if
// " is found, the word before it is the line and what precedes that is the path, blanks included.
// The views returned point into the caller's text.
Bp_Line _parse_bp(std::string_view text) {
    Bp_Line out;
    text = trim(text);
    size_t last = text.rfind(' ');
    std::string_view line_word;
    if (last == std::string_view::npos) {
        out.path = trim(text);
    } else {
        size_t cond = text.find(" if ");
        if (cond == std::string_view::npos || cond >= last) {
            out.path = trim(text.substr(0, last));
            line_word = text.substr(last + 1);
        } else {
            size_t word = cond == 0 ? std::string_view::npos : text.rfind(' ', cond - 1);
            // No blank ahead of " if " means there is no line word, as in "a.c if x". The whole
            // text is then taken as the path, without a condition.
            if (word == std::string_view::npos) {
                out.path = trim(text);
            } else {
                out.path = trim(text.substr(0, word));
                line_word = text.substr(word + 1, cond - word - 1);
                out.condition = trim(text.substr(cond + 4));
            }
        }
    }
    if (!line_word.empty()) {
        std::optional<int64_t> n = parse_integer(line_word);
        out.line = n.value_or(0);
        if (!n) out.condition = {};
    }
    out.ok = !out.path.empty();
    return out;
}

// Takes words off from the right: the optional kind, the end, the start, and what is left is the
// path. "a b.c 10 20 manual" gives "a b.c", 10, 20 and kind 2. Until every check has passed the
// result keeps ok false.
Fold_Line _parse_fold(std::string_view text) {
    Fold_Line out;
    std::string_view rest = trim(text);
    auto last_word = [&rest](std::string_view& word) {
        if (rest.empty()) return false;
        size_t blank = rest.find_last_of(" \t");
        word = blank == std::string_view::npos ? rest : rest.substr(blank + 1);
        rest = blank == std::string_view::npos ? std::string_view() : trim(rest.substr(0, blank));
        return true;
    };
    std::string_view word;
    if (!last_word(word)) return out;
    std::optional<int64_t> end = parse_integer(word);
    // A last word that is not a number must be the kind, and the end is then the word before it.
    // An unknown kind counts as bracket, as does a missing one.
    if (!end) {
        out.kind = word == "manual" ? 2 : word == "comment" ? 1 : 0;
        if (!last_word(word)) return out;
        end = parse_integer(word);
        if (!end) return out;
    }
    if (!last_word(word)) return out;
    std::optional<int64_t> start = parse_integer(word);
    // A fold must end after the line it starts on, and something must be left over for the path.
    if (!start || *start >= *end || rest.empty()) return out;
    out.start = *start;
    out.end = *end;
    out.path = rest;
    out.ok = true;
    return out;
}

void _prune_virtual_leaves(std::vector<Tab_Record>& tabs, int64_t& active_tab) {
    std::vector<Tab_Record> kept;
    int64_t active = active_tab;
    for (size_t i = 0; i < tabs.size(); ++i) {
        size_t at = 0;
        // Read before build moves the records out of the tab.
        bool had_focus = std::any_of(tabs[i].nodes.begin(), tabs[i].nodes.end(),
                                     [](const Node_Record& n) { return n.focused; });
        std::unique_ptr<Tree> tree = prune(build(tabs[i].nodes, at, 0));
        // Also reached for a tab without any records. Positions are compared with the original
        // index while the copy is adjusted: with tab 2 active, dropping tab 0 makes it 1. Dropping
        // the active tab itself selects the first one.
        if (!tree) {
            if (static_cast<int64_t>(i) < active_tab)
                --active;
            else if (static_cast<int64_t>(i) == active_tab)
                active = 0;
            continue;
        }
        // The focused pane was dropped, so its role goes to the first leaf in layout order. The
        // walk down needs no null test because prune leaves both children on every split it keeps.
        if (had_focus && !has_focus(tree.get())) {
            Tree* t = tree.get();
            while (t->node.is_split) t = t->first.get();
            t->node.focused = true;
        }
        Tab_Record out;
        emit(std::move(tree), out.nodes);
        kept.push_back(std::move(out));
    }
    // At least one tab with one empty pane has to remain: the clamp below needs an upper bound of
    // 0 or more, and load rebuilds its first tab from it.
    if (kept.empty()) {
        Tab_Record one;
        Node_Record leaf;
        leaf.focused = true;
        one.nodes.push_back(std::move(leaf));
        kept.push_back(std::move(one));
    }
    active_tab = std::clamp<int64_t>(active, 0, static_cast<int64_t>(kept.size()) - 1);
    tabs = std::move(kept);
}

// ---- save and load

bool save() {
    const panetree::Pane_Tree* t = panetree::state;
    if (!loaded || !t || t->tab_count < 1) return false;
    // The whole text is put together in memory before the file is touched. The version written
    // here must stay below the one load refuses as too new.
    std::string out = "version 2\nactive_tab " + std::to_string(t->active_tab) + "\n\n";
    for (int64_t i = 0; i < t->tab_count && i < panetree::max_tabs; ++i) {
        const panetree::Tab& tab = t->tabs[static_cast<size_t>(i)];
        out += "tab\n";
        emit_pane(out, tab.root, tab.focus, 0);
        out += '\n';
    }
    for (std::string_view path : debug::breakpoint_paths(pool())) {
        const debug::Breakpoint_List* list = debug::breakpoints_find(path);
        if (!list) continue;
        std::string rel = relative(path);
        if (!writable("bp", rel)) continue;
        for (const debug::Breakpoint& bp : *list) {
            // One-shot breakpoints are not kept. A condition that may not be written drops its
            // breakpoint altogether, as without it the breakpoint would stop every time.
            if (bp.oneshot || bp.line < 0 || !writable("bp", bp.condition)) continue;
            out += "bp " + rel + " " + std::to_string(bp.line);
            if (!bp.condition.empty()) out += " if " + std::string(bp.condition);
            out += '\n';
        }
    }
    for (const debug::Watch& w : debug::watches()) emit_value(out, "watch", w.expression);
    const auto& marks = marks::table();
    for (size_t i = 0; i < marks.size(); ++i) {
        // The path is tested before "mark a" goes out. emit_line returns without a line feed when
        // it rejects a path, and the next record would then be joined to the unfinished line.
        if (!marks[i].is_set || !writable("mark", relative(marks[i].path))) continue;
        out += "mark ";
        out += static_cast<char>('a' + i);
        emit_line(out, "", relative(marks[i].path), marks[i].line, marks[i].col);
    }
    emit_folds(out, *t);
    emit_value(out, "flutter_device", flutter_cfg::run_device());
    emit_value(out, "flutter_flavor", flutter_cfg::run_flavor());
    std::string_view mode = flutter_cfg::run_exception_mode();
    if (mode != "unhandled") emit_value(out, "flutter_exceptions", mode);
    emit_value(out, "run_cmd", run_cfg::run_cmd());
    emit_value(out, "dbg_cmd", run_cfg::dbg_cmd());
    emit_value(out, "build_cmd", run_cfg::build_cmd());
    // Written on every save, so load does not have to work the type out for a file that came from
    // here.
    run_cfg::Run_Type type = run_cfg::run_type();
    out += "run_type ";
    out += type == run_cfg::Run_Type::Flutter ? "flutter"
           : type == run_cfg::Run_Type::Dart  ? "dart"
                                              : "native";
    out += '\n';
    if (!platform::fs::replace_own_file(std::string(file_path), out, platform::diag::thread_id()))
        return false;
    // Reached only once the file has been replaced, so a failed write does not count as written
    // commands.
    _commands_written(file_path, out);
    return true;
}

// Every refusal returns before set_loaded, so a session that cannot be loaded leaves the open
// project and its workspace in place. After that point there is no early return.
Result load(std::string_view directory) {
    std::pmr::string dir = _norm(directory, pool());
    std::string path = std::string(dir) + "/" + std::string(file_name);
    std::pmr::string text(pool());
    switch (platform::fs::read_own_entry(path, max_project_file_bytes, text)) {
    case platform::fs::Own_Read::Ok: break;
    case platform::fs::Own_Read::Link:
        elog::write(elog::Level::Warn, "core/project",
                    "skipping " + path + ": a symbolic link is never read or written through");
        return {"project file is a symbolic link; not loaded", false};
    case platform::fs::Own_Read::Not_Own:
        elog::write(elog::Level::Warn, "core/project",
                    "skipping " + path +
                        ": not owned by this user, or writable by group or others");
        return {"cannot read project file", false};
    case platform::fs::Own_Read::Too_Large:
        elog::write(elog::Level::Warn, "core/project", "skipping " + path + ": too large");
        return {"cannot read project file", false};
    default: return {"cannot read project file", false};
    }

    // These are views into the text read above, which must stay unchanged until the last line has
    // been parsed.
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        // Trimming also removes the carriage return of a CRLF file, which parse_line would
        // otherwise reject as a control byte.
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        lines.push_back(line);
    }
    // Only the first line that is neither blank nor a comment is looked at. A file with a missing
    // or unreadable version is accepted.
    if (!lines.empty() && lines[0].size() >= 7 && starts_with(lines[0], "version")) {
        std::optional<int64_t> v = parse_integer(lines[0].substr(7));
        if (v && *v >= 3) return {"project file is from a newer editor version", false};
    }
    if (debug::session) return {"end the debug session first", false};
    // Leaving another project saves it first, while root and file_path still name it. Loading the
    // same directory again does not save, so the state in the file replaces the workspace.
    if (loaded && std::string_view(root) != std::string_view(dir)) save();

    // Comes before parsing because _resolve builds full paths from the root. The reset must also
    // come before, since parse_line puts breakpoints, watches, marks and settings straight into
    // place.
    set_loaded(dir);
    ++loading;
    _reset_workspace();
    Parsed p;
    for (std::string_view line : lines) parse_line(line, p);
    _commands_read(file_path, text);
    // A valid run_type line decides; failing that any Flutter setting does, and last the answer of
    // _pubspec_run_type.
    if (!p.run_type_seen) {
        if (p.flutter_seen) {
            run_cfg::set_run_type(run_cfg::Run_Type::Flutter);
        } else if (Run_Type_Answer a = _pubspec_run_type(); a.ok) {
            run_cfg::set_run_type(a.type);
        }
    }
    _apply_alire_defaults();
    _prune_virtual_leaves(p.tabs, p.active_tab);
    for (size_t i = 0; i < p.tabs.size(); ++i) {
        // The first tab uses the one the reset left behind; each further one needs a new tab. When
        // none can be made the remaining tabs are not restored, which is why the active index is
        // clamped again below.
        if (i > 0 && !panetree::tab_new()) break;
        rebuild_tab(p.tabs[i]);
    }
    if (panetree::Pane_Tree* t = panetree::state)
        t->active_tab = std::clamp<int64_t>(p.active_tab, 0, t->tab_count - 1);
    // Runs after the last tab is rebuilt, since folds are cut to the length of the loaded text and
    // move the restored cursors.
    apply_folds(p.folds);
    --loading;
    return {"", true};
}

} // namespace project
