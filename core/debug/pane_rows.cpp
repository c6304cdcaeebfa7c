/*
 * Builds the [debug] pane as one text with a parallel list of row records, and answers drawing,
 * clicks and key actions from those records. Record i describes line i of the editor, so text and
 * records must be written together. _refresh_pane rebuilds both from the session, locals, watches
 * and output, and uses pane_anchor to put the cursor back on the row it was on. The functions that
 * take an editor and a line first check that it is the pane's editor and that the line has a
 * record. Opening or closing a section changes just a flag; the text follows at the next refresh.
 */
#include "core/debug/pane_rows.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/buffer/cursor.h"
#include "core/debug/client.h"
#include "core/debug/memview.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/debug/value_view.h"
#include "core/editor/editor.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/syntax/lex.h"

namespace debug {

// The editor can be closed through the pane tree while this still points at it, so open_pane and
// _refresh_pane ask editor_is_open first and reset it to null when it is gone.
editor::Editor* pane_editor = nullptr;
// Indexed by section number. The toggles below accept 1 to 4, so they leave entry 0 alone.
std::array<bool, 5> section_open = {true, true, true, true, true};
// Describes the row the cursor was on by what it shows, not just by its line, so that the row can
// be found again after a rebuild has moved it.
Pane_Anchor pane_anchor;
// The line where the pane last put the cursor. A cursor still there has not been moved by the
// user, and _refresh_pane then keeps the older anchor.
int64_t pane_cursor_line = -1;

namespace {

constexpr int32_t pane_float_kind = 6;
constexpr int32_t debug_float_family = 3;
// Limits the rows built, not the output kept: of 5000 lines the first 3000 are skipped and the
// header still says 5000.
constexpr size_t output_rows_max = 2000;
constexpr std::string_view ellipsis = "\xE2\x80\xA6";

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

// Both separators count, so "src\dir/a.cpp" gives "a.cpp"; a path ending in a separator gives an
// empty name.
std::string_view base_name(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Takes an unsigned char so that UTF-8 bytes from 128 up are kept; as a negative signed char they
// would compare below 32.
bool is_control(unsigned char c) {
    return c < 32 || c == 127;
}

// The pane text and its records, written together: a record is appended with its line feed.
struct Builder {
    std::pmr::string text;
    // A reference to the shared list, not a list of its own: the old rows must be cleared before a
    // build starts.
    std::pmr::vector<Pane_Row>& rows;
    // Byte offset in text where the current row begins. The columns in the records are therefore
    // counted in bytes, not in screen cells.
    size_t line_start = 0;

    explicit Builder(std::pmr::memory_resource* m) : text(m), rows(pane_rows()) {}

    int32_t col() const { return int32_t(text.size() - line_start); }
    void spaces(size_t n) { text.append(n, ' '); }
    // The one place where a line feed and a record are added. Text put into a row must not bring a
    // line feed of its own, or all later records would describe the wrong lines.
    void end_row(Pane_Row r) {
        text += '\n';
        line_start = text.size();
        rows.push_back(r);
    }
    // Appends and returns the column where it started.
    int32_t put(std::string_view s) {
        int32_t at = col();
        text += s;
        return at;
    }
    // The name padded to the width, " = ", the value cut to the limit and " (type)" when known.
    void name_value_type(Pane_Row& r, std::string_view name, size_t width, std::string_view value,
                         size_t limit, std::string_view type) {
        r.name_start = put(name);
        r.name_len = int32_t(name.size());
        // A name longer than the width is not cut; its " = " just moves to the right of the
        // others.
        if (name.size() < width) spaces(width - name.size());
        put(" = ");
        std::pmr::string shown = _truncate_value(value, limit, text.get_allocator().resource());
        r.value_start = put(shown);
        // Measured after the cut, so the span colours exactly what is shown, ellipsis included.
        r.value_len = int32_t(shown.size());
        if (!type.empty()) {
            put(" (");
            r.type_start = put(type);
            r.type_len = int32_t(type.size());
            put(")");
        }
    }
};

void dim_row(Builder& b, uint8_t section, std::string_view what) {
    Pane_Row r;
    r.kind = Pane_Row_Kind::Dim;
    r.section = section;
    b.spaces(3);
    b.put(what);
    b.end_row(r);
}

// The header row is written whether the section is open or not; callers check section_open
// afterwards and stop there when it is closed. The three leading blanks leave room for the
// expander mark at column 1.
void build_header(Builder& b, uint8_t section, std::string_view title, std::string_view suffix) {
    Pane_Row r;
    r.kind = Pane_Row_Kind::Header;
    r.section = section;
    r.expander = section_open[section] ? expander_expanded : expander_collapsed;
    r.expander_col = 1;
    b.spaces(3);
    r.name_start = b.put(title);
    r.name_len = int32_t(title.size());
    if (!suffix.empty()) {
        b.put(" ");
        r.extra_start = b.put(suffix);
        r.extra_len = int32_t(suffix.size());
    }
    b.end_row(r);
}

void build_var_row(Builder& b, Pane_Row_Kind kind, int32_t index, int32_t child, const Var_Row& v,
                   size_t name_width, size_t value_limit, int32_t indent) {
    Pane_Row r;
    r.kind = kind;
    r.section = kind == Pane_Row_Kind::Local ? section_variables : section_watches;
    r.index = index;
    r.child = child;
    // Keeps the depth small enough for the record's uint8_t and the indent bounded: depth 40 is
    // shown as 32, which is 64 columns past the base indent.
    int64_t depth = std::min<int64_t>(std::max<int64_t>(v.depth, 0), 32);
    b.spaces(size_t(indent + 2 * depth));
    // The two blanks after this column are reserved for the expander mark, and pane_hit_test
    // accepts a click on either. With indent 3 and depth 2 the mark is at column 7 and the name at
    // 9.
    r.expander_col = int16_t(b.col());
    r.guide_col = uint16_t(indent);
    b.spaces(2);
    b.name_value_type(r, v.name, name_width, v.value, value_limit, v.type);
    // A row still waiting for its children already counts as expanded, in step with toggle_in,
    // where a second toggle during the wait cancels it.
    r.expander = v.var_ref < 1                    ? expander_leaf
                 : v.expanded || v.pending_expand ? expander_expanded
                                                  : expander_collapsed;
    r.flags = v.pending_expand ? row_fetching : 0;
    r.depth = uint8_t(depth);
    r.row_id = v.id;
    r.name_hash = _name_hash(v.name, v.depth);
    // Judged from the whole value, not from the text cut to the limit.
    r.value_class = _value_class(v.value, v.type, false, v.var_ref >= 1);
    b.end_row(r);
}

void build_toolbar(Builder& b, const Client* c) {
    Pane_Row r;
    r.kind = Pane_Row_Kind::Toolbar;
    r.index = 0;
    std::string_view word, detail;
    if (!c) {
        // Without a client, session_seen tells an ended session from one that was never started.
        word = session_seen ? "session ended" : "no session";
    } else {
        switch (c->state) {
        case State::Stopped: word = "stopped"; break;
        case State::Starting: word = "starting"; break;
        case State::Running: word = "running"; break;
        case State::Paused:
            word = "paused";
            detail = c->stop_reason;
            break;
        case State::Stopping: word = "stopping"; break;
        case State::Error:
            word = "error";
            detail = c->error_text;
            break;
        }
    }
    // Columns 1 to 18 belong to the six buttons that pane_hit_test tells apart, three columns
    // each, so the state word starts at column 19.
    b.spaces(19);
    r.name_start = b.put(word);
    r.name_len = int32_t(word.size());
    if (!detail.empty()) {
        b.put(" \xE2\x80\x94 ");
        // A stop reason or error text may span several lines, and a raw line feed here would put
        // the rows out of step with their records.
        b.put(_oneline(detail, b.text.get_allocator().resource()));
    }
    b.end_row(r);
}

void build_stack(Builder& b, const Client* c) {
    size_t frames = c ? c->frames.size() : 0;
    // The count is a temporary string that lives until the call ends; build_header copies its text
    // into the row, so the view passed in is not needed afterwards.
    build_header(b, section_stack, "Stack", frames ? fmt::format("({})", frames) : "");
    if (!section_open[section_stack]) return;
    if (frames == 0) {
        dim_row(b, section_stack, c && c->state == State::Running ? "(running)" : "(not paused)");
        return;
    }
    size_t width = 0;
    // The locations line up behind the longest name, up to 40 bytes. A longer name pushes just its
    // own location to the right.
    for (const Frame& f : c->frames) width = std::max(width, std::min<size_t>(f.name.size(), 40));
    for (size_t i = 0; i < frames; ++i) {
        const Frame& f = c->frames[i];
        Pane_Row r;
        r.kind = Pane_Row_Kind::Frame;
        r.section = section_stack;
        r.index = int32_t(i);
        r.expander_col = 3;
        r.expander = expander_none;
        b.spaces(5);
        // Two places for the number keep frames 0 to 99 aligned.
        b.put(fmt::format("#{:<2} ", i));
        r.name_start = b.put(f.name);
        r.name_len = int32_t(f.name.size());
        if (f.name.size() < width) b.spaces(width - f.name.size());
        bool selected = int64_t(i) == c->selected_frame;
        if (!f.file.empty()) {
            b.put("  ");
            // Frame lines are stored from zero and shown from one: a stored 6 reads as 7.
            std::string loc = fmt::format("{}:{}", base_name(f.file), f.line + 1);
            r.extra_start = b.put(loc);
            r.extra_len = int32_t(loc.size());
            r.flags = selected ? row_selected_frame : 0;
        } else {
            // Without a file there is no location to show; the flag also makes pane_row_spans draw
            // the name dimmed, even for the selected frame.
            r.flags = row_frame_without_source | (selected ? row_selected_frame : 0);
        }
        b.end_row(r);
    }
}

void build_variables(Builder& b, const Client* c) {
    std::string suffix;
    if (c && c->selected_frame >= 0 && !c->selected_frame_name.empty())
        suffix = fmt::format("(frame #{} {})", c->selected_frame,
                             std::string_view(c->selected_frame_name));
    build_header(b, section_variables, "Variables", suffix);
    if (!section_open[section_variables]) return;
    const Row_List& rows = locals();
    if (rows.empty()) {
        dim_row(b, section_variables,
                c && c->state == State::Paused ? "(no locals)" : "(not paused)");
        return;
    }
    // The name width comes from the top-level rows, so a long field name deep inside a struct does
    // not push all values to the right; nested rows use a fixed 16. The value limit counts every
    // row but stops at 36: a longest value of 12 bytes cuts nothing, one of 80 is cut.
    size_t top_width = 0, limit = 0;
    for (const Var_Row& v : rows) {
        if (v.depth == 0) top_width = std::max(top_width, v.name.size());
        limit = std::max(limit, v.value.size());
    }
    limit = std::min<size_t>(limit, 36);
    for (size_t i = 0; i < rows.size(); ++i)
        build_var_row(b, Pane_Row_Kind::Local, int32_t(i), -1, rows[i],
                      rows[i].depth == 0 ? top_width : 16, limit, 3);
}

// Takes no client because the watches are listed without a session too.
void build_watches(Builder& b) {
    const std::pmr::vector<Watch>& ws = watches();
    build_header(b, section_watches, "Watches", ws.empty() ? "" : fmt::format("({})", ws.size()));
    if (!section_open[section_watches]) return;
    if (ws.empty()) {
        dim_row(b, section_watches, "(none \xE2\x80\x94 `:watch <expr>` to add)");
        return;
    }
    size_t width = 0, limit = 0;
    for (const Watch& w : ws) {
        width = std::max(width, w.expression.size());
        limit = std::max(limit, w.value.size());
    }
    limit = std::min<size_t>(limit, 36);
    // The numbers are right-aligned to the widest one: with 12 watches the first is " 1." and the
    // last "12.". From 1000 on a number simply takes more room.
    int digits = ws.size() < 10 ? 1 : ws.size() < 100 ? 2 : 3;
    for (size_t i = 0; i < ws.size(); ++i) {
        const Watch& w = ws[i];
        Pane_Row r;
        r.kind = Pane_Row_Kind::Watch;
        r.section = section_watches;
        r.index = int32_t(i);
        r.row_id = w.id;
        r.name_hash = _name_hash(w.expression, 0);
        b.spaces(3);
        std::string number = fmt::format("{:>{}}.", i + 1, digits);
        r.extra_start = b.put(number);
        r.extra_len = int32_t(number.size());
        // Both texts are three columns wide, so a failed watch keeps its name aligned with the
        // rest.
        b.put(w.is_error ? " ! " : "   ");
        r.expander_col = int16_t(b.col());
        r.guide_col = uint16_t(b.col());
        b.spaces(2);
        b.name_value_type(r, w.expression, width, w.value, limit, w.type);
        r.flags =
            uint8_t((w.is_error ? row_watch_failed : 0) | (w.pending_expand ? row_fetching : 0));
        r.expander = w.var_ref < 1                    ? expander_leaf
                     : w.expanded || w.pending_expand ? expander_expanded
                                                      : expander_collapsed;
        r.value_class = _value_class(w.value, w.type, w.is_error, w.var_ref >= 1);
        // Children start from the watch's own expander column: one at depth 0 sits directly below
        // it, and each further level goes two columns to the right.
        int32_t child_indent = r.expander_col;
        b.end_row(r);
        if (!w.expanded) continue;
        for (size_t k = 0; k < w.children.size(); ++k)
            build_var_row(b, Pane_Row_Kind::Watch_Child, int32_t(i), int32_t(k), w.children[k], 16,
                          limit, child_indent);
    }
}

void build_output(Builder& b, const Client* c) {
    // After the session ends its output is still shown, from the stash, with the count of dropped
    // lines that belongs to it.
    std::string_view out = c ? output_text(c) : std::string_view(output_stash());
    int64_t first_number = c ? c->output_dropped_lines : output_stash_dropped;
    size_t lines = size_t(std::count(out.begin(), out.end(), '\n'));
    // A last line without a line feed counts as well: "a\nb" has one line feed and two lines.
    if (!out.empty() && out.back() != '\n') ++lines;
    build_header(b, section_output, "Output", lines ? fmt::format("({} lines)", lines) : "");
    if (!section_open[section_output]) return;
    if (lines == 0) {
        dim_row(b, section_output, "(no output)");
        return;
    }
    size_t skip = lines > output_rows_max ? lines - output_rows_max : 0;
    size_t at = 0;
    // find cannot fail here: skip is less than lines, so every skipped line ends in a line feed.
    for (size_t n = 0; n < skip; ++n) at = out.find('\n', at) + 1;
    for (size_t n = skip; n < lines; ++n) {
        size_t nl = out.find('\n', at);
        std::string_view line =
            out.substr(at, nl == std::string_view::npos ? out.size() - at : nl - at);
        at = nl == std::string_view::npos ? out.size() : nl + 1;
        Pane_Row r;
        r.kind = Pane_Row_Kind::Output;
        r.section = section_output;
        r.expander_col = -1;
        r.index = int32_t(first_number + int64_t(n));
        // Tabs stay as they are and other control characters are left out, a carriage return among
        // them. _oneline is not used here because it would write the tab as "\t".
        for (unsigned char ch : line)
            if (ch == '\t' || !is_control(ch)) b.text += char(ch);
        b.end_row(r);
    }
}

// Walks up to the section's header. Without one, as on the toolbar row, the line itself comes
// back, which makes the cursor's distance from its header zero.
int64_t header_line_at_or_above(const std::pmr::vector<Pane_Row>& rows, int64_t line,
                                uint8_t section) {
    for (int64_t i = line; i >= 0; --i)
        if (rows[size_t(i)].kind == Pane_Row_Kind::Header && rows[size_t(i)].section == section)
            return i;
    return line;
}

// Finds the row by identity: frames and output by their number, headers and dim rows by section,
// variables and watches by id. Returns -1 when nothing fits, and restore_line then goes by
// position.
int64_t find_anchor(const std::pmr::vector<Pane_Row>& rows, const Pane_Anchor& a) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const Pane_Row& r = rows[i];
        if (r.kind != a.kind) continue;
        switch (a.kind) {
        case Pane_Row_Kind::Frame:
        case Pane_Row_Kind::Output:
            if (r.index == a.index) return int64_t(i);
            break;
        case Pane_Row_Kind::Header:
        case Pane_Row_Kind::Dim:
            if (r.section == a.section) return int64_t(i);
            break;
        case Pane_Row_Kind::Toolbar: return 0;
        case Pane_Row_Kind::Watch:
        case Pane_Row_Kind::Local:
        case Pane_Row_Kind::Watch_Child:
            if (a.row_id != 0 && r.row_id == a.row_id) return int64_t(i);
            break;
        default: break;
        }
    }
    // A step gives every variable a new id: the one of the same name and depth is found again.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == a.kind && rows[i].name_hash == a.name_hash &&
            (a.kind == Pane_Row_Kind::Watch || a.kind == Pane_Row_Kind::Local ||
             a.kind == Pane_Row_Kind::Watch_Child))
            return int64_t(i);
    return -1;
}

