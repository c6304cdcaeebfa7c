// Every 2 s: open files changed on disk and the git indexes they depend on, by file times only.
// A buffer without unsaved changes is reloaded; one whose repository index changed gets its
// diff base again; either, or a change of the file tree's index, refreshes the tree's git marks.
#include <array>
#include <string>

#include "core/editor/editor.h"
#include "core/filetree/filetree.h"
#include "core/filetree/git_status.h"
#include "core/panetree/panetree.h"
#include "platform/fs.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/file_watch.h"
#include "windows/workers/git_glue.h"

namespace windows {

int64_t watch_index_stamp = 0;

namespace {

// Which tree and which index the stamp was read for: a tree opened, closed or moved to another
// repository starts again with a first read that only records.
int64_t stamp_tree_id = 0;
std::string stamp_index_path;

} // namespace

void file_watch_check(App& app) {
    std::array<editor::Editor*, 32> editors{};
    int64_t count = panetree::collect_editors(editors);
    bool changed = false;
    for (int64_t i = 0; i < count; ++i) {
        editor::Editor* e = editors[size_t(i)];
        if (!e) continue;
        std::string path(editor::editor_path(e));
        if (path.empty()) continue;
        if (!e->modified) {
            // Only a regular file is reloaded: a FIFO or a device put in its place is left alone.
            int64_t now = platform::fs::regular_file_mtime(path);
            if (now != 0 && e->file_mtime != 0 && now != e->file_mtime) {
                load_file_into_editor(e, path);
                changed = true;
                continue;
            }
        }
        if (e->git_index_path.len > 0 && !e->gitdiff.disabled) {
            int64_t index = platform::fs::file_mtime(std::string(e->git_index_path.view()));
            if (index != 0 && e->git_index_stamp != 0 && index != e->git_index_stamp) {
                git_diff_refresh(e, path);
                changed = true;
            }
        }
    }
    filetree::_check_stale();
    int64_t tree_id = filetree::tree_editor ? filetree::tree_editor->id : 0;
    if (tree_id != stamp_tree_id || filetree::index_path != stamp_index_path) {
        watch_index_stamp = 0;
        stamp_tree_id = tree_id;
        stamp_index_path = filetree::index_path;
    }
    if (filetree::tree_editor && !filetree::index_path.empty()) {
        int64_t index = platform::fs::file_mtime(filetree::index_path);
        if (index != 0) {
            int64_t before = watch_index_stamp;
            watch_index_stamp = index;
            if (before != 0 && before != index) changed = true;
        }
    }
    if (changed && filetree::git_status_refresh_hook && !filetree::root.empty())
        git_status_refresh(app, filetree::root);
    if (changed) request_repaint();
}

} // namespace windows
