/*
 * Turns hover, completion and signature-help replies into rows of the popup float, or into ghost
 * text for an inline completion. Completion and signature replies must carry the request id kept
 * in the server's entry and find the asking editor still focused; hover goes to whichever editor
 * has focus. A completion must also find the cursor in the word it was asked for, which is checked
 * against the anchor stored on the editor. Accepted replies become a list of items that one shared
 * helper opens at the cursor.
 */
#include "core/lsp/floats.h"

#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/editor/ghost.h"
#include "core/editor/motions.h"
#include "core/editor/status.h"
#include "core/float/float.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"

namespace lsp {

namespace {

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

// Byte offset in the rope, since the cursor's column counts bytes. Callers check has_cursor first,
// as the rope and cursor are dereferenced here.
int64_t cursor_offset(const editor::Editor* e) {
    return buffer::rope_line_start(e->rope, e->cursor->line) + e->cursor->col;
}

bool has_cursor(const editor::Editor* e) {
    return e && e->rope && e->cursor;
}

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// ASCII letters without regard to case, every other byte exactly.
bool starts_with_folded(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (fold(text[i]) != fold(prefix[i])) return false;
    return true;
}

void no_suggestions() {
    editor::status_focused("completion: no suggestions");
}

// The popup sits at the cursor's cell, while anchor_offset may lie earlier: completion passes the
// start of the word.
bool open_at_cursor(float_::Kind kind, editor::Editor* e, int64_t anchor_offset,
                    const std::vector<float_::Item>& items, int32_t rows,
                    float_::FilterKind filter) {
    return float_::open(kind, e, int32_t(e->cursor->line), int32_t(e->cursor->col), anchor_offset,
                        items, rows, 0, float_::Anchor::CursorCell, filter);
}

float_::Item labelled(std::string_view label) {
    float_::Item it;
    it.label.assign(label);
    return it;
}

// Takes the first candidate in the server's order that is longer than the typed prefix and starts
// with it, ignoring ASCII case. With "Foo" typed, "Foo" is passed over because nothing would
// remain, and "foobar" gives "bar".
void show_inline(editor::Editor* e, const Event_Completion& ev, int64_t start, int64_t cursor) {
    std::pmr::string prefix = buffer::rope_substring(e->rope, start, cursor - start, pool());
    for (const Completion_Item& item : ev.items) {
        std::string_view candidate = item.insert_text.empty() ? item.label : item.insert_text;
        if (candidate.size() > prefix.size() && starts_with_folded(candidate, prefix)) {
            editor::editor_set_ghost(e, candidate.substr(prefix.size()), editor::Ghost_Lsp);
            return;
        }
    }
    // Replaces a suggestion left from an earlier reply, which would otherwise stay on screen.
    editor::editor_set_ghost(e, "", editor::Ghost_Lsp);
    no_suggestions();
}

} // namespace

void open_hover(const Event_Hover& ev) {
    editor::Editor* e = panetree::focused_editor();
    if (!has_cursor(e)) return;
    if (ev.text.empty()) {
        editor::status_focused("hover: no info");
        return;
    }
    std::vector<float_::Item> items;
    std::string_view rest = ev.text;
    for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1))
        items.push_back(labelled(rest.substr(0, nl)));
    // The piece after the last newline is a row too, even when empty: "a\nb\n" gives "a", "b" and
    // "".
    items.push_back(labelled(rest));
    open_at_cursor(float_::Kind::Hover, e, cursor_offset(e), items, 20,
                   float_::FilterKind::Substring);
}

std::string _completion_label_with_kind(const Completion_Item& item) {
    // The glyph table starts at kind 2, so kind 7 reads index 5, 'C'. The bounds check turns kinds
    // 0, 1 and 26 into a blank.
    char glyph = item.kind >= 2 && item.kind < 2 + int32_t(Completion_Glyphs.size())
                     ? Completion_Glyphs[size_t(item.kind - 2)]
                     : ' ';
    std::string out(1, glyph);
    out += ' ';
    out += item.label;
    return out;
}