// Picks the cursor's line after a rebuild, from the surest choice to the weakest: the last row
// when following output, the anchored row itself, the same distance below the header of its
// section, and finally the old line number, kept within the text.
int64_t restore_line(const std::pmr::vector<Pane_Row>& rows, bool follow) {
    int64_t n = int64_t(rows.size());
    if (n == 0) return 0;
    if (follow) return n - 1;
    if (!pane_anchor.valid) return 0;
    int64_t found = find_anchor(rows, pane_anchor);
    if (found >= 0) return found;
    for (int64_t i = 0; i < n; ++i) {
        if (rows[size_t(i)].kind != Pane_Row_Kind::Header ||
            rows[size_t(i)].section != pane_anchor.section)
            continue;
        int64_t last = i;
        while (last + 1 < n && rows[size_t(last + 1)].section == pane_anchor.section) ++last;
        int64_t want = i + (pane_anchor.line - pane_anchor.header_line);
        return std::clamp(want, i, last);
    }
    return std::min(pane_anchor.line, n - 1);
}

bool is_open_float(const editor::Editor* e) {
    return e && panetree::editor_is_open(e);
}

} // namespace

std::pmr::vector<Pane_Row>& pane_rows() {
    // Never destroyed: the editors that point into the pane may outlive static destruction.
    static auto* rows = new std::pmr::vector<Pane_Row>(app_memory::pool_resource());
    return *rows;
}

