#include "core/panetree/editor_stubs.h"

#include "core/editor/editor.h"
#include "core/editor/exec_command.h"

namespace editor {

void _run_command_no_action(Editor* e, std::string_view text) {
    if (!e) return;
    Text_Field<256> saved = e->cmdline;
    int64_t saved_cursor = e->cmdline_cursor;
    // Cut back to a character start so that a cut never leaves half a UTF-8 sequence.
    size_t n = text.size() < 255 ? text.size() : 255;
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    e->cmdline.set(text.substr(0, n), 255);
    e->cmdline_cursor = e->cmdline.len;
    (void)_exec_command(e);
    e->cmdline = saved;
    e->cmdline_cursor = saved_cursor;
}

} // namespace editor
