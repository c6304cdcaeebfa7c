/*
 * Splits queued terminal bytes into items and turns them into key, mouse, focus and paste events.
 * Outside a paste, decode_queue has decode_item read the front of the queue, consumes the bytes
 * the item covers and calls the sink; inside a paste, _paste_body looks for the end marker
 * instead. An incomplete item consumes nothing, so its bytes are decoded again from the start when
 * more have come. The item decoders therefore keep no state, and what must last between passes
 * lives in Decoder.
 */
#include "tui/input.h"

#include <utf8proc.h>

#include "core/buffer/utf8.h"

namespace tui {

using editor::Key;

namespace {

constexpr char esc = 0x1B;
constexpr std::string_view paste_end = "\x1b[201~";
// Counted from the ESC. Without a limit, an endless run of parameter bytes would stay incomplete
// and hold up everything queued behind it.
constexpr size_t csi_limit = 65;

Item key_item(size_t consumed, Key key, char32_t rune, uint32_t mods) {
    Item it;
    it.consumed = consumed;
    it.event.kind = Event_Kind::Key;
    it.event.key = key;
    // A named key carries rune 0 even when a letter selected it: Ctrl+W arrives as CtrlW with no
    // 'w'.
    it.event.rune = key == Key::Char ? rune : 0;
    it.event.mods = mods;
    return it;
}

Item base_key_item(size_t consumed, Base_Key base, char32_t rune, uint32_t mods) {
    bool has = false;
    Key k = key_from_base_key(base, rune, mods, &has);
    // Keys the editor has no name for, such as Home or F1, still consume their bytes; otherwise
    // the rest of the sequence would be typed as text.
    if (!has) return Item{consumed, false, false, {}};
    return key_item(consumed, k, rune, mods);
}

Item code_point_item(size_t consumed, uint32_t code, uint32_t mods) {
    bool has = false;
    Key k = key_from_code_point(code, mods, &has);
    if (!has) return Item{consumed, false, false, {}};
    return key_item(consumed, k, code, mods);
}

Key return_key(uint32_t mods) {
    if (mods & mod_ctrl) return Key::CtrlEnter;
    if (mods & mod_shift) return Key::ShiftEnter;
    return Key::Return;
}

bool ctrl_only(uint32_t mods) {
    // Alt and super do not matter here: Ctrl+Alt still counts, Ctrl+Shift does not.
    return (mods & mod_ctrl) && !(mods & mod_shift);
}

bool ctrl_shift(uint32_t mods) {
    return (mods & mod_ctrl) && (mods & mod_shift);
}

// P1..P8, each with three sub-parameters; −1 marks a missing one.
struct Csi_Params {
    // decode_csi fills all of it with −1 first, so p(0) to p(2) can be read whatever count says.
    // count may pass 8, but digits beyond the eighth parameter are dropped.
    int64_t v[8][3];
    int count = 0;
    int64_t p(int i) const { return v[i][0]; }
};

// The first parameter is a set of bits: the low two are the button or wheel direction, 4 Shift, 8
// Alt, 16 Ctrl, 32 motion, 64 wheel. So 18 = 16 + 2 is the right button with Ctrl, and 71 = 64 + 4
// + 3 is a wheel step right with Shift.
Item mouse_item(size_t consumed, const Csi_Params& ps, char final) {
    Item it;
    it.consumed = consumed;
    int64_t b = ps.p(0) < 1 ? 0 : ps.p(0);
    Event& ev = it.event;
    ev.kind = Event_Kind::Mouse;
    // The report counts cells from 1 and the event from 0: 10;5 becomes x 9, y 4.
    ev.x = ps.p(1) < 0 ? 0 : static_cast<int32_t>(ps.p(1) - 1);
    ev.y = ps.p(2) < 0 ? 0 : static_cast<int32_t>(ps.p(2) - 1);
    if (b & 4) ev.mods |= mod_shift;
    if (b & 8) ev.mods |= mod_alt;
    if (b & 16) ev.mods |= mod_ctrl;
    if (b & 64) {
        ev.action = 3;
        switch (b & 3) {
        case 0: ev.wheel_dy = -1; break;
        case 1: ev.wheel_dy = 1; break;
        case 2: ev.wheel_dx = -1; break;
        default: ev.wheel_dx = 1; break;
        }
        return it;
    }
    ev.button = static_cast<uint8_t>(b & 3);
    if (b & 32) {
        ev.action = 2;
        // Button 3 means none is held, so 32 is a drag with the left button and 35 is bare motion.
        ev.left_drag = (b & 3) == 0;
    } else {
        ev.action = final == 'm' ? 1 : 0;
    }
    return it;
}

Item tilde_item(size_t consumed, const Csi_Params& ps, uint32_t mods) {
    int64_t p1 = ps.p(0);
    if (p1 < 0) return Item{consumed, false, false, {}};
    Base_Key base = Base_Key::None;
    switch (p1) {
    case 1:
    case 7: base = Base_Key::Home; break;
    case 2: base = Base_Key::Insert; break;
    case 3: base = Base_Key::Delete; break;
    case 4:
    case 8: base = Base_Key::End; break;
    case 5: base = Base_Key::Page_Up; break;
    case 6: base = Base_Key::Page_Down; break;
    case 11:
    case 12:
    case 13:
    case 14:
    // The numbers skip 16 and 22, hence the separate ranges. The sums need F1 to F12 to stay
    // consecutive in Base_Key: 15 gives F1 + 4 = F5, 20 gives F6 + 3 = F9.
    case 15: base = static_cast<Base_Key>(static_cast<int>(Base_Key::F1) + (p1 - 11)); break;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: base = static_cast<Base_Key>(static_cast<int>(Base_Key::F6) + (p1 - 17)); break;
    case 23: base = Base_Key::F11; break;
    case 24: base = Base_Key::F12; break;
    case 27: {
        // In the modifyOtherKeys form the key is the third parameter: 27;5;119 is Ctrl with 'w'.
        // When it is missing, code 0 yields no event.
        int64_t code = ps.count >= 3 ? ps.p(2) : 0;
        if (code < 1) code = 0;
        return code_point_item(consumed, static_cast<uint32_t>(code), mods);
    }
    case 200: {
        // Carries no event; paste_start tells decode_queue to switch to paste mode.
        Item it{consumed, false, true, {}};
        return it;
    }
    default: return Item{consumed, false, false, {}};
    }
    return base_key_item(consumed, base, 0, mods);
}

Item decode_csi(std::string_view b) {
    size_t i = 2;
    if (b.size() <= i) return Item{0, true, false, {}};
    // The old mouse report has three raw bytes after the M. They are dropped with it, since they
    // could otherwise pass for typed characters.
    if (b[i] == 'M') {
        if (b.size() < 6) return Item{0, true, false, {}};
        return Item{6, false, false, {}};
    }
    char marker = 0;
    if (b[i] == '<' || b[i] == '=' || b[i] == '>' || b[i] == '?') marker = b[i++];
    Csi_Params ps;
    for (auto& row : ps.v)
        for (auto& x : row) x = -1;
    int sub = 0;
    for (;; ++i) {
        // Must come before the size check: with 65 bytes queued and no final byte, the sequence is
        // dropped instead of waited for.
        if (i >= csi_limit) return Item{csi_limit, false, false, {}};
        if (i >= b.size()) return Item{0, true, false, {}};
        unsigned char c = static_cast<unsigned char>(b[i]);
        if (c >= '0' && c <= '9') {
            if (ps.count == 0) ps.count = 1;
            if (ps.count <= 8 && sub < 3) {
                int64_t& slot = ps.v[ps.count - 1][sub];
                // A value stops growing once it is above 999999, so the largest is 9999999, which
                // fits the 32-bit casts made later.
                if (slot < 0)
                    slot = c - '0';
                else if (slot <= 999999)
                    slot = slot * 10 + (c - '0');
            }
        } else if (c == ':') {
            if (ps.count == 0) ps.count = 1;
            ++sub;
        } else if (c == ';') {
            // A leading ';' leaves the first parameter missing and opens the second, so count goes
            // from 0 to 2.
            ps.count += ps.count == 0 ? 2 : 1;
            sub = 0;
        } else if (c >= 0x20 && c <= 0x2F) {
            // intermediate bytes carry nothing here
        } else {
            break;
        }
    }
    unsigned char final = static_cast<unsigned char>(b[i]);
    // The offending byte is not consumed: in ESC [ 1 ; 5 CR, the CR is still decoded as Return.
    if (final < 0x40 || final > 0x7E) return Item{i, false, false, {}};
    size_t n = i + 1;
    if (marker == '<') {
        if (final == 'M' || final == 'm') return mouse_item(n, ps, static_cast<char>(final));
        return Item{n, false, false, {}};
    }
    // Replies with another marker are parsed to their end only so that all their bytes go at once.
    if (marker) return Item{n, false, false, {}};

    uint32_t mods = 0;
    // The parameter is one more than the modifier bits: 5 − 1 = 4 is Ctrl, 6 − 1 = 5 is Shift and
    // Ctrl.
    if (ps.count >= 2 && ps.p(1) >= 2) {
        int64_t m = ps.p(1) - 1;
        if (m & 1) mods |= mod_shift;
        if (m & 2) mods |= mod_alt;
        if (m & 4) mods |= mod_ctrl;
        if (m & 8) mods |= mod_super;
    }
    // Combinations without a key of their own, such as Ctrl+Up, keep the plain key, and mods tells
    // them apart.
    switch (final) {
    case 'A': return key_item(n, ctrl_shift(mods) ? Key::CtrlShiftUp : Key::Up, 0, mods);
    case 'B':
        return key_item(n,
                        ctrl_shift(mods)    ? Key::CtrlShiftDown
                        : (mods & mod_ctrl) ? Key::CtrlDown
                                            : Key::Down,
                        0, mods);
    case 'C': return key_item(n, ctrl_only(mods) ? Key::CtrlRight : Key::Right, 0, mods);
    case 'D': return key_item(n, Key::Left, 0, mods);
    case 'Z': return key_item(n, Key::Tab, 0, mods | mod_shift);
    case 'I': {
        Item it{n, false, false, {}};
        it.event.kind = Event_Kind::Focus_In;
        return it;
    }
    case 'O': {
        Item it{n, false, false, {}};
        it.event.kind = Event_Kind::Focus_Out;
        return it;
    }
    case 'u': {
        int64_t code = ps.p(0) < 1 ? 0 : ps.p(0);
        return code_point_item(n, static_cast<uint32_t>(code), mods);
    }
    case '~': return tilde_item(n, ps, mods);
    default: return Item{n, false, false, {}};
    }
}

} // namespace

Key key_from_base_key(Base_Key base, char32_t rune, uint32_t mods, bool* has_event) {
    *has_event = true;
    switch (base) {
    case Base_Key::Char:
        if (mods & mod_ctrl) {
            if (rune == U' ') return Key::CtrlSpace;
            char32_t lower = rune;
            // Lower-casing lets 80;5 ('P' with Ctrl) give CtrlP. Only the Shift modifier, not the
            // letter's case, selects CtrlShiftP.
            if (rune <= 0x10FFFF)
                lower =
                    static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(rune)));
            switch (lower) {
            case U']': return Key::CtrlRBracket;
            case U'd': return Key::CtrlD;
            case U'n': return Key::CtrlN;
            case U'p': return (mods & mod_shift) ? Key::CtrlShiftP : Key::CtrlP;
            case U'q': return Key::CtrlQ;
            case U't': return Key::CtrlT;
            case U'u': return Key::CtrlU;
            case U'w': return Key::CtrlW;
            default: return Key::Char;
            }
        }
        return Key::Char;
    case Base_Key::Esc: return Key::Esc;
    case Base_Key::Return: return return_key(mods);
    case Base_Key::Backspace: return Key::Backspace;
    case Base_Key::Delete: return Key::Delete;
    case Base_Key::Tab: return Key::Tab;
    case Base_Key::Left: return Key::Left;
    case Base_Key::Right: return ctrl_only(mods) ? Key::CtrlRight : Key::Right;
    case Base_Key::Up: return ctrl_shift(mods) ? Key::CtrlShiftUp : Key::Up;
    case Base_Key::Down:
        return ctrl_shift(mods)    ? Key::CtrlShiftDown
               : (mods & mod_ctrl) ? Key::CtrlDown
                                   : Key::Down;
    case Base_Key::Page_Up: return Key::PageUp;
    case Base_Key::Page_Down: return Key::PageDown;
    case Base_Key::F5: return (mods & mod_shift) ? Key::ShiftF5 : Key::F5;
    case Base_Key::F9: return Key::F9;
    case Base_Key::F10: return Key::F10;
    case Base_Key::F11: return (mods & mod_shift) ? Key::ShiftF11 : Key::F11;
    default: *has_event = false; return Key::None;
    }
}

