#include "core/editor/status.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace editor {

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
    if (b(n - 3) != 0xE2 || b(n - 2) < 0xA0 || b(n - 2) > 0xA3 || b(n - 1) < 0x80 ||
        b(n - 1) > 0xBF)
        return false;
    stem = text.substr(0, n - 3);
    while (!stem.empty() && (stem.back() == ' ' || stem.back() == '\t')) stem.remove_suffix(1);
    return true;
}

void fill(Status_Popup& p, std::string_view text, int64_t now, int64_t duration) {
    size_t len = std::min<size_t>(text.size(), 255); // cut by bytes, as the table stores them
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
        if (old == text) {
            p.shown_at = now;
            p.duration = duration_ms;
            return;
        }
        std::string_view old_stem;
        if (spinning && spinner_stem(old, old_stem) && old_stem == stem) {
            fill(p, text, now, duration_ms);
            return;
        }
    }
    if (t.count == static_cast<int64_t>(t.entries.size())) {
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
        if (p.shown_at + p.duration * 1000000 > now) t.entries[kept++] = p;
    }
    t.count = kept;
}

int64_t status_popups_next_expiry() {
    int64_t best = -1;
    for (int64_t i = 0; i < status_popups.count; ++i) {
        const Status_Popup& p = status_popups.entries[i];
        int64_t at = p.shown_at + p.duration * 1000000;
        if (best < 0 || at < best) best = at;
    }
    return best;
}

} // namespace editor