std::optional<Pane_Row_Deco> pane_row_deco(const editor::Editor* e, int64_t line) {
    if (!e || e != pane_editor) return std::nullopt;
    const std::pmr::vector<Pane_Row>& rows = pane_rows();
    if (line < 0 || line >= int64_t(rows.size())) return std::nullopt;
    const Pane_Row& r = rows[size_t(line)];
    // Returned by value, so it stays good when the next refresh clears the rows.
    return Pane_Row_Deco{r.kind, r.expander, r.flags, r.depth, r.expander_col, r.guide_col};
}

// For the Dart VM the client must also have an expand procedure; for DAP the backend alone is
// enough.
bool can_expand(const Client* c) {
    return c && (c->backend == Backend_Kind::Dap ||
                 (c->backend == Backend_Kind::Dart_Vm && c->procs.expand));
}

std::pmr::string _oneline(std::string_view text, std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    // Text without control characters, the usual case, is copied in one go.
    if (std::none_of(text.begin(), text.end(),
                     [](char c) { return is_control((unsigned char)c); })) {
        out.assign(text);
        return out;
    }
    out.reserve(text.size() + 8);
    // Tab, carriage return and line feed become two visible characters each; other control
    // characters are dropped.
    for (unsigned char c : text) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (!is_control(c))
            out += char(c);
    }
    return out;
}

