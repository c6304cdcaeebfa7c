/*
 * Splits a line of HTML into stretches of markup and of script or style body, and colours them in
 * turn. Html::run first finishes a comment or tag left open by the line before. Then it
 * alternates: a body goes to lex_c_family or lex_css, and markup_text takes over at the closing
 * tag until another body begins or the line ends. Both run and markup_text leave attributes to
 * lex_html_tag. One state byte links the lines, so they must be lexed in order, each starting from
 * the exit state of the one before.
 */
#include "core/syntax/markup.h"
#include "core/syntax/markup_internal.h"

// HTML tags, comments and character references, with JavaScript and CSS inside script and style
// elements.
namespace syntax {
namespace {

using namespace markup;

// The element is kept in bits 2 and 3 of the state, so its values must stay below 4; run reads 3
// as none.
constexpr uint8_t element_none = 0;
constexpr uint8_t element_script = 1;
constexpr uint8_t element_style = 2;
// Set when the line ended inside a tag. An unfinished style tag gives 16 | (2 << 2) = 24.
constexpr uint8_t in_tag_bit = 16;

bool tag_name_byte(uint8_t c) {
    return is_word_byte(c) || c == '-';
}
bool attribute_byte(uint8_t c) {
    return is_word_byte(c) || c == ':' || c == '-';
}
// Inside this namespace it hides the function of the same name from markup, because names brought
// in by the using-directive are found only after the ones declared here.
uint8_t ascii_lower(uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? uint8_t(c - 'A' + 'a') : c;
}
bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (ascii_lower(uint8_t(a[i])) != ascii_lower(uint8_t(b[i]))) return false;
    return true;
}

class Html {
  public:
    Html(std::span<Span> spans, int32_t* counter, std::string_view line)
        : out_{spans, counter}, line_(line.substr(0, size_t(content_length(line)))),
          s_(reinterpret_cast<const uint8_t*>(line.data())), n_(int32_t(line_.size())) {}

    // Bits 0 and 1 hold the embedded lexer's state while a script or style body is open; with no
    // element and no open tag, bit 0 means an open comment. A script body whose lexer ends in
    // state 1 therefore returns 1 | (1 << 2) = 5.
    uint8_t run(uint8_t state) {
        uint8_t element = (state >> 2) & 3;
        if (element == 3) element = element_none;
        bool in_tag = state & in_tag_bit;
        uint8_t embedded = state & 3;
        int32_t pos = 0;
        if (!in_tag && element == element_none && (state & 1)) {
            int32_t end = find(0, "-->");
            if (end < 0) {
                out_.add(0, n_, Span_Kind::Comment);
                return 1;
            }
            out_.add(0, end + 3, Span_Kind::Comment);
            pos = end + 3;
        }
        if (in_tag) {
            Html_Tag_End tag = lex_html_tag(out_.spans, out_.counter, line_, pos);
            // The element travels with the open tag, so its body can begin on whichever line the
            // tag ends.
            if (!tag.ended) return uint8_t(in_tag_bit | (element << 2));
            if (tag.self_closing) element = element_none;
            embedded = 0;
            pos = tag.position;
        }
        for (;;) {
            if (element != element_none) {
                // The closer is searched in the raw bytes before the body is lexed, so it ends the
                // body even inside a JavaScript string.
                int32_t close = element_close(pos, element);
                int32_t end = close < 0 ? n_ : close;
                // The embedded lexer sees only the body and counts from its start. After a script
                // tag of 8 bytes, its span 0 to 3 has to become 8 to 11. Noting the count first
                // keeps the spans already written from being moved too.
                int32_t first = *out_.counter;
                std::string_view body = line_.substr(size_t(pos), size_t(end - pos));
                // An empty stretch leaves the embedded state as an empty line would.
                if (body.empty()) {
                } else if (element == element_script) {
                    lex_c_family(out_.spans, out_.counter, body, Lang::Js, &embedded);
                } else {
                    lex_css(out_.spans, out_.counter, body, &embedded);
                }
                out_.shift_since(first, pos);
                if (close < 0) return uint8_t((embedded & 3) | (element << 2));
                // pos now stands on the closing tag, which markup_text colours. The embedded state
                // ends with the body.
                element = element_none;
                embedded = 0;
                pos = close;
            }
            Step step = markup_text(pos);
            if (step.state_done) return step.state;
            element = step.element;
            embedded = 0;
            pos = step.position;
        }
    }