Key key_from_code_point(uint32_t code, uint32_t mods, bool* has_event) {
    *has_event = true;
    switch (code) {
    case 8:
    case 127: return Key::Backspace;
    case 9: return Key::Tab;
    case 13:
    // 57414 is 0xE046, inside the private-use range rejected below, so the keypad Enter has to be
    // matched first.
    case 57414: return return_key(mods);
    case 27: return Key::Esc;
    default: break;
    }
    // Surrogate halves are no characters; the private-use range holds the protocol's function keys.
    if (code < 32 || code > 0x10FFFF || (code >= 0xE000 && code <= 0xF8FF) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
        *has_event = false;
        return Key::None;
    }
    return key_from_base_key(Base_Key::Char, code, mods, has_event);
}

Item decode_char(std::string_view b, uint32_t mods) {
    if (b.empty()) return Item{0, true, false, {}};
    unsigned char c = static_cast<unsigned char>(b[0]);
    if (c == 0x00) return key_item(1, Key::CtrlSpace, 0, mods | mod_ctrl);
    if (c == 0x08 || c == 0x7F) return key_item(1, Key::Backspace, 0, mods);
    if (c == 0x09) return key_item(1, Key::Tab, 0, mods);
    if (c == 0x0D) return key_item(1, return_key(mods), 0, mods);
    if (c == 0x1B) return key_item(1, Key::Esc, 0, mods);
    // Setting 0x60 turns a control byte into its letter: 0x17 becomes 0x77, 'w'. Backspace, Tab
    // and Return are taken out above because they would come out as Ctrl+h, Ctrl+i and Ctrl+m.
    if (c <= 0x1A) return base_key_item(1, Base_Key::Char, c | 0x60, mods | mod_ctrl);
    if (c <= 0x1F) {
        static constexpr char32_t punct[] = {U'\\', U']', U'^', U'_'};
        return base_key_item(1, Base_Key::Char, punct[c - 0x1C], mods | mod_ctrl);
    }
    if (c < 0x80) return key_item(1, Key::Char, c, mods);
    // Judged by the lead byte alone; a stray continuation byte counts as 2 here and is rejected by
    // the decode below.
    size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (b.size() < len) {
        // A cut character is worth waiting for only while the bytes so far continue it. E2
        // followed by 'x' never can, so one byte is dropped and the 'x' survives.
        for (size_t i = 1; i < b.size(); ++i)
            if (!buffer::utf8::is_continuation(static_cast<uint8_t>(b[i])))
                return Item{1, false, false, {}};
        return Item{0, true, false, {}};
    }
    buffer::utf8::Decoded d = buffer::utf8::decode(b.substr(0, len), 0);
    // A genuine U+FFFD in the input takes three bytes, so the length is what tells it from a
    // failed decode.
    if (d.cp == buffer::utf8::replacement && d.len <= 1)
        return Item{static_cast<size_t>(d.len < 1 ? 1 : d.len), false, false, {}};
    return base_key_item(static_cast<size_t>(d.len), Base_Key::Char, static_cast<char32_t>(d.cp),
                         mods);
}

