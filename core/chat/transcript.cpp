// Where streamed reply text goes in a chat transcript, and how it is written there.
#include "core/buffer/fold.h"
#include "core/buffer/rope.h"
#include "core/chat/json_text.h"
#include "core/chat/session.h"
#include "core/editor/editor.h"
#include "core/editor/process_settings.h"
#include "core/editor/stream_append.h"

namespace chat {

namespace {

// Both headings bring their own blank lines, so they can follow text that does not end in a
// newline.
constexpr std::string_view assistant_heading = "\n\n### Assistant\n\n";
constexpr std::string_view user_heading = "\n\n### User\n\n";

bool is_trim_byte(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim_heading(std::string_view t) {
    while (!t.empty() && is_trim_byte(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_trim_byte(t.back())) t.remove_suffix(1);
    return t;
}

} // namespace

// Searches upwards from the last line and returns the line of the nearest user heading, or -1.
// With stop_at_assistant, an assistant heading met first also gives -1, meaning that no user turn
// follows the last reply.
int64_t _last_heading_line(editor::Editor* e, bool stop_at_assistant) {
    if (!e || !e->rope) return -1;
    const buffer::Rope_Node* r = e->rope;
    for (int64_t line = buffer::rope_newlines(r); line >= 0; --line) {
        auto [start, end] = buffer::rope_line_range(r, line);
        int64_t n = end - start;
        // "### User" is 8 bytes, so shorter lines cannot match. The upper limit leaves some room
        // for blanks around a heading and spares copying long lines out of the rope.
        if (n < 8 || n > 24) continue;
        std::pmr::string raw = buffer::rope_substring(r, start, n, std::pmr::new_delete_resource());
        std::string_view text = trim_heading(raw);
        if (text == "### Assistant") {
            if (stop_at_assistant) return -1;
        } else if (text == "### User") {
            return line;
        }
    }
    return -1;
}

// Finds where reply text belongs: before the blank line above the trailing user heading, or at the
// end of the text, with found false, when there is no such heading.
Anchor _reply_anchor(const Session& s) {
    editor::Editor* e = s.editor;
    if (!e || !e->rope) return {};
    int64_t h = _last_heading_line(e, true);
    if (h < 0) return {false, buffer::rope_len(e->rope)};
    int64_t a = buffer::rope_line_start(e->rope, h);
    // In "x\n\n### User" the heading starts at byte 3 and bytes 1 and 2 are newlines, so the
    // anchor is 1. Both newlines then stay between the reply and the heading.
    if (a > 1 && buffer::rope_byte_at(e->rope, a - 2) == 0x100 + '\n' &&
        buffer::rope_byte_at(e->rope, a - 1) == 0x100 + '\n')
        return {true, a - 2};
    return {true, a <= 1 ? 0 : a - 1};
}

Anchor_Pos _anchor_line_col(const Session& s) {
    if (!s.editor || !s.editor->rope) return {};
    Anchor a = _reply_anchor(s);
    buffer::Line_Col lc = buffer::line_col_of_offset(s.editor->rope, a.offset);
    return {lc.col, lc.line};
}

void _reply_append(Session& s, std::string_view text) {
    editor::Editor* e = s.editor;
    if (!e || text.empty()) return;
    // The anchor is worked out anew for each piece, because the previous insertion moved the
    // heading down. Successive pieces therefore land in order.
    Anchor a = _reply_anchor(s);
    if (!a.found || !e->rope || a.offset >= buffer::rope_len(e->rope))
        editor::editor_append_tail(e, text, false, editor::chat_autoscroll);
    else
        editor::editor_insert_streamed(e, a.offset, text, editor::chat_autoscroll);
}

void _text_append(Session& s, std::string_view text) {
    if (!s.editor || text.empty()) return;
    if (s.assistant_heading_pending) {
        // Cleared before writing, so one heading is written however many pieces the reply has.
        s.assistant_heading_pending = false;
        _reply_append(s, assistant_heading);
    }
    _reply_append(s, text);
}

void _think_close(Session& s, bool blank_line) {
    if (!s.thinking_open) return;
    s.thinking_open = false;
    // Without a written header there are no thinking lines to fold.
    if (!s.thinking_header_written || !s.editor) return;
    s.thinking_header_written = false;
    if (blank_line) _text_append(s, "\n\n");
    int64_t end = _anchor_line_col(s).line - (blank_line ? 2 : 0);
    // A block of a single line is not folded.
    if (s.thinking_start_line < end && config_value("chat_thinking") != "open")
        buffer::folds_close(&s.editor->folds, s.thinking_start_line, end,
                            buffer::Fold_Kind::Manual);
}

std::string _last_user_msg(editor::Editor* e) {
    int64_t h = _last_heading_line(e, false);
    // This also covers a null editor or rope, for which the search returns -1, so the rope can be
    // used below.
    if (h < 0) return {};
    std::string out;
    bool taking = false;
    int64_t last = buffer::rope_newlines(e->rope);
    for (int64_t line = h + 1; line <= last; ++line) {
        std::pmr::string text =
            buffer::rope_get_line(e->rope, line, std::pmr::new_delete_resource());
        // Blank lines are skipped until the first line with text. Later ones are kept, as they
        // separate paragraphs of the message.
        if (!taking && _trim_space(text).empty()) continue;
        if (taking) out += '\n';
        taking = true;
        out += text;
    }
    return std::string(_trim_space(out));
}

void _ensure_user_turn(Session& s, bool jump) {
    // A found anchor means that a user turn is already last, so repeated calls do not stack up
    // headings.
    if (!s.editor || _reply_anchor(s).found) return;
    editor::editor_append_tail(s.editor, user_heading, jump, editor::chat_autoscroll);
}

} // namespace chat
