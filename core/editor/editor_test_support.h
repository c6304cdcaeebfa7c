#pragma once
// Test helpers: an editor holding a text, and edit batches around direct rope edits.
#include <string>
#include <string_view>

#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/editor/swap.h"
#include "core/editor/undo.h"

namespace editor_test {

struct Editor_Ptr {
    editor::Editor* e = nullptr;
    explicit Editor_Ptr(std::string_view text = "", std::string_view path = "") {
        e = editor::editor_create();
        if (e) editor::editor_set_content(e, text, path);
    }
    // The next test editor of the same path must not find this one's edits as a backup.
    ~Editor_Ptr() {
        if (e) editor::_swap_remove(e);
        editor::editor_destroy(e);
    }
    Editor_Ptr(const Editor_Ptr&) = delete;
    Editor_Ptr& operator=(const Editor_Ptr&) = delete;
    editor::Editor* operator->() const { return e; }
    operator editor::Editor*() const { return e; }
};

inline std::string text_of(editor::Editor* e) {
    return std::string(editor::_rope_text(e->rope));
}

// One batch: runs `f` between opening and closing it.
template <class F> void batch(editor::Editor* e, F&& f) {
    buffer::Rope_Tag before = editor::editor_begin_edit(e);
    f();
    editor::editor_end_edit(e, before);
}

inline void insert(editor::Editor* e, int64_t offset, std::string_view text) {
    e->rope = buffer::rope_insert(e->rope, offset, text, editor::rope_alloc(e));
    e->modified = true;
}

inline void erase(editor::Editor* e, int64_t offset, int64_t count) {
    e->rope = buffer::rope_delete(e->rope, offset, count, editor::rope_alloc(e));
    e->modified = true;
}

// A text-changing command as the executor runs it: snapshot first, then the change, in one batch.
inline void change(editor::Editor* e, int64_t offset, std::string_view text, int64_t del = 0) {
    batch(e, [&] {
        editor::_push_undo(e);
        if (del > 0) erase(e, offset, del);
        if (!text.empty()) insert(e, offset, text);
    });
}

} // namespace editor_test
