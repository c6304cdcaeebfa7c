/*
 * Keeps 26 lettered positions on their text by replaying edit records over them. set_mark fills a
 * slot of the shared table; track_edits then picks the marks that belong to the edited file, runs
 * the journal records after the caller's last seen sequence number through move_mark, and hands
 * the same records to the breakpoint slots. With no mark set and no breakpoints to shift, it
 * returns before any file lookup.
 */
#include "core/marks/marks.h"

#include "core/app_memory/app_memory.h"
#include "core/buffer/journal.h"
#include "core/editor/editor.h"
#include "platform/fs.h"

namespace editor {
bool (*breakpoints_shift_hook)(std::string_view, int64_t, int64_t, int64_t, int64_t,
                               int64_t) = nullptr;
void (*breakpoints_flush_hook)(std::string_view) = nullptr;
bool (*breakpoints_any_hook)() = nullptr;
} // namespace editor

namespace marks {

namespace {

// Whether set_mark has set a mark since the last clear_all: until then an edit has no mark to
// move, and the table's 26 entries are not read at each typed key.
bool any_set = false;

} // namespace

// Built at the first call and not destroyed at exit, so the reference stays valid for late
// callers.
std::array<Mark, 26>& table() {
    static std::array<Mark, 26>* marks = [] {
        auto* t = new std::array<Mark, 26>();
        for (Mark& m : *t) m.path = std::pmr::string(app_memory::pool_resource());
        return t;
    }();
    return *marks;
}

void set_mark(char32_t letter, std::string_view path, int64_t line, int64_t col) {
    // The letter is the index, 'c' giving slot 2, so anything outside a..z must stop here.
    if (letter < U'a' || letter > U'z') return;
    Mark& m = table()[letter - U'a'];
    try {
        m.path.assign(path);
    } catch (const std::bad_alloc&) {
        // A failed assign leaves the old name in place, which would pair another file with the new
        // position; the mark is set with an empty name instead.
        m.path.clear();
    }
    m.is_set = true;
    any_set = true;
    m.line = line;
    m.col = col;
}

void clear_all() {
    for (Mark& m : table()) {
        m.path = std::pmr::string(app_memory::pool_resource());
        m.is_set = false;
        m.line = 0;
        m.col = 0;
    }
    any_set = false;
}

namespace {

bool before(int64_t line, int64_t col, int64_t l, int64_t c) {
    return line < l || (line == l && col < c);
}

// A mark before the edit stays, one inside the replaced text drops to its start, and one behind it
// on the old end's line keeps its distance from that end. Inserting "\nabc" at 10:2 moves the end
// from 10:2 to 11:3, so ld and cd are 1 and a mark at 10:4 lands on 11:5.
void move_mark(Mark& m, const buffer::Edit_Record& r) {
    int64_t sl = r.start_line, sc = r.start_col, el = r.old_end_line, ec = r.old_end_col;
    int64_t nl = buffer::record_new_end_line(r);
    int64_t cd = buffer::record_new_end_col(r) - ec;
    int64_t ld = nl - el;
    if (before(m.line, m.col, sl, sc)) return;
    if (before(m.line, m.col, el, ec)) {
        m.line = sl;
        m.col = sc;
    } else if (m.line == el) {
        m.line = nl;
        m.col += cd;
    } else {
        m.line += ld;
    }
}

} // namespace

void track_edits(editor::Editor* e, buffer::Rope_Tag root_seen, int64_t seq_seen, int64_t now) {
    std::string_view path = editor::editor_path(e);
    if (path.empty() || seq_seen >= now) return;
    const bool shift_breakpoints =
        editor::breakpoints_shift_hook &&
        (!editor::breakpoints_any_hook || editor::breakpoints_any_hook());
    if (!any_set && !shift_breakpoints) return;
    // Breakpoints are kept under the file's identity, marks under the name typed.
    std::string identity = shift_breakpoints ? editor::editor_identity(e) : std::string();
    // A mark set under another name of the file is a mark of this file too.
    std::array<bool, 26> follows{};
    bool any_follows = false;
    if (any_set) {
        platform::fs::File_Key file;
        // Equal names need no lookup; the edited file's key is taken at the first differing name
        // and reused once it has an identity.
        for (size_t k = 0; k < table().size(); ++k) {
            const Mark& m = table()[k];
            if (!m.is_set) continue;
            if (m.path != path) {
                if (file.identity.empty()) file = platform::fs::file_key(path);
                if (!platform::fs::same_file(file, m.path)) continue;
            }
            follows[k] = any_follows = true;
        }
    }
    bool moved_breakpoints = false;
    // Each record is applied to positions already moved by the records before it, so their order
    // matters.
    buffer::journal_catch_up(
        seq_seen, root_seen, now, buffer::rope_tag(e->rope), [&](const buffer::Edit_Record& r) {
            if (any_follows)
                for (size_t k = 0; k < table().size(); ++k)
                    if (follows[k]) move_mark(table()[k], r);
            if (shift_breakpoints && !identity.empty() &&
                editor::breakpoints_shift_hook(identity, r.start_line, r.start_col, r.old_end_line,
                                               r.old_end_col, r.new_lines))
                moved_breakpoints = true;
        });
    if (moved_breakpoints && editor::breakpoints_flush_hook)
        editor::breakpoints_flush_hook(identity);
}

} // namespace marks
