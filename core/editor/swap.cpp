#include "core/editor/swap.h"

#include "core/editor/editor.h"
#include "core/editor/status.h"

namespace editor {

const char* _backup_message(const Editor* e) {
    if (e->modified)
        return "backup found \xE2\x80\x94 checked late, after edits: :swap-recover replaces them "
               "with "
               "it / :swap-discard keeps them / :swap-abort";
    if (e->backup_mtime != 0 && e->file_mtime != 0 && e->backup_mtime != e->file_mtime)
        return "backup found (file changed on disk since crash) \xE2\x80\x94 :swap-recover / "
               ":swap-discard / :swap-abort";
    return "backup found \xE2\x80\x94 :swap-recover / :swap-discard / :swap-abort";
}

bool _refuse_read_only(Editor* e) {
    if (!e || !e->read_only) return false;
    editor_set_status(e, e->backup_pending ? _backup_message(e) : "read-only buffer");
    return true;
}

// Swap files are not written yet.
void _swap_check_on_open(Editor*) {}
void _swap_flush(Editor*) {}

} // namespace editor