// A limit of 0 means no limit. Otherwise it counts bytes of the text after _oneline has lengthened
// it, with the ellipsis counted as one: "abcdefghij" at limit 8 becomes "abcdefg" and the
// ellipsis, which itself takes three bytes.
std::pmr::string _truncate_value(std::string_view text, size_t limit,
                                 std::pmr::memory_resource* allocator) {
    std::pmr::string one = _oneline(text, allocator);
    if (limit == 0 || limit >= one.size()) return one;
    one.resize(limit - 1);
    one += ellipsis;
    return one;
}

// The result is an index into by_class in pane_row_spans, so the two must change together. The
// order of the tests matters: the type is asked first, so a function pointer printed as 0x1000
// gives 7 and not 5, and the 0x test precedes the digit test, which would also accept it.
// has_children comes last and counts just for values that no other test knows, such as a bare type
// name.
uint8_t _value_class(std::string_view v, std::string_view type, bool failed, bool has_children) {
    if (failed) return 8;
    if (v.empty()) return 0;
    if (type.find("proc(") != std::string_view::npos ||
        type.find("(*)(") != std::string_view::npos ||
        type.find("Function") != std::string_view::npos)
        return 7;
    if (v[0] == '"' || v[0] == '\'') return 1;
    if (v[0] == '[' || v[0] == '{') return 6;
    if (v == "true" || v == "false") return 3;
    if (v == "nil" || v == "null" || v == "<nil>" || v == "NULL") return 4;
    if (v[0] == '0' && v.size() > 2 && (v[1] == 'x' || v[1] == 'X')) return 5;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (digit(v[0]) || (v[0] == '-' && v.size() > 1 && digit(v[1]))) return 2;
    if (has_children) return 6;
    return 0;
}