  private:
    Out out_;
    std::string_view line_;
    const uint8_t* s_;
    int32_t n_;

    struct Step {
        bool state_done = false; // the line ended; `state` is the exit state
        uint8_t state = 0;
        uint8_t element = element_none; // else an element's body starts at `position`
        int32_t position = 0;
    };

    uint8_t at(int32_t i) const { return i >= 0 && i < n_ ? s_[i] : 0; }

    int32_t find(int32_t from, std::string_view what) const {
        size_t p = line_.find(what, size_t(from));
        return p == std::string_view::npos ? -1 : int32_t(p);
    }

    // Compares without regard to case and stops at the name, so blanks may follow it. Returns the
    // position of the opening angle bracket, or -1.
    int32_t element_close(int32_t from, uint8_t element) const {
        std::string_view closer = element == element_script ? "</script" : "</style";
        for (int32_t p = from; p < n_; p++) {
            if (s_[p] != '<') continue;
            if (size_t(n_ - p) >= closer.size() &&
                equal_nocase(line_.substr(size_t(p), closer.size()), closer))
                return p;
        }
        return -1;
    }

    int32_t name_end(int32_t p) const {
        while (p < n_ && tag_name_byte(s_[p])) p++;
        return p;
    }

    // Plain text and tags from `i` until the line ends or an element's body begins.
    Step markup_text(int32_t i) {
        while (i < n_) {
            uint8_t c = s_[i];
            uint8_t c1 = at(i + 1);
            if (c == '&') {
                int32_t p = i + 1;
                if (at(p) == '#') p++;
                // A reference needs 1 to 10 word bytes and a semicolon, so &amp; and &#x27; match.
                // Otherwise the ampersand is plain text, and the limit keeps a long word from
                // being read to its end.
                int32_t q = p;
                while (q < n_ && q - p < 11 && is_word_byte(s_[q])) q++;
                if (q > p && q - p <= 10 && at(q) == ';') {
                    out_.add(i, q + 1, Span_Kind::Number);
                    i = q + 1;
                } else {
                    i++;
                }
            } else if (c != '<') {
                i++;
            } else if (c1 == '!' && at(i + 2) == '-' && at(i + 3) == '-') {
                int32_t end = find(i + 4, "-->");
                if (end < 0) {
                    out_.add(i, n_, Span_Kind::Comment);
                    // State 1 has neither element bits nor the tag bit, which is how run knows an
                    // open comment.
                    return {true, 1};
                }
                out_.add(i, end + 3, Span_Kind::Comment);
                i = end + 3;
            } else if (i + 1 >= n_) {
                out_.add(i, i + 1, Span_Kind::Punct);
                i++;
            } else if (c1 == '/') {
                out_.add(i, i + 2, Span_Kind::Punct);
                // Attributes are not read in a closing tag: if something other than the closing
                // bracket follows the name, it is scanned as text. An empty name writes no span.
                int32_t end = name_end(i + 2);
                out_.add(i + 2, end, Span_Kind::Keyword);
                int32_t p = end;
                while (p < n_ && is_blank(s_[p])) p++;
                if (at(p) == '>') {
                    out_.add(p, p + 1, Span_Kind::Punct);
                    p++;
                }
                i = p;
            } else if (c1 == '!') {
                int32_t end = i + 2;
                while (end < n_ && is_word_byte(s_[end])) end++;
                out_.add(i, end, Span_Kind::Macro);
                Html_Tag_End tag = lex_html_tag(out_.spans, out_.counter, line_, end);
                // A declaration can go on over several lines like a tag, but no body follows it,
                // so the element bits stay 0.
                if (!tag.ended) return {true, in_tag_bit};
                i = tag.position;
            } else if (is_word_start(c1)) {
                out_.add(i, i + 1, Span_Kind::Punct);
                int32_t end = name_end(i + 1);
                out_.add(i + 1, end, Span_Kind::Keyword);
                std::string_view name = line_.substr(size_t(i + 1), size_t(end - i - 1));
                uint8_t element = equal_nocase(name, "script")  ? element_script
                                  : equal_nocase(name, "style") ? element_style
                                                                : element_none;
                Html_Tag_End tag = lex_html_tag(out_.spans, out_.counter, line_, end);
                if (!tag.ended) return {true, uint8_t(in_tag_bit | (element << 2))};
                // Hands the body back to run, even when the line ends right here: the empty body
                // then carries the element into the exit state. A self-closing tag has no body.
                if (element != element_none && !tag.self_closing)
                    return {false, 0, element, tag.position};
                i = tag.position;
            } else {
                // In "a < b" the sign opens no tag, so it is coloured alone.
                out_.add(i, i + 1, Span_Kind::Punct);
                i++;
            }
        }
        return {true, 0};
    }
};

} // namespace

