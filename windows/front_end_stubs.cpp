/*
 * Gives render_snapshot_diff_files a body that renders nothing: it ignores its argument and
 * returns 1 for every call.
 */
#include "windows/front_end_stubs.h"

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/panetree/panetree.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "windows/message_window.h"
#include "windows/post.h"

namespace windows {

int render_snapshot_diff_files(std::string_view) {
    return 1;
}

} // namespace windows