// FNV-1a over the name's bytes, with the depth mixed in as one more step, so that a field "x" is
// not taken for a top-level "x". Different names can still share a hash, so it serves as a
// fallback after the row id.
uint32_t _name_hash(std::string_view name, int64_t depth) {
    uint32_t h = 2166136261u;
    for (unsigned char c : name) {
        h ^= c;
        h *= 16777619u;
    }
    h ^= uint32_t(depth);
    h *= 16777619u;
    return h;
}

editor::Editor* open_pane() {
    if (pane_editor && !panetree::editor_is_open(pane_editor)) pane_editor = nullptr;
    editor::Editor* e = panetree::open_float_pane(pane_float_kind, false);
    if (!e) return nullptr;
    // Only an editor not seen before is set up. For the same one the anchor stays, and the refresh
    // below keeps the user's place; for a new one the anchor would describe a cursor in the old
    // editor.
    if (e != pane_editor) {
        pane_editor = e;
        pane_anchor = Pane_Anchor{};
        pane_cursor_line = -1;
        e->line_numbers = 0;
        e->wrap = false;
        editor::editor_set_content(e, "", "[debug]");
        e->mode = editor::Mode::Results;
        e->picker = editor::PickerKind::Debug;
        e->arena.rewind(0);
    }
    _refresh_pane();
    return e;
}

