#pragma once
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "core/editor/commands.h"
#include "core/editor/keys.h"

namespace editor {
struct Editor;
}
namespace debug {
struct Client;
}

// The terminal front end's shared state: the host procedures it calls and the flags and queues
// the main loop, the decoder, the frame and the painters share. UI thread only.
namespace tui {

struct Clipboard_Text {
    std::pmr::string text;
    bool ok = false;
};

// How the front end reaches the host. A null procedure makes its callers skip the call.
struct Host_Hooks {
    void (*on_key)(editor::Key key, char32_t rune, uint32_t mods) = nullptr;
    void (*on_paste)(editor::Editor* e, std::string_view text) = nullptr;
    void (*on_action)(editor::Editor* e, editor::Action action) = nullptr;
    void (*after_key)() = nullptr;
    void (*clipboard_set)() = nullptr;
    debug::Client* (*debug_session)() = nullptr;
    void (*debug_flush)() = nullptr;
    std::pmr::string (*canon_path)(std::string_view path,
                                   std::pmr::memory_resource* allocator) = nullptr;
    Clipboard_Text (*clipboard_get)(std::pmr::memory_resource* allocator) = nullptr;
    // The host has a clipboard of its own: OSC 52 is then written only over ssh.
    bool native_clipboard = false;
};

// The live table; the terminal host copies its built-in table in before anything reads a slot.
extern Host_Hooks host_hooks;

// The terminal's saved state is held (platform::terminal) and must be given back.
extern bool console_saved;
// The start-up sequence was written; until the exit path clears it there is state to tear down.
extern bool running;
// Inside an ssh session.
extern bool remote;
// 24-bit SGR colours; false sends the nearest of the 256 indexed colours.
extern bool truecolor;
// Coloured and curly underlines are understood.
extern bool styled_underline;
// The terminal window has the keyboard focus.
extern bool has_focus;
// A frame must be drawn: every repaint request sets it, the frame clears it.
extern bool dirty;
// The terminal was resized since the last input pass.
extern bool resize_pending;
// Nanoseconds since the Unix epoch at which the decoder stopped in front of an incomplete
// sequence that begins with ESC; 0 when none.
extern int64_t esc_since;
// Nanoseconds since the Unix epoch at which the screen must be redrawn without input; 0 none.
extern int64_t redraw_deadline;

// Terminal input not yet decoded: the loop appends at the end, the decoder consumes from the
// front up to `input_read` (and compacts), so nothing is erased byte by byte.
struct Input_Queue {
    std::pmr::vector<uint8_t> bytes;
    size_t read = 0;

    Input_Queue();
    void append(const uint8_t* data, size_t n);
    std::string_view pending() const;
    void consume(size_t n);
    void clear();
    void release();
};
extern Input_Queue input_queue;

// The lone-Esc window: an incomplete ESC sequence is given up after this long.
constexpr int64_t esc_window_ns = 25'000'000;

// Milliseconds the loop may sleep at `now` (nanoseconds since the epoch): the smaller of what is
// left of the lone-Esc window and the time to the redraw deadline; -1 (no limit) with neither.
int64_t wait_ms(int64_t now, int64_t esc_since_ns, int64_t redraw_deadline_ns);

// The environment's answers: an ssh session, styled underlines, 24-bit colour.
struct Env_Flags {
    bool remote = false;
    bool styled_underline = false;
    bool truecolor = true;
};
using Getenv = const char* (*)(const char* name);
Env_Flags env_flags(Getenv get);

} // namespace tui
