/*
 * Colours a line of Markdown and two line formats built around it. Markdown::run sends a line
 * inside a code fence to fenced, finishes emphasis left open before, or lets block classify the
 * line; list items and plain text go on to inline_scan. lex_chat tries its fixed line types before
 * lex_markdown, and lex_results works without state. In the state, bit 0 is bold, bit 1 italic,
 * bit 2 an open fence, bit 3 a tilde fence, and the top four bits the fence language.
 */
#include <array>

#include "core/syntax/markup.h"
#include "core/syntax/markup_internal.h"

// Markdown, the chat transcript (Markdown with line types of its own) and the results panes.
namespace syntax {
namespace {

using namespace markup;

class Markdown {
  public:
    Markdown(std::span<Span> spans, int32_t* counter, std::string_view line)
        : out_{spans, counter}, line_(line), s_(reinterpret_cast<const uint8_t*>(line.data())),
          n_(content_length(line)) {}

    // The fence is tested before the empty line: inside a fence an empty line must keep the state,
    // while elsewhere it ends open emphasis by returning 0. That second test also makes s_[0]
    // valid for starts_block and block.
    uint8_t run(uint8_t state) {
        if (state & 4) return fenced(state);
        if (n_ == 0) return 0;
        int32_t pos = 0;
        if ((state & 3) && !starts_block()) {
            bold_ = state & 1;
            italic_ = (state & 2) && !bold_;
            // With both bits set only the bold closer is searched. State 3 and the line "a** b"
            // give a span from 0 to 3 and exit state 2, so the italic goes on.
            bool carried_italic = bold_ && (state & 2);
            if (bold_) {
                int32_t p = find2(0, '*', '*');
                pos = p < 0 ? n_ : p + 2;
                bold_ = p < 0;
            } else {
                int32_t p = find1(0, '*');
                pos = p < 0 ? n_ : p + 1;
                italic_ = p < 0;
            }
            out_.add(0, pos, Span_Kind::Type);
            italic_ = italic_ || carried_italic;
            inline_scan(pos);
            return exit_state();
        }
        return block();
    }

  private:
    Out out_;
    std::string_view line_;
    const uint8_t* s_;
    int32_t n_;
    bool bold_ = false;
    bool italic_ = false;
    int32_t next_close_bracket_ = -2; // -2: not searched yet

    uint8_t at(int32_t i) const { return i >= 0 && i < n_ ? s_[i] : 0; }
    uint8_t exit_state() const { return uint8_t((bold_ ? 1 : 0) | (italic_ ? 2 : 0)); }

    int32_t find1(int32_t from, uint8_t a) const {
        for (int32_t p = from; p < n_; p++)
            if (s_[p] == a) return p;
        return -1;
    }
    int32_t find2(int32_t from, uint8_t a, uint8_t b) const {
        for (int32_t p = from; p + 1 < n_; p++)
            if (s_[p] == a && s_[p + 1] == b) return p;
        return -1;
    }

    // The whole content is `c` and spaces, with at least 3 of `c`.
    bool rule_line(uint8_t c) const {
        int32_t count = 0;
        for (int32_t p = 0; p < n_; p++) {
            if (s_[p] == c)
                count++;
            else if (s_[p] != ' ')
                return false;
        }
        return count >= 3;
    }
    // Checks the characters and not the layout: "| --- | :-: |" passes, and so does a row of empty
    // cells.
    bool table_separator() const {
        for (int32_t p = 0; p < n_; p++) {
            uint8_t c = s_[p];
            if (c != '|' && c != ' ' && c != '-' && c != ':') return false;
        }
        return true;
    }
    // Position after "digits. " at `p`, or -1.
    int32_t ordered_marker_end(int32_t p) const {
        int32_t q = p;
        while (q < n_ && is_digit(s_[q])) q++;
        // at gives 0 past the end, so "12." without a space is refused, while "12. x" gives 4.
        if (q == p || at(q) != '.' || at(q + 1) != ' ') return -1;
        return q + 2;
    }