// Does nothing without an open pane, so callers need not check. The order is fixed: the anchor is
// read from the old rows while they still match the text on screen, then the rows are cleared and
// rebuilt, and the cursor and scroll position are set last.
void _refresh_pane() {
    editor::Editor* e = pane_editor;
    if (!e) return;
    if (!panetree::editor_is_open(e)) {
        pane_editor = nullptr;
        return;
    }
    std::pmr::vector<Pane_Row>& rows = pane_rows();
    buffer::Cursor* cur = e->cursor;
    int64_t L = cur ? cur->line : 0;
    int64_t old_top = cur ? cur->top : 0;
    bool follow = false;
    if (L >= 0 && L < int64_t(rows.size())) {
        // An unmoved cursor keeps its old anchor. When the locals vanish while the program runs,
        // the cursor lands on some other row; taking that as the new anchor would lose the
        // variable, which can be found again at the next stop.
        if (!(pane_anchor.valid && L == pane_cursor_line)) {
            const Pane_Row& r = rows[size_t(L)];
            pane_anchor =
                Pane_Anchor{true, r.kind, r.section, r.index, r.row_id, r.name_hash, L, 0};
            pane_anchor.header_line = header_line_at_or_above(rows, L, r.section);
        }
        // A cursor on the very last row, if that is output, stays on the last row as more arrives.
        // One line higher and it stays with its own line.
        follow = L == int64_t(rows.size()) - 1 && rows[size_t(L)].kind == Pane_Row_Kind::Output;
    }

    // Holds the text being built and goes away with it on return; the records live in the shared
    // list instead.
    std::pmr::monotonic_buffer_resource arena(65536, pool());
    Builder b(&arena);
    rows.clear();
    if (rows.capacity() < 8) rows.reserve(8);
    const Client* c = session;
    build_toolbar(b, c);
    build_stack(b, c);
    build_variables(b, c);
    build_watches(b);
    build_output(b, c);
    std::string_view text = b.text;
    // Each row ended in a line feed, so the last one would give the editor an empty line that has
    // no record.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    editor::editor_set_content(e, text, "[debug]");
    e->mode = editor::Mode::Results;
    e->picker = editor::PickerKind::Debug;
    output_shown_serial = c ? c->output_serial : -1;

    // Read again because the content was replaced since the first look.
    cur = e->cursor;
    if (!cur) return;
    int64_t line = restore_line(rows, follow);
    int64_t n = int64_t(rows.size());
    int64_t col = cur->col;
    buffer::cursor_set(cur, e->rope, line, col, true);
    pane_cursor_line = line;
    int64_t height = std::max<int64_t>(cur->height, 1);
    // The view scrolls by as much as the row moved: if the cursor's row goes from 20 to 23, a top
    // of 10 becomes 13 and the row stays at the same height on screen. When following, the old top
    // is kept and the checks below move it just far enough.
    int64_t top = follow ? old_top : old_top + (line - L);
    top = std::clamp<int64_t>(top, 0, std::max<int64_t>(n - 1, 0));
    if (top > line) top = line;
    if (line >= top + height) top = line - height + 1;
    if (n <= height) top = 0;
    cur->top = top;
    cur->top_sub = 0;
    e->hscroll_line = cur->line;
    e->hscroll_col = cur->col;
    e->hscroll_valid = true;
}

void refresh_panes() {
    _refresh_pane();
    _value_refresh();
}

// False means the line has no spans from here, and *count is then 0. With a smaller capacity the
// first spans are kept and the rest left out, still with true.
bool pane_row_spans(const editor::Editor* e, int64_t line, int64_t line_len, syntax::Span* out,
                    int32_t capacity, int32_t* count) {
    if (count) *count = 0;
    if (!e || e != pane_editor || !out || capacity <= 0) return false;
    const std::pmr::vector<Pane_Row>& rows = pane_rows();
    if (line < 0 || line >= int64_t(rows.size())) return false;
    const Pane_Row& r = rows[size_t(line)];
    using K = syntax::Span_Kind;
    // Four are enough for the fullest row, a watch: its number, name, value and type.
    syntax::Span spans[4];
    int32_t n = 0;
    auto add = [&](int64_t a, int64_t len, K kind) {
        // Both ends are held within the line as it is now, and a span left empty is dropped, so a
        // record never colours past the end of its line.
        a = std::clamp<int64_t>(a, 0, line_len);
        int64_t z = std::clamp<int64_t>(a + len, 0, line_len);
        if (z > a && n < 4) spans[n++] = syntax::Span{int32_t(a), int32_t(z), kind};
    };
    switch (r.kind) {
    case Pane_Row_Kind::Toolbar:
    case Pane_Row_Kind::Header:
        add(0, r.name_start, K::Comment);
        add(r.name_start, r.name_len, K::Keyword);
        add(r.name_start + r.name_len, line_len - (r.name_start + r.name_len), K::Comment);
        break;
    case Pane_Row_Kind::Dim: add(0, line_len, K::Comment); break;
    case Pane_Row_Kind::Output: add(0, line_len, K::Text); break;
    case Pane_Row_Kind::Frame:
        add(r.name_start, r.name_len,
            (r.flags & row_selected_frame) && !(r.flags & row_frame_without_source) ? K::Function
                                                                                    : K::Comment);
        add(r.extra_start, r.extra_len, K::Comment);
        break;
    case Pane_Row_Kind::Local:
    case Pane_Row_Kind::Watch:
    case Pane_Row_Kind::Watch_Child: {
        // The order follows the numbers of _value_class, from 0 for plain text to 8 for a failed
        // watch; a class beyond the table falls back to 0.
        static constexpr K by_class[] = {K::Text,   K::String, K::Number,   K::Keyword, K::Keyword,
                                         K::Number, K::Type,   K::Function, K::Macro};
        K extra = r.kind == Pane_Row_Kind::Watch ? K::Number : K::Comment;
        // Sorted by start: a watch number comes first on its row.
        if (r.extra_len > 0 && r.extra_start < r.name_start) add(r.extra_start, r.extra_len, extra);
        add(r.name_start, r.name_len, K::Text);
        add(r.value_start, r.value_len, by_class[r.value_class <= 8 ? r.value_class : 0]);
        add(r.type_start, r.type_len, K::Comment);
        if (r.extra_len > 0 && r.extra_start >= r.name_start)
            add(r.extra_start, r.extra_len, extra);
        break;
    }
    default: return false;
    }
    int32_t m = std::min(n, capacity);
    std::copy(spans, spans + m, out);
    if (count) *count = m;
    return true;
}