Item decode_item(std::string_view b) {
    if (b.empty()) return Item{0, true, false, {}};
    if (b[0] != esc) return decode_char(b, 0);
    if (b.size() < 2) return Item{0, true, false, {}};
    char second = b[1];
    // Only the first ESC is consumed. The second may begin a sequence: ESC ESC [ A gives Esc and
    // then Up.
    if (second == esc) return key_item(1, Key::Esc, 0, 0);
    if (second == 'O') {
        if (b.size() < 3) return Item{0, true, false, {}};
        switch (b[2]) {
        case 'A': return key_item(3, Key::Up, 0, 0);
        case 'B': return key_item(3, Key::Down, 0, 0);
        case 'C': return key_item(3, Key::Right, 0, 0);
        case 'D': return key_item(3, Key::Left, 0, 0);
        case 'M': return key_item(3, Key::Return, 0, 0);
        default: return Item{3, false, false, {}};
        }
    }
    if (second == '[') return decode_csi(b);
    Item it = decode_char(b.substr(1), mod_alt);
    // Adds the ESC that substr cut off; an incomplete item has to stay at 0 consumed.
    if (!it.incomplete) it.consumed += 1;
    return it;
}

// Works in place because out never passes i. The buffer is not shortened, so the caller must cut
// it to the returned length.
size_t normalise_paste_newlines(char* text, size_t len) {
    size_t out = 0;
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < len && text[i + 1] == '\n') ++i;
            c = '\n';
        }
        text[out++] = c;
    }
    return out;
}

