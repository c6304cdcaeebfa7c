/*
 * Takes the register's pending change once, cuts the text at its first NUL, and sends the same cut
 * text to the fallback copy, the terminal and the system clipboard; the first two need a running
 * TUI.
 */
#include "tui/clipboard.h"

#include <string>
#include <string_view>

#include "core/editor/register.h"
#include "platform/clipboard.h"
#include "platform/terminal.h"
#include "tui/input.h"
#include "tui/tui.h"

namespace tui {

void clipboard_set() {
    editor::Register& reg = editor::the_register();
    if (!reg.changed) return;
    // Cleared before the empty check, so an empty register uses up its change too.
    reg.changed = false;
    if (reg.text.empty()) return;
    std::string_view text(reg.text);
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (!text.empty() && running) {
        fallback_clipboard.assign(text);
        bool native = host_hooks.native_clipboard && platform::clipboard::available();
        if (text.size() <= osc52_cap && (!native || remote)) {
            std::string seq = platform::clipboard::osc52(text);
            constexpr size_t piece = size_t{1} << 20;
            for (size_t at = 0; at < seq.size(); at += piece)
                platform::terminal::write_all(std::string_view(seq).substr(at, piece));
        }
    }
    platform::clipboard::write(text);
}

} // namespace tui