    // Tells whether the line cuts off emphasis left open by the line before. Apart from the fence
    // test it wants the marker at column 0, so an indented list item continues the emphasis
    // although block would accept it as an item.
    bool starts_block() const {
        uint8_t c = s_[0];
        if (c == '#' || c == '>') return true;
        if (md_fence_open(line_, n_).is_fence) return true;
        if ((c == '*' || c == '-' || c == '=') && rule_line(c)) return true;
        if (c == '|' && table_separator()) return true;
        if ((c == '*' || c == '+' || c == '-') && at(1) == ' ') return true;
        return ordered_marker_end(0) >= 0;
    }

    uint8_t fenced(uint8_t state) {
        const uint8_t fence = (state & 8) ? '~' : '`';
        // The code has four bits of the state, so the values of Fence_Lang must lie between 0 and
        // 15.
        const auto code = Fence_Lang(state >> 4);
        int32_t p = 0;
        while (p < n_ && is_blank(s_[p])) p++;
        int32_t run = 0;
        while (p < n_ && s_[p] == fence) p++, run++;
        // A closer is a run of the opening character with nothing but blanks around it. It needs 3
        // of them, or 4 after a longer opening, whose exact length the state does not keep.
        if (run >= (code == Fence_Lang::Long_Fence ? 4 : 3)) {
            while (p < n_ && is_blank(s_[p])) p++;
            if (p == n_) {
                out_.add(0, n_, Span_Kind::String);
                return 0;
            }
        }
        if (n_ == 0) return state;
        const Lang lang = lang_for_fence_code(code);
        if (lang == Lang::None) {
            out_.add(0, n_, Span_Kind::String);
            return state;
        }
        std::string_view content = line_.substr(0, size_t(n_));
        // Bits 0 and 1 belong to the embedded lexer here; block leaves them 0 when the fence
        // opens. The lexer gets the line from offset 0, so its spans need no shift. The YAML lexer
        // takes no state, and the bits stay as they were.
        uint8_t inner = state & 3;
        if (lang == Lang::Css)
            lex_css(out_.spans, out_.counter, content, &inner);
        else if (lang == Lang::Yaml)
            lex_yaml(out_.spans, out_.counter, content);
        else
            lex_c_family(out_.spans, out_.counter, content, lang, &inner);
        return uint8_t((state & 0xFC) | (inner & 3));
    }

    uint8_t block() {
        int32_t hashes = 0;
        while (hashes < n_ && s_[hashes] == '#') hashes++;
        // Seven hashes, or a word glued to the hash as in "#tag", make no heading and fall through
        // to the tests below.
        if (hashes >= 1 && hashes <= 6 && (hashes == n_ || is_blank(s_[hashes]))) {
            out_.add(0, n_, Span_Kind::Keyword);
            return 0;
        }
        if (s_[0] == '>') {
            out_.add(0, n_, Span_Kind::Comment);
            return 0;
        }
        Fence_Open fence = md_fence_open(line_, n_);
        if (fence.is_fence) {
            out_.add(0, n_, Span_Kind::String);
            // A longer fence stores Long_Fence in place of its language, because both share the
            // same four bits. A tilde fence starts with 4 | 8 = 12, with the code added above.
            Fence_Lang code = fence.run_length > 3 ? Fence_Lang::Long_Fence
                                                   : fence_lang_code(line_, fence.index, n_);
            return uint8_t(4 | (fence.tilde ? 8 : 0) | (uint8_t(code) << 4));
        }
        // Must come before the list test, since "- - -" would also pass for a list item.
        if ((s_[0] == '-' || s_[0] == '=') && rule_line(s_[0])) {
            out_.add(0, n_, Span_Kind::Operator);
            return 0;
        }
        if (s_[0] == '|' && table_separator()) {
            out_.add(0, n_, Span_Kind::Punct);
            return 0;
        }
        int32_t p = 0;
        while (p < n_ && is_blank(s_[p])) p++;
        uint8_t c = at(p);
        // The span covers the marker and the one space behind it. inline_scan starts after it, so
        // a star used as a marker is not taken for emphasis.
        if ((c == '*' || c == '+' || c == '-') && at(p + 1) == ' ') {
            out_.add(p, p + 2, Span_Kind::Operator);
            p += 2;
        } else if (int32_t end = ordered_marker_end(p); end >= 0) {
            out_.add(p, end, Span_Kind::Operator);
            p = end;
        }
        inline_scan(p);
        return exit_state();
    }

