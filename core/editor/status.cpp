/*
 * Writes messages to an editor's status line and mirrors them in a global table of timed popups.
 * The setters store the text in the editor first and then push a popup lasting 3000 ms. The popup
 * functions keep the table compact, with live entries at the front, and work in wall-clock
 * nanoseconds while durations are in milliseconds.
 */
#include "core/editor/status.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace editor {

// Shared by all editors; only the first count entries are live.
Status_Popups status_popups;

namespace {

int64_t now_ns() {
    platform::clock::Wall_Time t = platform::clock::wall_now_injected();
    return t.unix_seconds * 1000000000LL + t.nanoseconds;
}

// A text ending in one braille pattern (U+2800..U+28FF) is a spinner frame; its stem is the text
// before the glyph and the blanks and tabs in front of it.
bool spinner_stem(std::string_view text, std::string_view& stem) {
    size_t n = text.size();
    if (n < 3) return false;
    auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // In UTF-8 the range runs from E2 A0 80 to E2 A3 BF, so the last three bytes are enough to
    // decide.
    if (b(n - 3) != 0xE2 || b(n - 2) < 0xA0 || b(n - 2) > 0xA3 || b(n - 1) < 0x80 ||
        b(n - 1) > 0xBF)
        return false;
    stem = text.substr(0, n - 3);
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '\t')) stem.remove_suffix(1);
    return true;
}

void fill(Status_Popup& p, std::string_view text, int64_t now, int64_t duration) {
    size_t len = std::min<size_t>(text.size(), 255); // cut by bytes, as the table stores them
    // Wipes the slot first, so no tail of a longer earlier text remains.
    std::memset(p.text, 0, sizeof p.text);
    std::memcpy(p.text, text.data(), len);
    p.len = static_cast<int64_t>(len);
    p.shown_at = now;
    p.duration = duration;
}

} // namespace

void status_popup_push(std::string_view text, int64_t duration_ms) {
    if (text.empty()) return;
    int64_t now = now_ns();
    std::string_view stem;
    bool spinning = spinner_stem(text, stem);
    Status_Popups& t = status_popups;
    for (int64_t i = 0; i < t.count; ++i) {
        Status_Popup& p = t.entries[i];
        std::string_view old(p.text, static_cast<size_t>(p.len));
        // A repeated message only restarts its timer instead of taking a second slot.
        if (old == text) {
            p.shown_at = now;
            p.duration = duration_ms;
            return;
        }
        std::string_view old_stem;
        // Two frames with the stem "Loading" count as one popup: the new glyph replaces the old in
        // the same slot, so an animation does not fill the table.
        if (spinning && spinner_stem(old, old_stem) && old_stem == stem) {
            fill(p, text, now, duration_ms);
            return;
        }
    }
    if (t.count == static_cast<int64_t>(t.entries.size())) {
        // A full table drops its first entry and shifts the rest down, which frees the last slot.
        std::move(t.entries.begin() + 1, t.entries.end(), t.entries.begin());
        t.count -= 1;
    }
    fill(t.entries[t.count], text, now, duration_ms);
    t.count += 1;
}

void status_popups_expire(int64_t now) {
    Status_Popups& t = status_popups;
    int64_t kept = 0;
    for (int64_t i = 0; i < t.count; ++i) {
        const Status_Popup& p = t.entries[i];
        // Survivors are copied forward in order; kept never passes i, so no unread entry is
        // overwritten. The end is exclusive: a 3000 ms popup is gone exactly 3000000000 ns after
        // it was shown.
        if (p.shown_at + p.duration * 1000000 > now) t.entries[kept++] = p;
    }
    t.count = kept;
}

int64_t status_popups_next_expiry() {
    // -1 means there is no popup to wait for. Otherwise, expiring at the returned time removes at
    // least that popup.
    int64_t best = -1;
    for (int64_t i = 0; i < status_popups.count; ++i) {
        const Status_Popup& p = status_popups.entries[i];
        int64_t at = p.shown_at + p.duration * 1000000;
        if (best < 0 || at < best) best = at;
    }
    return best;
}

} // namespace editor

#include "core/editor/editor.h"
#include "core/panetree/panetree.h"

namespace editor {

namespace {

// The focused float's editor when a float has the focus, else the active editor of the active
// tab's focused leaf.
Editor* focused_editor() {
    panetree::Pane_Tree* t = panetree::state;
    if (!t) return nullptr;
    // A focused_float outside the list, such as a negative one, falls through to the tabs. The
    // result can be null, which callers must check.
    if (t->focused_float >= 0 && t->focused_float < t->float_count)
        return t->floats[static_cast<size_t>(t->focused_float)].editor;
    if (t->active_tab < 0 || t->active_tab >= t->tab_count) return nullptr;
    panetree::Pane* leaf = t->tabs[static_cast<size_t>(t->active_tab)].focus;
    if (!leaf || leaf->kind != panetree::Pane_Kind::Leaf || leaf->active < 0 ||
        leaf->active >= leaf->count)
        return nullptr;
    return leaf->editors[static_cast<size_t>(leaf->active)];
}

} // namespace

void editor_set_status(Editor* e, std::string_view text) {
    if (!e) return;
    // The status keeps up to 511 bytes, while the popup gets the full text and makes its own cut
    // at 255.
    e->status.set(text, 511);
    status_popup_push(text, 3000);
}

void status_focused(std::string_view text) {
    Editor* e = focused_editor();
    // Without a focused editor the message is dropped entirely, popup included.
    if (!e) return;
    size_t n = std::min<size_t>(text.size(), 512);
    std::memcpy(e->status.bytes.data(), text.data(), n);
    e->status.len = static_cast<int64_t>(n);
    status_popup_push(text, 3000);
}

void status_focused_cstr(const char* text) {
    // Building a string_view from a null pointer is undefined, so null stops here.
    if (!text) return;
    status_focused(std::string_view(text));
}

void editor_set_chat_command(Editor* e, std::string_view text) {
    // Unlike editor_set_status, this needs a non-null editor. It replaces the command silently,
    // with no popup.
    size_t n = std::min<size_t>(text.size(), 512);
    std::memcpy(e->chat_command.bytes.data(), text.data(), n);
    e->chat_command.len = static_cast<int64_t>(n);
}

void editor_set_action_word(Editor* e, std::string_view text) {
    // The editor must not be null; the word commands check it before they get here.
    e->action_word.set(text, 255);
}

} // namespace editor