namespace {

void deliver_paste(Decoder& d, size_t body, size_t consumed, Event& out) {
    std::string_view q = d.queue->pending();
    // The copy has to come before consume, as q is a view into the queue. body ends before the
    // marker, while consumed includes it.
    d.paste.assign(q.data(), body);
    d.paste.resize(normalise_paste_newlines(d.paste.data(), d.paste.size()));
    d.queue->consume(consumed);
    d.in_paste = false;
    d.paste_scan_pos = 0;
    d.paste_seen = 0;
    d.paste_seen_at = 0;
    out = Event{};
    out.kind = Event_Kind::Paste;
    out.text = d.paste;
}

} // namespace

bool _paste_body(Decoder& d, Event& out, int64_t now_ns) {
    std::string_view q = d.queue->pending();
    size_t from = static_cast<size_t>(d.paste_scan_pos);
    size_t p = from < q.size() ? q.find(paste_end, from) : std::string_view::npos;
    if (p != std::string_view::npos) {
        deliver_paste(d, p, p + paste_end.size(), out);
        return true;
    }
    if (q.size() >= d.paste_cap) {
        deliver_paste(d, q.size(), q.size(), out);
        return true;
    }
    if (d.paste_seen > 0 && now_ns - d.paste_seen_at >= paste_idle_cap_ns) {
        // Only what was queued at the last pass is the paste. If "stuck" waited and "jk" comes
        // after the cap, body is 5 and "jk" is decoded as keys.
        size_t body = d.paste_seen < q.size() ? d.paste_seen : q.size();
        deliver_paste(d, body, body, out);
        return true;
    }
    // The idle clock restarts only when the size changes, so passes without new bytes do not
    // prolong the wait.
    if (q.size() != d.paste_seen) {
        d.paste_seen = q.size();
        d.paste_seen_at = now_ns;
    }
    // A marker cut in two at the end is searched again when the rest arrives.
    size_t room = paste_end.size() - 1;
    // The marker has 6 bytes, so at most 5 of them can already be here: with 100 bytes queued, the
    // next search starts at 95.
    d.paste_scan_pos = static_cast<int64_t>(q.size() > room ? q.size() - room : 0);
    return false;
}

