#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/editor/keys.h"
#include "tui/tui.h"

namespace editor {
struct Editor;
}

// The terminal input decoder: bytes a VT-style terminal sends (UTF-8, control bytes, Alt as an
// ESC prefix, SS3 and CSI keys with modifiers, the kitty keyboard protocol, modifyOtherKeys, SGR
// mouse reports, bracketed paste, focus reports) become input events.
namespace tui {

// The keys the SS3 and tilde forms of CSI name.
enum class Base_Key : uint8_t {
    None = 0,
    Char = 1,
    Esc = 2,
    Return = 3,
    Backspace = 4,
    Delete = 5,
    Tab = 6,
    Left = 7,
    Right = 8,
    Up = 9,
    Down = 10,
    Page_Up = 11,
    Page_Down = 12,
    Home = 13,
    End = 14,
    Insert = 15,
    F1 = 16,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12 = 27,
};

constexpr uint32_t mod_shift = 1;
constexpr uint32_t mod_ctrl = 2;
constexpr uint32_t mod_alt = 4;
constexpr uint32_t mod_super = 8;

enum class Event_Kind : uint8_t {
    None = 0,
    Key = 1,
    Mouse = 2,
    Paste = 3,
    Focus_In = 4,
    Focus_Out = 5
};

struct Event {
    Event_Kind kind = Event_Kind::None;
    editor::Key key = editor::Key::None;
    char32_t rune = 0;
    uint32_t mods = 0;
    // Mouse: action 0 press, 1 release, 2 motion, 3 wheel; button 0 left, 1 middle, 2 right, 3
    // none.
    uint8_t action = 0;
    uint8_t button = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t wheel_dx = 0;
    int32_t wheel_dy = 0;
    bool left_drag = false;
    // Paste: borrowed from the decoder's paste accumulator until the next event.
    std::string_view text;
};

// A bracketed paste whose end marker never comes is given up: when its body reaches this size, or
// when it has waited this long for more bytes, what arrived so far is delivered as the paste and
// the bytes after it are decoded as input again.
constexpr size_t paste_cap_bytes = size_t{64} << 20;
constexpr int64_t paste_idle_cap_ns = int64_t{3000} * 1000 * 1000;
// A lone ESC waits this long for the rest of a sequence.
constexpr int64_t esc_wait_ns = int64_t{25} * 1000 * 1000;

// The decoder's state; the live one reads the main loop's queue and keeps its lone-Esc time.
struct Decoder {
    Input_Queue* queue = &input_queue;
    int64_t* esc_since = &tui::esc_since;
    bool in_paste = false;
    int64_t paste_scan_pos = 0;
    std::string paste; // the accumulator, reused for every paste
    // While in a paste: the queued size and the time at the last pass, for the idle cap.
    size_t paste_seen = 0;
    int64_t paste_seen_at = 0;
    size_t paste_cap = paste_cap_bytes;
};

// What one item at the front of the bytes gives.
struct Item {
    size_t consumed = 0;
    bool incomplete = false;
    bool paste_start = false;
    Event event; // kind None: consumed without an event
};

// Decodes the item at the front of `bytes` (which does not begin inside a paste).
Item decode_item(std::string_view bytes);
Item decode_char(std::string_view bytes, uint32_t mods);

editor::Key key_from_base_key(Base_Key base, char32_t rune, uint32_t mods, bool* has_event);
editor::Key key_from_code_point(uint32_t code, uint32_t mods, bool* has_event);

// Completes a bracketed paste; true with the paste in `out` when its end marker is queued (or a
// cap gave it up).
bool _paste_body(Decoder& d, Event& out, int64_t now_ns);

// Decodes everything complete in the queue and hands each event to `sink` (false from the sink
// stops decoding after that event). With `flush`, an ESC at the front that cannot be completed is
// the Esc key. Keeps `esc_since` as the main loop's lone-Esc timer needs it.
using Event_Sink = bool (*)(void* context, const Event& ev);
void decode_queue(Decoder& d, bool flush, int64_t now_ns, Event_Sink sink, void* context);

// Milliseconds until the idle cap gives up a paste still waiting for its end marker (0 when due,
// rounded up otherwise), so that the loop wakes for it without another key; -1 when none waits.
int64_t paste_wait_ms(const Decoder& d, int64_t now_ns);

// Rewrites a paste in place: CR LF becomes LF and any other CR becomes LF.
size_t normalise_paste_newlines(char* text, size_t len);

// The live decoder of the terminal's input.
extern Decoder decoder;
// The last text the clipboard writer saw: Ctrl+V's source when there is no system clipboard.
extern std::string fallback_clipboard;
// The mouse router; empty: mouse reports do nothing.
extern void (*mouse_hook)(const Event& ev);

// Dispatches one decoded event to the host hooks.
void dispatch(const Event& ev);

// Decodes and dispatches everything complete in the live queue, at the given time or now.
void _drain(bool flush, int64_t now_ns);
void _drain(bool flush);
// True when the lone-Esc window has run out and the loop must drain with flush.
bool esc_expired(int64_t now_ns);

} // namespace tui