    // A star before a blank or at the end of the line, as in "2 * 3", opens nothing. Before
    // punctuation it must stand at the start of the line or after a blank or other punctuation:
    // "a*(b)" opens nothing, "a *(b)*" does.
    bool delimiter_opens(int32_t i, int32_t len) const {
        if (i + len >= n_) return false;
        uint8_t after = s_[i + len];
        if (is_blank(after) || after == 0) return false;
        if (is_punctuation(after)) {
            uint8_t before = at(i - 1);
            return i == 0 || is_blank(before) || is_punctuation(before);
        }
        return true;
    }
    // A closing delimiter of `len` bytes at p for emphasised text that starts at `text`.
    bool delimiter_closes(int32_t p, int32_t len, int32_t text) const {
        // Refuses emphasis without any text.
        if (p <= text) return false;
        uint8_t before = s_[p - 1];
        if (is_blank(before)) return false;
        if (is_punctuation(before)) {
            uint8_t after = at(p + len);
            return p + len >= n_ || is_blank(after) || is_punctuation(after);
        }
        return true;
    }
    // End just after the closer, or -1.
    int32_t emphasis_end(int32_t text, int32_t len) const {
        for (int32_t p = text; p < n_;) {
            if (s_[p] != '*') {
                p++;
                continue;
            }
            bool pair = at(p + 1) == '*';
            if (len == 2) {
                if (pair && delimiter_closes(p, 2, text)) return p + 2;
                // Moves on by one byte, so the second star of a refused pair can still begin the
                // next pair.
                p++;
            } else {
                if (pair) {
                    // Pairs are skipped whole when a single star is wanted. In "*a **b** c*" both
                    // inner pairs are passed over and the result is 11, the end of the line.
                    p += 2;
                    continue;
                }
                if (delimiter_closes(p, 1, text)) return p + 1;
                p++;
            }
        }
        return -1;
    }

    // Keeps the last bracket found, so that a line with many opening brackets is not searched anew
    // from each. This relies on inline_scan moving forward only: -1 then stays final, and the
    // starting value -2 is below any i and forces the first search.
    int32_t close_bracket_after(int32_t i) {
        if (next_close_bracket_ == -1) return -1;
        if (next_close_bracket_ <= i) next_close_bracket_ = find1(i + 1, ']');
        return next_close_bracket_;
    }

    int32_t backtick_run_end(int32_t p) const {
        while (p < n_ && s_[p] == '`') p++;
        return p;
    }