int64_t paste_wait_ms(const Decoder& d, int64_t now_ns) {
    if (!d.in_paste || d.paste_seen == 0) return -1;
    int64_t left = paste_idle_cap_ns - (now_ns - d.paste_seen_at);
    return left <= 0 ? 0 : (left + 999'999) / 1'000'000;
}

void decode_queue(Decoder& d, bool flush, int64_t now_ns, Event_Sink sink, void* context) {
    for (;;) {
        if (d.in_paste) {
            Event ev;
            if (!_paste_body(d, ev, now_ns)) break;
            if (!sink(context, ev)) break;
            continue;
        }
        if ((d.queue->pending().empty())) break;
        std::string_view q = d.queue->pending();
        Item it = decode_item(q);
        if (it.incomplete) {
            if (flush && q[0] == esc) {
                // Only the ESC goes; the bytes behind it are decoded as ordinary input on the next
                // turn of the loop.
                d.queue->consume(1);
                Event ev;
                ev.kind = Event_Kind::Key;
                ev.key = Key::Esc;
                if (!sink(context, ev)) break;
                continue;
            }
            break;
        }
        // Consumed before the sink runs, so an event whose sink stops the loop is not delivered
        // again.
        d.queue->consume(it.consumed);
        if (it.paste_start) {
            d.in_paste = true;
            d.paste_scan_pos = 0;
            d.paste_seen = 0;
            d.paste_seen_at = now_ns;
            continue;
        }
        if (it.event.kind != Event_Kind::None && !sink(context, it.event)) break;
    }
    if (!d.in_paste && !d.queue->pending().empty() && d.queue->pending()[0] == esc) {
        // The first time is kept over later passes; setting it anew each time would keep pushing
        // the Esc key back.
        if (*d.esc_since == 0) *d.esc_since = now_ns;
    } else {
        *d.esc_since = 0;
    }
}

} // namespace tui