Hit_Zone pane_hit_test(const editor::Editor* e, int64_t column, int64_t line, int32_t clicks) {
    if (!e || e != pane_editor) return Hit_Zone::None;
    const std::pmr::vector<Pane_Row>& rows = pane_rows();
    if (line < 0 || line >= int64_t(rows.size())) return Hit_Zone::None;
    const Pane_Row& r = rows[size_t(line)];
    switch (r.kind) {
    case Pane_Row_Kind::Plain:
    case Pane_Row_Kind::Dim:
    case Pane_Row_Kind::Output: return Hit_Zone::None;
    case Pane_Row_Kind::Header: return Hit_Zone::Expander;
    case Pane_Row_Kind::Toolbar:
        if (column <= 0 || column > 18) return Hit_Zone::Select;
        // Six zones of three columns: 1 to 3 give zone 5, 7 gives 5 + 6 / 3 = 7, and 16 to 18 give
        // 10. This relies on the button values of Hit_Zone being consecutive from 5.
        return Hit_Zone(5 + (column - 1) / 3);
    default: break;
    }
    // Only rows that can open react here; on a leaf the same two columns act like the rest of the
    // row.
    if (r.expander_col >= 0 && column >= r.expander_col && column < r.expander_col + 2 &&
        (r.expander == expander_collapsed || r.expander == expander_expanded))
        return Hit_Zone::Expander;
    if (r.kind == Pane_Row_Kind::Frame) return Hit_Zone::Activate;
    return clicks >= 2 ? Hit_Zone::Value : Hit_Zone::Select;
}

// Returns whether the row has an action, not whether that action succeeded: a frame row gives true
// even without a session.
bool pane_activate_row(const editor::Editor* e, int64_t line) {
    if (!e || e != pane_editor) return false;
    const std::pmr::vector<Pane_Row>& rows = pane_rows();
    if (line < 0 || line >= int64_t(rows.size())) return false;
    // A copy rather than a reference, because the calls below may refresh the pane, which clears
    // the list.
    const Pane_Row r = rows[size_t(line)];
    switch (r.kind) {
    case Pane_Row_Kind::Frame:
        if (session) pane_select_frame(r.index);
        return true;
    case Pane_Row_Kind::Header:
        if (r.section >= 1 && r.section <= 4) section_open[r.section] = !section_open[r.section];
        return true;
    case Pane_Row_Kind::Local:
    case Pane_Row_Kind::Watch:
    case Pane_Row_Kind::Watch_Child: return open_value_view(e, line);
    default: return false;
    }
}

namespace {

// Shared by variable rows and watches, which have the same fields for this. It gives up silently
// unless the session is paused, since DAP variable references hold only while the debuggee is
// stopped.
template <class Row> void fetch(Row& row, Request_Kind kind) {
    Client* c = session;
    if (!c || c->state != State::Paused || !can_expand(c) || row.var_ref < 1) return;
    row.pending_expand = true;
    // The token travels with the request and is set to 0 when the row is collapsed, so a late
    // reply can be told from one the row still waits for.
    row.token = _new_row_id();
    _request_variables(c, row.var_ref, row.token, kind);
}

// Looks the row up by id because the index in the pane's record dates from the last refresh.
// Opening sends a request and adds no rows yet; closing, or cancelling one still pending, removes
// the descendants at once.
void toggle_in(Row_List& list, uint32_t id, Request_Kind kind) {
    for (size_t i = 0; i < list.size(); ++i) {
        Var_Row& v = list[i];
        if (v.id != id) continue;
        if (v.var_ref == 0) return;
        if (!v.expanded && !v.pending_expand) return fetch(v, kind);
        _remove_descendants(list, i);
        // Goes through list[i] again instead of v because the call above changed the list; the row
        // itself stays at i, as just the rows after it are removed.
        list[i].expanded = list[i].pending_expand = false;
        list[i].token = 0;
        return;
    }
}

} // namespace

