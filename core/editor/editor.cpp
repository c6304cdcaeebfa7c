/*
 * Creates, fills and frees editors, and answers questions about an editor's path and text. An
 * editor is built in memory from the app pool, then gets an id, an arena block and a rope pool of
 * its own, from which its rope and cursor are drawn; teardown has to drop whatever uses that rope
 * pool before the pool itself. Both ways of loading a text run through one template that swaps the
 * rope and resets what depended on the old text, and differ only in how the new text gets in and
 * how its line ends are counted. External pastes go through the register first.
 */
#include "core/editor/editor.h"

#include "core/float/float.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/app_memory/app_memory.h"
#include "core/buffer/journal.h"
#include "core/editor/cmd_files.h"
#include "core/editor/hovered_link.h"
#include "core/editor/indent.h"
#include "core/editor/key_tables.h"
#include "core/editor/register.h"
#include "core/editor/status.h"
#include "core/editor/swap.h"
#include "core/editor/undo.h"
#include "platform/fs.h"

namespace editor {

// Holds a plain pointer to an editor, so editor_destroy resets it when it names the one being
// freed.
Hovered_Link hovered_link;

namespace {

// fetch_add returns the old value and editor_create adds 1, so the first id is 1 and the field's
// default of 0 is not the id of a finished editor.
std::atomic<int64_t> g_next_id{0};

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

// Drops each CR, paired or not, unlike crlf_to_lf: "a\rb\r\n" becomes "ab\n".
std::pmr::string without_cr(std::string_view text) {
    std::pmr::string out(pool());
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r') out.push_back(c);
    return out;
}

// A loaded file's line ends: each CR LF pair becomes LF (the save writes it back when the format is
// dos); a CR anywhere else is a byte of the text and stays.
std::pmr::string crlf_to_lf(std::string_view text) {
    std::pmr::string out(pool());
    out.reserve(text.size());
    // The length test comes before text[i + 1] is read, so a CR that is the last byte stays. In
    // "\r\r\n" the first CR is followed by another CR and stays, the second is dropped, which
    // leaves "\r\n".
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') out.push_back(text[i]);
    return out;
}

// Cuts the path to 4095 bytes and zeroes the rest of the array, so a NUL always follows and
// nothing of a longer former path remains.
void set_path(Editor* e, std::string_view path) {
    size_t n = std::min(path.size(), path_capacity - 1);
    std::copy_n(path.data(), n, e->path.data());
    std::fill(e->path.begin() + static_cast<std::ptrdiff_t>(n), e->path.end(), '\0');
}

} // namespace

Editor::Editor()
    : cursors(pool()), undo(pool()), redo(pool()), diagnostics(pool()), sem_tokens(pool()),
      line_states(pool()), folds(pool()), user_commands(pool()), diff_collapsed(pool()) {
    for (auto& v : user_keys) v = Pool_Vector<Binding>(pool());
    for (auto& v : user_chords) v = Pool_Vector<Chord_Binding>(pool());
    for (auto& p : pane_bindings) {
        p.keys = Pool_Vector<Binding>(pool());
        p.chords = Pool_Vector<Chord_Binding>(pool());
    }
    for (auto& v : user_cmd_keys) v = Pool_Vector<User_Command_Binding>(pool());
    for (auto& v : user_cmd_chords) v = Pool_Vector<User_Command_Chord>(pool());
    fold_openers.values = Pool_Vector<int8_t>(pool());
}

// The value carries the address of the editor's own pool, so it must not be used after the editor
// is gone.
buffer::Allocator rope_alloc(Editor* e) {
    return buffer::rope_pool_allocator(&e->rope_pool);
}

// The view points into the editor's own array: it ends with the editor and its bytes change when
// another path is set. Copy it to keep it longer.
std::string_view editor_path(const Editor* e) {
    if (!e) return {};
    const char* p = e->path.data();
    return {p, strnlen(p, path_capacity)};
}

bool path_names_file(std::string_view path) {
    if (path.empty() || path == "help.md") return false;
    if (path[0] != '[') return true;
    // A bracket alone does not make a pane name. "[grep]" ends at its bracket and "[diff] a.c" has
    // a blank after it, so neither is a file; "[id].tsx" goes on with a dot and "[abc" never
    // closes, so both are files.
    size_t close = path.find(']');
    return close == std::string_view::npos ||
           (close + 1 != path.size() && path[close + 1] != ' ' && path[close + 1] != '\t');
}

std::string editor_identity(const Editor* e) {
    std::string_view path = editor_path(e);
    // A null editor has an empty path and leaves here, before e is read below.
    if (!path_names_file(path)) return {};
    // A relative path's identity follows the working folder; an absolute one's is kept.
    if (path.front() != '/') return platform::fs::file_identity(path);
    if (path != e->identity_of) {
        e->identity = platform::fs::file_identity(path);
        e->identity_of.assign(path);
    }
    return e->identity;
}

Editor* editor_create() {
    void* mem = nullptr;
    try {
        mem = pool()->allocate(sizeof(Editor), alignof(Editor));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Stays null until the constructor has returned, which tells the handler below whether there
    // is an object to destroy or only memory to give back.
    Editor* e = nullptr;
    try {
        e = new (mem) Editor();
        e->cursors.reserve(4);
        e->undo.reserve(16);
        e->redo.reserve(8);
        e->gitdiff.hunks.reserve(16);
        e->vrows.rows.entries.reserve(8);
        e->vrows.rows.prefix.assign(1, 0);
    } catch (const std::bad_alloc&) {
        if (e) e->~Editor();
        pool()->deallocate(mem, sizeof(Editor), alignof(Editor));
        return nullptr;
    }
    e->id = g_next_id.fetch_add(1) + 1;
    e->arena_block = app_memory::arena_take();
    // The rope pool is not set up yet, so this failure is undone by hand and not through
    // editor_destroy.
    if (!e->arena_block) {
        e->~Editor();
        pool()->deallocate(mem, sizeof(Editor), alignof(Editor));
        return nullptr;
    }
    e->arena.init(e->arena_block, app_memory::editor_arena_size);
    buffer::rope_pool_init(&e->rope_pool);
    buffer::Allocator alloc = rope_alloc(e);
    e->rope = buffer::rope_create(alloc);
    e->cursor = buffer::cursor_create(alloc, &e->folds);
    // The arena and the rope pool exist by now, so editor_destroy does the cleanup and gives both
    // back.
    if (!e->rope || !e->cursor) {
        editor_destroy(e);
        return nullptr;
    }
    e->mode = Mode::Normal;
    e->last_edit_seq = buffer::edit_seq_now();
    gitdiff::state_init(e->gitdiff);
    e->builtin_bindings = {normal_bindings, insert_bindings,  visual_bindings, command_bindings,
                           search_bindings, results_bindings, align_bindings};
    return e;
}

// The rope pool stays in use here, so the text goes back by releasing its references: first the
// snapshots of both stacks, then the current root. editor_destroy skips that walk because it drops
// the whole pool.
void _editor_release_text(Editor* e) {
    buffer::Allocator alloc = rope_alloc(e);
    _undo_clear_stack(e->undo);
    _undo_clear_stack(e->redo);
    buffer::rope_release(e->rope, alloc);
    if (e->cursor) buffer::cursor_destroy(e->cursor, alloc);
    e->rope = nullptr;
    e->cursor = nullptr;
}

void editor_destroy(Editor* e) {
    if (!e) return;
    // The float's owner must not outlive it; no callback runs on the way out.
    if (float_::state.open && float_::state.owner == e) float_::close();
    // A mention not sent yet must not name a freed editor.
    if (pending_mention == e) pending_mention = nullptr;
    if (hovered_link.editor == e) hovered_link = {};
    // A swap write in flight reads nodes of the pool destroyed below.
    _swap_flush_wait(e);
    // The rope pool goes whole below with the text's nodes, so the text is not walked node by
    // node to give each back first (a 100 MB file has 400,000 of them).
    _undo_clear_stack(e->undo);
    // Snapshots are counted references into the rope pool, so both stacks must be empty before the
    // pool is destroyed.
    _undo_clear_stack(e->redo);
    e->rope = nullptr;
    // The cursor was drawn from the rope pool and has to go back while the pool still exists.
    buffer::cursor_destroy(e->cursor, rope_alloc(e));
    e->cursor = nullptr;
    gitdiff::state_destroy(e->gitdiff);
    buffer::vrows_destroy(&e->vrows.rows);
    buffer::rope_pool_destroy(&e->rope_pool);
    e->arena.rewind(0);
    if (e->arena_block) app_memory::arena_give_back(e->arena_block);
    e->arena_block = nullptr;
    // The object was built in place in pool memory, so its destructor is called by hand, and the
    // size and alignment given back must equal those editor_create asked for.
    e->~Editor();
    pool()->deallocate(e, sizeof(Editor), alignof(Editor));
}

namespace {

// dos when at least half of the line ends were CR LF; an empty text keeps the native format.
int32_t detected_fileformat(int64_t bytes, int64_t lf, int64_t crlf) {
    if (bytes == 0) return native_fileformat;
    // `lf` counts all LFs, those of CR LF pairs included. With 4 line ends, 2 of them pairs, 4 >=
    // 4 gives dos; with 5 and 2, 4 < 5 gives LF. Without the lf >= 1 test a text with no line end
    // would pass as 0 >= 0 and become dos.
    return (lf >= 1 && 2 * crlf >= lf) ? 1 : 0;
}

// The text `place` puts into the fresh rope replaces the editor's content, with everything that
// follows from a new text (undo, cursor, folds, indent, diff, swap check).
template <class Place> void replace_content(Editor* e, std::string_view path, Place place) {
    // Snapshots keep old nodes alive, so they go first; otherwise the live_nodes test below would
    // not see an otherwise unused pool as empty.
    _undo_clear_stack(e->undo);
    _undo_clear_stack(e->redo);
    e->modified = false;

    int64_t old_height = e->cursor ? e->cursor->height : 24;
    // Must be compared before set_path stores the new name. A reload of the same path keeps the
    // position, while an unnamed text never counts as the same.
    bool same_path = !path.empty() && path == editor_path(e);
    int64_t keep_line = 0, keep_col = 0, keep_top = 0;
    if (same_path && e->cursor) {
        keep_line = e->cursor->line;
        keep_col = e->cursor->col;
        keep_top = std::max<int64_t>(e->cursor->top, 0);
    }

    buffer::Allocator alloc = rope_alloc(e);
    buffer::rope_release(e->rope, alloc);
    if (e->cursor) buffer::cursor_destroy(e->cursor, alloc);
    // Roots retained elsewhere keep their nodes; otherwise every block goes back at once.
    if (e->rope_pool.live_nodes == 0) buffer::rope_pool_free_all(&e->rope_pool);
    e->rope = buffer::rope_create(alloc);
    e->cursor = buffer::cursor_create(alloc, &e->folds);
    if (e->cursor && old_height >= 1) e->cursor->height = old_height;
    if (!e->folds.folds.empty()) buffer::folds_clear(&e->folds);

    // Runs on a fresh, empty rope after the old text is gone, and has to set both e->rope and
    // e->fileformat.
    place();

    if (same_path && e->cursor) {
        buffer::cursor_set(e->cursor, e->rope, keep_line, keep_col, true);
        e->cursor->top = std::min(keep_top, buffer::rope_newlines(e->rope));
    }
    set_path(e, path);

    e->tags_available = 0;
    e->modified = false;
    e->read_only = false;
    e->hscroll = 0;
    e->hscroll_valid = false;
    // Counts on instead of restarting, so a count remembered for the old text does not match the
    // new one.
    e->edit_count += 1;
    e->swap_dirty = false;
    e->swap_written_at = 0;
    e->backup_pending = false;
    e->read_only_before_backup = false;
    e->last_edit_seq = buffer::edit_seq_now();
    e->diagnostics.clear();
    e->sem_tokens.clear();
    e->cursors.clear();
    e->sem_tokens_version = 0;
    e->indent_detected = false;
    e->indent_tabs = false;
    e->indent_width = 0;
    e->insert_undo_taken = false;

    bool brace = uses_brace_indent(e);
    if (e->cursor) e->cursor->keep_out_of_indent = brace;
    if (brace) {
        int64_t n = count_misindented(e);
        // A mismatch is only reported in the status; the text stays as loaded, and a count of zero
        // stays silent.
        if (n >= 1) {
            char msg[128];
            std::snprintf(msg, sizeof msg,
                          "vindent: %lld line(s) differ \xE2\x80\x94 :reindent to normalize",
                          static_cast<long long>(n));
            editor_set_status(e, msg);
        }
    }

    gitdiff::editor_clear(&e->gitdiff);
    // A diff base chosen for the old text does not carry over; the new one starts against Head and
    // is marked for a fresh diff.
    e->diff_base_kind = Diff_Base_Kind::Head;
    e->diff_base_name.clear();
    e->diff_collapsed.clear();
    e->diff_dirty = true;
    if (e->cursor) {
        e->cursor->vrows = nullptr;
        e->cursor->top_vrows = 0;
    }
    // Comes last so that nothing it sets on the editor is wiped by the resets above.
    _swap_check_on_open(e);
}

} // namespace

// `text` is read only after the old rope is released, so it must not view memory which that
// release frees.
void editor_set_content(Editor* e, std::string_view text, std::string_view path) {
    replace_content(e, path, [&] {
        int64_t lf = 0, crlf = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\n') continue;
            ++lf;
            // For "a\r\nb\n" this ends with lf 2 and crlf 1, which is half and so dos.
            if (i > 0 && text[i - 1] == '\r') ++crlf;
        }
        e->fileformat = detected_fileformat(int64_t(text.size()), lf, crlf);
        buffer::Allocator alloc = rope_alloc(e);
        // Looks for a pair first, so that a text without one is inserted with no converted copy.
        if (text.find("\r\n") != std::string_view::npos)
            e->rope = buffer::rope_insert(e->rope, 0, crlf_to_lf(text), alloc);
        else
            e->rope = buffer::rope_insert(e->rope, 0, text, alloc);
    });
}

void editor_set_content_built(Editor* e, buffer::File_Text_Builder& text, std::string_view path) {
    // Finished before the old text goes: the built nodes already live in the editor's pool, so
    // they count as live and replace_content does not free the pool's blocks under them.
    buffer::Rope_Node* built = text.finish();
    replace_content(e, path, [&] {
        e->fileformat =
            detected_fileformat(text.file_bytes(), buffer::rope_newlines(built), text.crlf_pairs());
        // The empty rope made by replace_content gives way here; the editor then owns the built
        // root, with no further reference taken.
        buffer::rope_release(e->rope, rope_alloc(e));
        e->rope = built;
    });
}

void editor_paste_external(Editor* e, std::string_view text, bool linewise) {
    // Tested before anything else, so a refused paste leaves the register as it was.
    if (_refuse_read_only(e)) return;
    // Declared outside the branch because `text` may view it until the register is set.
    std::pmr::string clean(pool());
    if (text.find('\r') != std::string_view::npos) {
        clean = without_cr(text);
        text = clean;
    }
    _reg_set(text, linewise);
    if (linewise || e->mode != Mode::Insert) {
        _put_at_cursors(e, true);
        return;
    }
    const std::pmr::string& reg = the_register().text;
    if (reg.empty()) return;
    // The offset is taken before the insert. Pasting 5 bytes at offset 10 puts the cursor at 15,
    // turned back into line and column since the paste may hold line ends.
    int64_t at = buffer::cursor_offset(e->cursor, e->rope);
    e->rope = buffer::rope_insert(e->rope, at, reg, rope_alloc(e));
    e->modified = true;
    Line_Col lc = line_col_of_offset(e, at + static_cast<int64_t>(reg.size()));
    buffer::cursor_set(e->cursor, e->rope, lc.line, lc.col, false);
}

std::pmr::string editor_buffer_text(Editor* e, std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    if (!e || !e->rope) return out;
    out.reserve(static_cast<size_t>(buffer::rope_len(e->rope)));
    int64_t lines = buffer::rope_newlines(e->rope);
    // A text with n newlines has n + 1 lines, hence <=. "a\n" yields "a" and an empty line, joined
    // to "a\n" again, so a final newline survives. Lines are joined with LF whatever the file
    // format is.
    for (int64_t i = 0; i <= lines; ++i) {
        if (i > 0) out.push_back('\n');
        out += buffer::rope_get_line(e->rope, i, allocator);
    }
    return out;
}

std::pmr::string GetDisplayName(Editor* e, std::pmr::memory_resource* allocator) {
    std::string_view path = editor_path(e);
    if (path.empty()) return std::pmr::string("[No Name]", allocator);
    size_t slash = path.find_last_of("/\\");
    // Both kinds of slash count: "src/a/b.c" gives "b.c", and a path that ends in a slash gives an
    // empty name.
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    return std::pmr::string(path, allocator);
}

buffer::Scratch_Region scratch_begin() {
    return buffer::scratch_begin();
}

std::pmr::string _rope_text(const buffer::Rope_Node* root) {
    return buffer::rope_substring(root, 0, buffer::rope_len(root), pool());
}

// Here and in the two functions below, a null editor is passed on as a null root, just like an
// editor whose text has been released.
Line_Col line_col_of_offset(const Editor* e, int64_t offset) {
    return buffer::line_col_of_offset(e ? e->rope : nullptr, offset);
}

int64_t next_char_offset(const Editor* e, int64_t line, int64_t col) {
    return buffer::next_char_offset(e ? e->rope : nullptr, line, col);
}

int64_t line_indent_len(const Editor* e, int64_t line) {
    return buffer::line_indent_len(e ? e->rope : nullptr, line);
}

} // namespace editor
