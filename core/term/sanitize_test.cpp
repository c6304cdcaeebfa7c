#include "core/term/sanitize.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string clean(std::string_view raw) {
    return std::string(term::sanitize(raw, std::pmr::get_default_resource()));
}

struct Case {
    const char* name;
    std::string raw;
    std::string want;
};

TEST(Sanitize, RemovesEscapesAndControlsAndRewindsLines) {
    const Case cases[] = {
        {"plain text and tabs stay", "a\tb\nc\n", "a\tb\nc\n"},
        {"UTF-8 passes through", "caf\xC3\xA9 \xE2\x94\x80\n", "caf\xC3\xA9 \xE2\x94\x80\n"},
        {"colour sequences go", "\x1b[1;31mred\x1b[0m ok\n", "red ok\n"},
        {"a CR LF line end becomes LF", "one\r\ntwo\r\n", "one\ntwo\n"},
        {"a lone CR keeps the line's last state", "10%\r50%\r100%\ndone\n", "100%\ndone\n"},
        {"a CR only rewinds its own line", "kept\nold\rnew", "kept\nnew"},
        {"a trailing CR empties its line", "a\nbusy\r", "a\n"},
        {"charset selection drops three bytes", "\x1b(Bx\x1b)0y", "xy"},
        {"a title ended by BEL goes", "\x1b]0;title\x07text", "text"},
        {"a title ended by ESC backslash goes", "\x1b]2;t\x1b\\text", "text"},
        {"an unended title takes the rest", "ab\x1b]0;never ended\nmore", "ab"},
        {"ESC and one more byte go",
         "a\x1b"
         "7b\x1b=c",
         "abc"},
        {"a trailing ESC goes", "abc\x1b", "abc"},
        {"an unended CSI takes the rest", "abc\x1b[12", "abc"},
        {"other controls and DEL go",
         "a\x01\x07\x08\x7f"
         "b\x0c\n",
         "ab\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(clean(c.raw), c.want) << c.name;
}

// Cleaning a stream piece by piece from the last cut point gives what cleaning it whole gives,
// wherever the pieces are cut.
TEST(Sanitize, CleaningFromTheCutPointMatchesCleaningTheWhole) {
    const std::string streams[] = {
        "line one\r\nline two\r\n\x1b[32mgreen\x1b[0m\n",
        "[  1%] build\r[ 50%] build\r[100%] build\ndone\n",
        "a\rb\rc\r\nd\r",
        "\x1b]0;t\x07title\n\x1b[2Kx\ry\n",
        "no line end at all\x1b[",
    };
    for (const std::string& s : streams) {
        std::string whole = clean(s);
        for (size_t step = 1; step <= 5; ++step) {
            std::pmr::string committed;
            std::string tail_shown;
            size_t raw_done = 0;
            for (size_t end = step;; end += step) {
                size_t upto = std::min(end, s.size());
                std::pmr::string tail;
                term::Cut_Point cut = term::sanitize_into(
                    std::string_view(s).substr(raw_done, upto - raw_done), tail);
                committed.append(tail.substr(0, cut.out_cut));
                tail_shown = std::string(tail.substr(cut.out_cut));
                raw_done += cut.raw_cut;
                if (upto == s.size()) break;
            }
            EXPECT_EQ(std::string(committed) + tail_shown, whole) << s << " step " << step;
        }
    }
}

} // namespace
