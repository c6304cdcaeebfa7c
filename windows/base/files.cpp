#include "windows/base/files.h"

#include <cstring>
#include <new>

#include "core/api/load_file.h"
#include "core/app_memory/app_memory.h"
#include "core/backup/backup.h"
#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/editor.h"
#include "core/editor/handle_key.h"
#include "core/editor/host_slots.h"
#include "core/editor/status.h"
#include "core/editor/undo.h"
#include "core/files/files.h"
#include "core/panetree/holds.h"
#include "core/panetree/ops.h"
#include "platform/clipboard.h"
#include "platform/diag.h"
#include "platform/fs.h"

namespace windows {

void (*file_loaded_hook)(editor::Editor* e, std::string_view path) = nullptr;
void (*file_saved_hook)(editor::Editor* e, std::string_view path) = nullptr;

namespace {

void* pool_alloc(size_t n) {
    return app_memory::c_malloc(n);
}
void pool_release(void* p) {
    app_memory::c_free(p);
}

} // namespace

size_t _load_piece_size = size_t{256} << 10;

namespace {

// Whether the editor memory pool can still hold the rope of a file of `size` bytes: its text in
// full leaves and two nodes per leaf. Asked before reading, so that a file too big for the pool is
// refused with a message instead of stopping the program half-way through building its rope.
bool pool_can_hold_rope_of(int64_t size) {
    if (size == 0) return true;
    int64_t leaves = (size + int64_t(buffer::leaf_capacity) - 1) / int64_t(buffer::leaf_capacity);
    int64_t need = leaves * int64_t(buffer::leaf_capacity + 2 * sizeof(buffer::Rope_Node)) +
                   2 * int64_t(buffer::pool_block_size);
    void* probe = app_memory::c_malloc(static_cast<size_t>(need));
    if (!probe) return false;
    app_memory::c_free(probe);
    return true;
}

// Loads the file into the editor and says what stopped it; the refusals with a message of their
// own have set it.
platform::fs::Read_Error load_file(editor::Editor* e, std::string_view path_text);

// An editor that several leaves show and that takes another file in one of them: the others keep
// the file they showed, in an editor of their own at the same place: read again, or with its
// unsaved changes when it has any.
void keep_file_in_other_leaves(editor::Editor* e, std::string_view new_path) {
    if (!e || panetree::further_holdings(e) == 0) return;
    std::string old(editor::editor_path(e));
    if (platform::fs::file_identity(old) == platform::fs::file_identity(new_path)) return;
    panetree::give_other_holdings(e, [&](editor::Editor* keep) {
        if (old.empty()) return false;
        if (e->modified) {
            editor::editor_set_content(keep, editor::_rope_text(e->rope), old);
            keep->file_mtime = e->file_mtime;
            keep->modified = true;
        } else if (load_file(keep, old) != platform::fs::Read_Error::None) {
            return false;
        }
        if (keep->cursor && e->cursor)
            buffer::cursor_set(keep->cursor, keep->rope, e->cursor->line, e->cursor->col, true);
        return true;
    });
}

platform::fs::Read_Error load_file(editor::Editor* e, std::string_view path_text) {
    using platform::fs::Read_Error;
    if (!e || path_text.empty()) return Read_Error::Open_Failed;
    std::string path(path_text);
    // Straight from the file into the rope: the whole file never lies in memory beside it.
    buffer::File_Text_Builder text(editor::rope_alloc(e));
    platform::fs::Piece_Reader reader;
    reader.piece_size = _load_piece_size;
    reader.alloc = pool_alloc;
    reader.release = pool_release;
    reader.admit = [&text](int64_t size) {
        if (!pool_can_hold_rope_of(size)) return false;
        try {
            text.reserve(size); // one list of leaves, not a doubling trail of them
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    };
    reader.each = [&text](std::string_view piece) { text.append(piece); };
    platform::fs::Regular_File f =
        platform::fs::read_regular_file_in_pieces(path, max_file_size, reader);
    switch (f.error) {
    case Read_Error::None: break;
    case Read_Error::Not_Regular: set_status_cstring(e, "E: not a regular file"); return f.error;
    case Read_Error::Too_Large:
        set_status_cstring(e, "E: file too large to open (> 1 GiB)");
        return f.error;
    case Read_Error::No_Memory:
        set_status_cstring(e, "E: not enough editor memory to open file (see :help memorylimit)");
        return f.error;
    case Read_Error::Open_Failed:
    case Read_Error::Read_Failed: return f.error;
    }
    keep_file_in_other_leaves(e, path);
    // Before the content: the swap check on load compares it with the time the swap recorded.
    e->file_mtime = f.mtime;
    editor::editor_set_content_built(e, text, path);
    e->arena.rewind(0);
    // The hook starts the project's file-list walk and the diff gutter's fetch.
    if (file_loaded_hook) file_loaded_hook(e, path);
    return Read_Error::None;
}

} // namespace

void load_file_into_editor(editor::Editor* e, std::string_view path) {
    load_file(e, path);
}

void edit_named_file(editor::Editor* e, std::string_view path) {
    using platform::fs::Read_Error;
    if (!e || path.empty()) return;
    Read_Error error = load_file(e, path);
    if (error != Read_Error::Open_Failed && error != Read_Error::Read_Failed) return;
    std::string p(path);
    if (error == Read_Error::Read_Failed || platform::fs::exists(p)) {
        set_status_message(e, "E: cannot read " + p);
        return;
    }
    e->file_mtime = 0;
    load_bytes_into_editor(e, {}, p.c_str());
    // A swap file left for the path is offered for recovery instead, by the content's own check.
    if (!e->backup_pending) set_status_message(e, "new file");
}

void load_bytes_into_editor(editor::Editor* e, std::string_view bytes, const char* path) {
    if (!e) return;
    keep_file_in_other_leaves(e, path ? std::string_view(path) : std::string_view());
    editor::editor_set_content(e, bytes, path ? std::string_view(path) : std::string_view());
    e->arena.rewind(0);
}

editor::Editor* open_path(std::string_view path) {
    if (editor::Editor* shown = panetree::find_editor_by_path(path)) {
        panetree::focus_editor_any_tab(shown);
        return shown;
    }
    const int64_t tab_before = panetree::state ? panetree::state->active_tab : 0;
    if (editor::Editor* fresh = panetree::tab_new()) {
        // What the new editor's start-up lines said is not the load's reason.
        fresh->status.clear();
        load_file_into_editor(fresh, path);
        if (editor::editor_path(fresh) == path) return fresh;
        // Nothing loaded: the new tab goes again, and the reason shows where the user was.
        std::string reason(fresh->status.view());
        if (reason.empty()) reason = "E: cannot read " + std::string(path);
        panetree::_close_active_tab();
        panetree::state->active_tab = tab_before;
        panetree::_drop_layout();
        if (editor::Editor* shown = panetree::focused_editor()) set_status_message(shown, reason);
        return nullptr;
    }
    editor::Editor* e = panetree::focused_editor();
    if (!e) return nullptr;
    if (editor::editor_path(e) == path) return e;
    // With every tab in use the file would replace the focused buffer: never its unsaved edits.
    if (refuse_replacing_unsaved(e, path)) return nullptr;
    load_file_into_editor(e, path);
    if (editor::editor_path(e) == path) return e;
    if (e->status.view().empty()) set_status_message(e, "E: cannot read " + std::string(path));
    return nullptr;
}

void open_file_in_pane(editor::Editor* e, const char* path) {
    // The file loader's slot is filled with the front end; before that nothing loads.
    if (!api::load_file_hook || !e || !path || !panetree::editor_is_open(e)) return;
    if (refuse_replacing_unsaved(e, path)) return;
    edit_named_file(e, path);
}

bool refuse_replacing_unsaved(editor::Editor* e, std::string_view path) {
    if (!e || !e->modified || editor::editor_path(e) == path) return false;
    set_status_message(e, editor::_unsaved_changes_message(e, ":w first, or close a tab"));
    return true;
}

std::pmr::string file_bytes(editor::Editor* e, std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    if (!e || !e->rope) return out;
    std::string_view eol = e->fileformat == 1 ? std::string_view("\r\n") : std::string_view("\n");
    int64_t lines = buffer::rope_newlines(e->rope);
    out.reserve(static_cast<size_t>(buffer::rope_len(e->rope) + (e->fileformat == 1 ? lines : 0)));
    for (int64_t i = 0; i <= lines; ++i) {
        if (i > 0) out += eol;
        out += buffer::rope_get_line(e->rope, i, allocator);
    }
    return out;
}

namespace {

// Where the old bytes of a file saved in place are kept until the new ones are in: beside the
// buffer's swap file; empty without a swap folder.
std::string old_copy_base(const char* path) {
    std::string swap = backup::swap_path_for(path);
    if (swap.size() < 4 || !platform::fs::make_private_dir(backup::swap_dir())) return {};
    return swap.substr(0, swap.size() - 4) + ".old";
}

} // namespace

int32_t save_editor_to(editor::Editor* e, const char* path) {
    if (!e || !path || !*path || !e->rope) return 0;
    platform::fs::Save_Outcome saved;
    try {
        std::pmr::string bytes = file_bytes(e, app_memory::pool_resource());
        saved =
            platform::fs::save_file(path, bytes, old_copy_base(path), platform::diag::thread_id());
    } catch (const std::bad_alloc&) {
        saved = {};
    }
    if (saved.result != platform::fs::Save_Result::Ok) {
        std::string msg = "E: cannot write ";
        msg += path;
        switch (saved.result) {
        case platform::fs::Save_Result::Not_Permitted: msg += ": permission denied"; break;
        case platform::fs::Save_Result::No_Copy:
            msg += ": no copy of the old file could be kept";
            break;
        case platform::fs::Save_Result::Failed_Copy_Kept:
            msg += " (the old file is kept in " + saved.aside + ")";
            break;
        default: break;
        }
        set_status_message(e, msg);
        return 0;
    }
    e->file_mtime = platform::fs::file_mtime(path);
    if (file_saved_hook) file_saved_hook(e, path);
    return 1;
}

void set_path_field(editor::Editor* e, std::string_view path) {
    if (!e) return;
    size_t n = path.size() < editor::path_capacity - 1 ? path.size() : editor::path_capacity - 1;
    std::memcpy(e->path.data(), path.data(), n);
    std::memset(e->path.data() + n, 0, editor::path_capacity - n);
    e->tags_available = 0;
}

void set_status_message(editor::Editor* e, std::string_view text) {
    if (!e) return;
    e->status.set(text, 512);
    editor::status_popup_push(text, 3000);
}

void set_status_cstring(editor::Editor* e, const char* text) {
    if (!e || !text) return;
    set_status_message(e, text);
}

void log_cstring(elog::Level level, const char* text) {
    if (!text) return;
    elog::write(level, "win/main", text);
}

tui::Clipboard_Text read_clipboard_text(std::pmr::memory_resource* allocator) {
    std::string text;
    tui::Clipboard_Text out{std::pmr::string(allocator), false};
    out.ok = platform::clipboard::read(text);
    if (out.ok) out.text.assign(text);
    return out;
}

} // namespace windows
