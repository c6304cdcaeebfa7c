#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/editor/keys.h"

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

// Bytes not yet decoded. Taken from the front by moving a read index; the consumed prefix is
// dropped only when it outweighs what is left, so decoding a long burst stays linear.
struct Input_Queue {
    std::string bytes;
    size_t head = 0;

    void append(std::string_view more) { bytes.append(more); }
    std::string_view view() const { return std::string_view(bytes).substr(head); }
    size_t size() const { return bytes.size() - head; }
    bool empty() const { return size() == 0; }
    void consume(size_t n);
    void clear() {
        bytes.clear();
        head = 0;
    }
};

// A bracketed paste whose end marker never comes is given up: when its body reaches this size, or
// when it has waited this long for more bytes, what arrived so far is delivered as the paste and
// the bytes after it are decoded as input again.
constexpr size_t paste_cap_bytes = size_t{64} << 20;
constexpr int64_t paste_idle_cap_ns = int64_t{3000} * 1000 * 1000;
// A lone ESC waits this long for the rest of a sequence.
constexpr int64_t esc_wait_ns = int64_t{25} * 1000 * 1000;

struct Decoder {
    Input_Queue queue;
    bool in_paste = false;
    int64_t paste_scan_pos = 0;
    std::string paste; // the accumulator, reused for every paste
    // Nanoseconds since the epoch when decoding stopped in front of an incomplete ESC sequence.
    int64_t esc_since = 0;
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

// Rewrites a paste in place: CR LF becomes LF and any other CR becomes LF.
size_t normalise_paste_newlines(char* text, size_t len);

// What the key and paste events reach; a nil slot makes its events do nothing.
struct Input_Hooks {
    void (*on_key)(editor::Key key, char32_t rune, uint32_t mods) = nullptr;
    void (*on_paste)(editor::Editor* e, std::string_view text) = nullptr;
    // The system clipboard's text; false when there is none to read.
    bool (*clipboard_get)(std::string& out) = nullptr;
    void (*on_mouse)(const Event& ev) = nullptr;
    // The editor keys and pastes go to (the focused float's, else the focused leaf's).
    editor::Editor* (*focused_editor)() = nullptr;
};

struct Front_State {
    bool running = true;
    bool has_focus = true;
    bool dirty = false;
    // The last text the clipboard writer saw: Ctrl+V's source when there is no system clipboard.
    std::string fallback_clipboard;
};

// Dispatches one decoded event.
void dispatch(const Event& ev, const Input_Hooks& hooks, Front_State& front);

// Decodes and dispatches everything complete in the decoder's queue.
void _drain(Decoder& d, bool flush, int64_t now_ns, const Input_Hooks& hooks, Front_State& front);

// How long the main loop may sleep for the lone-Esc window: −1 when no ESC waits, else the whole
// milliseconds left of the 25 (0 once they have passed).
int64_t esc_wait_ms(const Decoder& d, int64_t now_ns);
// True when the lone-Esc window has run out and the loop must drain with flush.
bool esc_expired(const Decoder& d, int64_t now_ns);

} // namespace tui