void open_completion_from_event(Client*, Server_Entry& entry, const Event_Completion& ev) {
    // Zero is refused first so that it cannot match an entry whose id is 0. A reply to an older
    // request leaves here with the anchor untouched, as the newer request still needs it.
    if (ev.request_id == 0 || ev.request_id != entry.completion_id) return;
    editor::Editor* e = panetree::focused_editor();
    if (!e || e != entry.completion_editor) {
        entry.completion_editor = nullptr;
        return;
    }
    if (!has_cursor(e)) return;
    int64_t cursor = cursor_offset(e);
    editor::Word_Start word = editor::completion_word_start(e);
    int64_t anchor = e->completion_anchor;
    bool inline_form = e->completion_inline;
    // Cleared before the checks below, so a reply that ends in "no suggestions" uses up the anchor
    // as well.
    e->completion_anchor = -1;
    e->completion_inline = false;
    // Typing more of the same word keeps its start and passes. In "x = pri foo", asked at offset 4
    // but with the cursor now after "foo", the start is 8 and the reply is dropped.
    if (!word.ok || word.start != anchor) {
        no_suggestions();
        return;
    }
    if (inline_form) {
        show_inline(e, ev, word.start, cursor);
        return;
    }
    std::vector<float_::Item> items;
    items.reserve(ev.items.size());
    for (const Completion_Item& c : ev.items) {
        float_::Item it;
        it.label.assign(_completion_label_with_kind(c));
        it.detail.assign(c.detail);
        it.documentation.assign(c.documentation);
        // Falls back to the bare label, not the row label, which begins with a glyph and a blank.
        it.payload.assign(c.insert_text.empty() ? c.label : c.insert_text);
        it.match_text.assign(c.filter_text);
        it.sort_text.assign(c.sort_text);
        it.preselect = c.preselect;
        it.deprecated = c.deprecated;
        it.kind = uint8_t(c.kind);
        items.push_back(std::move(it));
    }
    if (items.empty()) items.push_back(labelled("(no completions)"));
    bool opened = open_at_cursor(float_::Kind::Autocomplete, e, word.start, items, 10,
                                 float_::FilterKind::Fuzzy);
    // Narrows the list to what is typed by now: word start 4 and cursor 7 in "x = pri" filter by
    // "pri", cut at the filter's capacity. It runs only after a successful open, because the
    // filter belongs to the open float.
    if (opened && cursor > word.start) {
        int64_t n = std::min<int64_t>(cursor - word.start, float_::filter_capacity);
        float_::set_filter(buffer::rope_substring(e->rope, word.start, n, pool()));
    }
}

void open_signature_help_from_event(Server_Entry& entry, const Event_Signature_Help& ev) {
    if (ev.request_id == 0 || ev.request_id != entry.signature_id) return;
    editor::Editor* e = panetree::focused_editor();
    if (!e || e != entry.signature_editor) {
        entry.signature_editor = nullptr;
        return;
    }
    bool any_parameter = false;
    for (const Signature& s : ev.signatures) any_parameter |= !s.parameter_labels.empty();
    if (!any_parameter) {
        // The kind is checked so that a reply without parameters cannot close a completion list or
        // hover.
        if (float_::state.open && float_::state.kind == float_::Kind::SignatureHelp)
            float_::close();
        return;
    }
    if (!has_cursor(e)) return;
    std::vector<float_::Item> items;
    for (size_t i = 0; i < ev.signatures.size(); i++) {
        const Signature& s = ev.signatures[i];
        float_::Item it = labelled(s.label);
        // An index outside the labels, such as 5 with two parameters, leaves the detail empty but
        // keeps the row. The sign is tested before the cast, which would turn a negative into a
        // huge index.
        if (s.active_parameter >= 0 && size_t(s.active_parameter) < s.parameter_labels.size())
            it.detail.assign(s.parameter_labels[size_t(s.active_parameter)]);
        it.preselect = int64_t(i) == ev.active_signature;
        items.push_back(std::move(it));
    }
    open_at_cursor(float_::Kind::SignatureHelp, e, cursor_offset(e), items, 8,
                   float_::FilterKind::Substring);
}

} // namespace lsp
