#include "core/debug/inline_values.h"

#include <algorithm>
#include <cstring>
#include <variant>

#include "core/debug/client.h"
#include "core/debug/memview.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/debug/value_view.h"
#include "core/editor/editor.h"
#include "platform/fs.h"

namespace debug {

bool inline_values_enabled = true;

namespace {

constexpr size_t value_shown_max = 48;
constexpr std::string_view ellipsis = "\xE2\x80\xA6";

bool is_ident_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_continuation(char c) {
    return (uint8_t(c) & 0xC0) == 0x80;
}

bool occurs_as_word(std::string_view line, std::string_view name) {
    for (size_t pos = line.find(name); pos != std::string_view::npos;
         pos = line.find(name, pos + 1)) {
        size_t end = pos + name.size();
        if ((pos == 0 || !is_ident_byte(line[pos - 1])) &&
            (end == line.size() || !is_ident_byte(line[end])))
            return true;
    }
    return false;
}

// Appends up to the room left; remembers that something did not fit.
struct Writer {
    std::span<char> out;
    size_t n = 0;
    bool full = false;

    void put(std::string_view s) {
        size_t k = std::min(s.size(), out.size() - n);
        std::memcpy(out.data() + n, s.data(), k);
        n += k;
        if (k < s.size()) full = true;
    }

    // A cut at the capacity must not leave the first bytes of a character behind.
    void drop_split_character() {
        if (n == 0) return;
        size_t lead = n - 1;
        while (lead > 0 && is_continuation(out[lead])) --lead;
        uint8_t b = uint8_t(out[lead]);
        size_t len = b < 0x80             ? 1
                     : (b & 0xE0) == 0xC0 ? 2
                     : (b & 0xF0) == 0xE0 ? 3
                     : (b & 0xF8) == 0xF0 ? 4
                                          : 1;
        if (lead + len > n) n = lead;
    }
};

// Leading blanks dropped, every run of blanks as one space, no trailing space, and past 48
// bytes an ellipsis at the next character start.
void put_compact_value(Writer& w, std::string_view value) {
    char buf[value_shown_max + 8];
    size_t k = 0;
    bool gap = false, more = false;
    for (char c : value) {
        if (is_blank(c)) {
            gap = k > 0;
            continue;
        }
        if (gap) {
            if (k >= value_shown_max) {
                more = true;
                break;
            }
            buf[k++] = ' ';
            gap = false;
        }
        // The cut waits for a character start; a run of stray continuation bytes does not.
        if (k >= value_shown_max && (!is_continuation(c) || k >= value_shown_max + 4)) {
            more = true;
            break;
        }
        buf[k++] = c;
    }
    w.put({buf, k});
    if (more) w.put(ellipsis);
}

} // namespace

bool inline_values_shown(const editor::Editor* e) {
    if (!inline_values_enabled || !e) return false;
    const Client* c = session;
    if (!c || c->state != State::Paused) return false;
    if (e == pane_editor || e == value_editor || e == mem_view.editor) return false;
    std::string_view reference;
    if (c->selected_frame >= 0 && c->selected_frame < int64_t(c->frames.size()))
        reference = c->frames[size_t(c->selected_frame)].file;
    if (reference.empty() && c->has_current) {
        if (const auto* paused = std::get_if<Event_Paused>(&c->current)) reference = paused->file;
    }
    return !reference.empty() && platform::fs::same_file(editor::editor_identity(e), reference);
}

std::string_view inline_values_for_line(std::string_view line, std::span<char> out) {
    const Row_List& rows = locals();
    if (out.empty() || line.empty() || rows.empty()) return {};
    Writer w{out};
    for (size_t i = 0; i < rows.size() && !w.full; ++i) {
        const Var_Row& r = rows[i];
        std::string_view name = r.name;
        if (r.depth != 0 || name.empty() || !is_ident_start(name.front())) continue;
        // Few locals occur in any one line: look for the name first, for an earlier twin after.
        if (!occurs_as_word(line, name)) continue;
        bool seen = std::any_of(rows.begin(), rows.begin() + std::ptrdiff_t(i),
                                [&](const Var_Row& o) { return o.depth == 0 && o.name == name; });
        if (seen) continue;
        if (w.n > 0) w.put(", ");
        w.put(name);
        w.put(" = ");
        put_compact_value(w, r.value);
    }
    if (w.full) w.drop_split_character();
    return {out.data(), w.n};
}

} // namespace debug
