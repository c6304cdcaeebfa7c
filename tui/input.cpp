/*
 * Passes decoded terminal events on to the host. _drain runs the decoder over the live queue; the
 * decoder calls drain_sink for each event, and that hands it to dispatch. Keys and pastes reach
 * the host inside a user-input scope, mouse and focus events do not. Handlers set dirty when the
 * screen may have changed, and clearing running during an event ends the pass after it.
 */
#include "tui/input.h"

#include "core/app_memory/app_memory.h"
#include "core/editor/exec_command.h"
#include "core/panetree/ops.h"
#include "platform/clock.h"

namespace tui {

using editor::Key;

Decoder decoder;
std::string fallback_clipboard;
void (*mouse_hook)(const Event& ev) = nullptr;

namespace {

// Runs a host procedure as real user input: one input of the user's.
template <class F> void as_user_input(F&& f) {
    // The scope object lives until f returns, so the key-press depth stays raised for the whole
    // host call.
    editor::User_Input_Scope input;
    f();
}

void paste_clipboard_into_focused() {
    editor::Editor* e = panetree::focused_editor();
    if (!e || !host_hooks.on_paste) return;
    std::string text;
    bool ok = false;
    if (host_hooks.clipboard_get) {
        Clipboard_Text clip = host_hooks.clipboard_get(app_memory::pool_resource());
        ok = clip.ok;
        if (ok) text.assign(clip.text);
    }
    // The fallback serves only when the read failed or no hook is set; a successful read of an
    // empty clipboard pastes nothing.
    if (!ok) text = fallback_clipboard;
    if (!text.empty()) as_user_input([&] { host_hooks.on_paste(e, text); });
    dirty = true;
}

} // namespace

void dispatch(const Event& in) {
    switch (in.kind) {
    case Event_Kind::Key: {
        Event ev = in;
        // Only Ctrl combinations the decoder left as Key::Char get here; Ctrl+W, for one, already
        // has its own key and goes on to on_key.
        if (ev.key == Key::Char && (ev.mods & mod_ctrl)) {
            if (ev.rune == U'c' || ev.rune == U'C') {
                ev.key = Key::Esc;
                ev.rune = 0;
                ev.mods = 0;
            } else if (ev.rune == U'v' || ev.rune == U'V') {
                paste_clipboard_into_focused();
                return;
            } else {
                return; // a Ctrl+letter without a key of its own does nothing
            }
        }
        as_user_input([&] {
            if (host_hooks.on_key) host_hooks.on_key(ev.key, ev.rune, ev.mods);
        });
        dirty = true;
        return;
    }
    case Event_Kind::Paste: {
        editor::Editor* e = panetree::focused_editor();
        if (e && host_hooks.on_paste) as_user_input([&] { host_hooks.on_paste(e, in.text); });
        dirty = true;
        return;
    }
    case Event_Kind::Focus_In:
    case Event_Kind::Focus_Out:
        has_focus = in.kind == Event_Kind::Focus_In;
        dirty = true;
        return;
    case Event_Kind::Mouse:
        if (mouse_hook) mouse_hook(in);
        return;
    case Event_Kind::None: return;
    }
}

namespace {

// The first event always runs; the next only while the program still runs.
bool drain_sink(void*, const Event& ev) {
    dispatch(ev);
    // After a quit on the first key of "abc", false leaves "bc" in the queue.
    return running;
}

} // namespace

void _drain(bool flush, int64_t now_ns) {
    decode_queue(decoder, flush, now_ns, drain_sink, nullptr);
}

void _drain(bool flush) {
    platform::clock::Wall_Time t = platform::clock::wall_now_injected();
    _drain(flush, t.unix_seconds * 1000000000 + t.nanoseconds);
}

bool esc_expired(int64_t now_ns) {
    return esc_since > 0 && now_ns - esc_since >= esc_wait_ns;
}

} // namespace tui