void pane_toggle_expand(const editor::Editor* e, int64_t line) {
    if (!e || e != pane_editor) return;
    const std::pmr::vector<Pane_Row>& rows = pane_rows();
    if (line < 0 || line >= int64_t(rows.size())) return;
    const Pane_Row r = rows[size_t(line)];
    switch (r.kind) {
    case Pane_Row_Kind::Local: toggle_in(locals(), r.row_id, Request_Kind::ExpandLocal); break;
    case Pane_Row_Kind::Watch_Child:
        // The search goes by id through all watches, since toggle_in needs the list that holds the
        // child.
        for (Watch& w : watches())
            for (const Var_Row& v : w.children)
                if (v.id == r.row_id)
                    return toggle_in(w.children, r.row_id, Request_Kind::ExpandWatchChild);
        break;
    case Pane_Row_Kind::Watch:
        for (Watch& w : watches()) {
            if (w.id != r.row_id) continue;
            if (w.var_ref == 0) return;
            if (w.expanded || w.pending_expand) {
                // Clearing the token along with the flags disowns a request still under way, and
                // the children are freed instead of being kept for the next opening.
                w.expanded = w.pending_expand = false;
                w.token = 0;
                _free_watch_children(w);
            } else {
                fetch(w, Request_Kind::ExpandWatch);
            }
            return;
        }
        break;
    // Selects the frame alone; activating the row goes through pane_select_frame, which also shows
    // the source and reads the memory view again.
    case Pane_Row_Kind::Frame: select_frame(session, r.index); break;
    case Pane_Row_Kind::Header:
        if (r.section >= 1 && r.section <= 4) section_open[r.section] = !section_open[r.section];
        break;
    default: break;
    }
}

bool pane_select_frame(int64_t frame_index) {
    Client* c = session;
    if (!c) return false;
    // Comes before the selection, so the inline values are cleared even if the frame is then
    // refused.
    _inline_clear();
    if (!select_frame(c, frame_index)) return false;
    // Indexing is allowed only after select_frame has accepted the frame.
    const Frame& f = c->frames[size_t(frame_index)];
    _show_source(f.file, f.line);
    // The memory view's expression can mean another variable in the new frame, so its bytes are
    // read again.
    mem_refresh_on_stop();
    return true;
}

namespace {

// Gives the focus back to the editor that had it, unless that was a float.
void focus_back(editor::Editor* before) {
    // The editor may have been closed since its pointer was taken.
    if (!before || !panetree::editor_is_open(before)) return;
    const panetree::Pane_Tree* t = panetree::state;
    for (int64_t i = 0; t && i < t->float_count; ++i)
        if (t->floats[size_t(i)].editor == before) return;
    panetree::focus_editor(before);
}

// False as well when the pane is not among the floats at all.
bool pane_visible() {
    const panetree::Pane_Tree* t = panetree::state;
    for (int64_t i = 0; t && i < t->float_count; ++i)
        if (t->floats[size_t(i)].editor == pane_editor) return !t->floats[size_t(i)].hidden;
    return false;
}

} // namespace

void action_toggle_panes() {
    // Remembered first, because opening or showing the pane can move the focus.
    editor::Editor* before = panetree::focused_editor();
    if (!is_open_float(pane_editor)) {
        open_pane();
    } else {
        panetree::toggle_float_family(debug_float_family);
        // After the toggle the pane may just as well be hidden; it is rebuilt only when it has
        // come into view.
        if (pane_visible()) _refresh_pane();
    }
    focus_back(before);
}

void action_show_output() {
    editor::Editor* before = panetree::focused_editor();
    // Set before open_pane, which rebuilds the rows; a section still closed then would have no
    // output rows to go to.
    section_open[section_output] = true;
    editor::Editor* e = open_pane();
    if (e && e->cursor) {
        // The last row is also where _refresh_pane starts to follow new output, provided it is an
        // Output row.
        int64_t last = std::max<int64_t>(int64_t(pane_rows().size()) - 1, 0);
        buffer::cursor_set(e->cursor, e->rope, last, 0, true);
        int64_t h = e->cursor->height;
        // Puts the last row at the bottom: last 49 with a height of 10 gives a top of 40. With a
        // height below 2 there is no room for rows above it, so it becomes the top.
        e->cursor->top = h < 2 ? last : std::max<int64_t>(last - h + 1, 0);
        pane_cursor_line = last;
    }
    focus_back(before);
}

// The value view's pointer is cleared together with its float so that nothing reaches the
// destroyed editor. The [debug] pane itself stays open and is rebuilt last, after the other two
// views are gone.
void close_aux_panes() {
    if (value_editor) {
        panetree::destroy_float(value_editor);
        value_editor = nullptr;
    }
    mem_session_end();
    _refresh_pane();
}

} // namespace debug