// Starts behind a tag name, or at offset 0 on a line that continues a tag, and reads through the
// end of the tag. With ended false the caller has to carry the open tag to the next line.
Html_Tag_End lex_html_tag(std::span<Span> spans, int32_t* counter, std::string_view line,
                          int32_t position) {
    Out out{spans, counter};
    const auto* s = reinterpret_cast<const uint8_t*>(line.data());
    const auto n = int32_t(std::min<size_t>(line.size(), INT32_MAX));
    int32_t p = std::max(position, 0);
    while (p < n) {
        uint8_t c = s[p];
        if (is_blank(c)) {
            p++;
        } else if (is_word_start(c)) {
            int32_t end = p + 1;
            while (end < n && attribute_byte(s[end])) end++;
            out.add(p, end, Span_Kind::Type);
            p = end;
        } else if (c == '=') {
            out.add(p, p + 1, Span_Kind::Punct);
            p++;
            while (p < n && is_blank(s[p])) p++;
            if (p >= n) break;
            uint8_t q = s[p];
            int32_t end = p + 1;
            if (q == '"' || q == '\'') {
                while (end < n && s[end] != q) end++;
                // Takes the closing quote into the span; without one the value runs to the end of
                // the line.
                if (end < n) end++;
            } else if (q != '>' && !(q == '/' && p + 1 < n && s[p + 1] == '>')) {
                // A slash ends an unquoted value only when the closing bracket follows it, so
                // href=/a/b/> has the value /a/b.
                while (end < n && !is_blank(s[end]) && s[end] != '>' &&
                       !(s[end] == '/' && end + 1 < n && s[end + 1] == '>'))
                    end++;
            } else {
                // There is no value. p already stands on the end of the tag, so the next round
                // returns and the loop cannot stall.
                continue;
            }
            out.add(p, end, Span_Kind::String);
            p = end;
        } else if (c == '/' && p + 1 < n && s[p + 1] == '>') {
            out.add(p, p + 2, Span_Kind::Punct);
            return {p + 2, true, true};
        } else if (c == '>') {
            out.add(p, p + 1, Span_Kind::Punct);
            return {p + 1, true, false};
        } else {
            p++;
        }
    }
    return {n, false, false};
}

namespace markup {

void lex_html(std::span<Span> spans, int32_t* counter, std::string_view line, uint8_t* state) {
    Html html(spans, counter, line);
    *state = html.run(*state);
}

} // namespace markup
} // namespace syntax