    void inline_scan(int32_t i) {
        while (i < n_) {
            uint8_t c = s_[i];
            if (c == '*') {
                int32_t len = at(i + 1) == '*' ? 2 : 1;
                // Skips one star only, so the second of a refused pair is tested by itself.
                if (!delimiter_opens(i, len)) {
                    i++;
                    continue;
                }
                int32_t end = emphasis_end(i + len, len);
                if (end < 0) {
                    // There is no closer on this line, so the rest is coloured and the flag makes
                    // exit_state carry the emphasis to the next line.
                    out_.add(i, n_, Span_Kind::Type);
                    (len == 2 ? bold_ : italic_) = true;
                    return;
                }
                out_.add(i, end, Span_Kind::Type);
                i = end;
            } else if (c == '[') {
                int32_t close = close_bracket_after(i);
                // "[a](b)" becomes one span from 0 to 6. Without the closing parenthesis the span
                // runs to the end of the line, but nothing is carried over.
                if (close >= 0 && at(close + 1) == '(') {
                    int32_t paren = find1(close + 2, ')');
                    int32_t end = paren < 0 ? n_ : paren + 1;
                    out_.add(i, end, Span_Kind::Function);
                    i = end;
                } else {
                    i++;
                }
            } else if (c == '`') {
                int32_t run_end = backtick_run_end(i);
                // No closer can follow a run that reaches the end of the line.
                if (run_end >= n_) return;
                int32_t len = run_end - i;
                int32_t close_end = -1;
                for (int32_t p = run_end; p < n_;) {
                    if (s_[p] != '`') {
                        p++;
                        continue;
                    }
                    int32_t e = backtick_run_end(p);
                    // Only a run of the same length closes the code. After an opening run of two,
                    // a single backtick is part of the text. If no run matches, the opening run is
                    // stepped over as plain text.
                    if (e - p == len) {
                        close_end = e;
                        break;
                    }
                    p = e;
                }
                if (close_end < 0) {
                    i = run_end;
                } else {
                    out_.add(i, close_end, Span_Kind::String);
                    i = close_end;
                }
            } else if (c == '|') {
                out_.add(i, i + 1, Span_Kind::Punct);
                i++;
            } else {
                i++;
            }
        }
    }
};

bool starts_with(std::string_view s, std::string_view prefix) {
    // substr stops at the end of s, so a line shorter than the prefix compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

struct Chat_Line {
    std::string_view text;
    bool exact;
    Span_Kind kind;
};

// No text here is the beginning of another, so the order of the rows does not matter. Spaces
// count: the one after "[mode" keeps it apart from "[model".
constexpr std::array<Chat_Line, 14> chat_lines = {{
    {"### User", true, Span_Kind::Keyword},
    {"### Assistant", true, Span_Kind::Function},
    {"[tool: ", false, Span_Kind::Macro},
    {"[model ", false, Span_Kind::Macro},
    {"[mode ", false, Span_Kind::Macro},
    {"[effort ", false, Span_Kind::Macro},
    {"[switching to ", false, Span_Kind::Macro},
    {"[?] ", false, Span_Kind::Number},
    {"    :allow", false, Span_Kind::Number},
    {"    :answer", false, Span_Kind::Number},
    {"[error]", false, Span_Kind::Operator},
    {"[cancelled]", false, Span_Kind::Operator},
    {"[no response", false, Span_Kind::Operator},
    {"[agent exited", false, Span_Kind::Operator},
}};

constexpr std::array<std::string_view, 5> results_headers = {
    "Search: \"", "Grep: \"", "Marks  (", "Breakpoints  (", "Diagnostics  (",
};

} // namespace

void lex_markdown(std::span<Span> spans, int32_t* counter, std::string_view line, uint8_t* state) {
    Markdown md(spans, counter, line);
    *state = md.run(*state);
}

namespace markup {

void lex_chat(std::span<Span> spans, int32_t* counter, std::string_view line, uint8_t* state) {
    // These line types are not looked for inside a fence, so "### User" in a code block stays
    // code.
    if (!(*state & 4)) {
        std::string_view content = line.substr(0, size_t(content_length(line)));
        for (const Chat_Line& row : chat_lines) {
            if (row.exact ? content == row.text : starts_with(content, row.text)) {
                // A match also resets the state, which ends emphasis left open by earlier lines.
                Out{spans, counter}.add(0, int32_t(content.size()), row.kind);
                *state = 0;
                return;
            }
        }
    }
    lex_markdown(spans, counter, line, state);
}

void lex_results(std::span<Span> spans, int32_t* counter, std::string_view line) {
    Out out{spans, counter};
    const auto n = int32_t(std::min<size_t>(line.size(), INT32_MAX));
    for (std::string_view h : results_headers) {
        if (starts_with(line, h)) return out.add(0, n, Span_Kind::Keyword);
    }
    if (starts_with(line, "\xE2\x94\x80")) return out.add(0, n, Span_Kind::Comment);
    // "src/a.cpp:12:text" has its colons at 9 and 12, so 0 to 13 becomes Comment and the rest
    // Text. A line that does not fit this form gets no span.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    size_t p = colon + 1;
    while (p < line.size() && is_digit(uint8_t(line[p]))) p++;
    if (p >= line.size() || line[p] != ':') return;
    out.add(0, int32_t(p + 1), Span_Kind::Comment);
    out.add(int32_t(p + 1), n, Span_Kind::Text);
}

} // namespace markup
} // namespace syntax
