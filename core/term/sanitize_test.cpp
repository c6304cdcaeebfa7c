/*
 * Checks that terminal output is cleaned to the expected text and that cleaning it in pieces
 * changes nothing. A table of inputs fixes what cleaning a whole text gives. The two piecewise
 * tests then take the whole result as their reference: one restarts with a fresh cleaner at the
 * last reported cut point, the other carries one cleaner's state across the pieces. The second
 * also reuses the table as input, so a row added there is tried at all split points too.
 */
#include "core/term/sanitize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the result into a std::string so that it compares directly with the expected text.
std::string clean(std::string_view raw) {
    return std::string(term::sanitize(raw, std::pmr::get_default_resource()));
}

struct Case {
    const char* name;
    std::string raw;
    std::string want;
};

// Some literals are split in two because a hex escape takes all hex digits that follow: "\x1b7b"
// would be a single escape, not ESC, 7 and b. Sequences left open at the end swallow what follows
// them, including the line feed in the unended title.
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

TEST(Sanitize, RemovesEscapesAndControlsAndRewindsLines) {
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
            // Text after the cut point is provisional: it is replaced on each round, because the
            // next call cleans those bytes again together with the new ones.
            std::string tail_shown;
            size_t raw_done = 0;
            for (size_t end = step;; end += step) {
                size_t upto = std::min(end, s.size());
                std::pmr::string tail;
                // Starts from the last cut, not from the last piece. For "a\rb" the cut lies after
                // the carriage return, at raw 2 and output 0, so the next round begins at b.
                term::Cut_Point cut = term::sanitize_into(
                    std::string_view(s).substr(raw_done, upto - raw_done), tail);
                committed.append(tail.substr(0, cut.out_cut));
                tail_shown = std::string(tail.substr(cut.out_cut));
                // The cut is relative to the part just passed in, so it is added to the position
                // and not assigned.
                raw_done += cut.raw_cut;
                if (upto == s.size()) break;
            }
            EXPECT_EQ(std::string(committed) + tail_shown, whole) << s << " step " << step;
        }
    }
}

// The text a pane shows when a stream is cleaned piece by piece: a rewound line loses what earlier
// pieces put on it.
std::string stream_clean(std::string_view raw, const std::vector<size_t>& cuts) {
    // One cleaner lives through all the pieces, so a sequence split between two of them is still
    // recognised.
    term::Stream_Cleaner c;
    std::pmr::string shown;
    size_t from = 0;
    auto feed = [&](size_t to) {
        std::pmr::string piece;
        term::Cleaned_Piece r = term::sanitize_stream(c, raw.substr(from, to - from), piece);
        // Applied before the piece is added, because the flag concerns text already shown. With
        // "10%" and then "\r50%", the second piece sets the flag, "10%" is removed, and "50%" is
        // added.
        if (r.line_rewound) {
            size_t nl = shown.rfind('\n');
            shown.resize(nl == std::pmr::string::npos ? 0 : nl + 1);
        }
        shown.append(piece);
        from = to;
    };
    // The cuts must be in ascending order and within the text, since the length of a piece is an
    // unsigned difference.
    for (size_t cut : cuts) feed(cut);
    feed(raw.size());
    // A carriage return in last place is still waiting here; without this call "a\nbusy\r" would
    // keep "busy".
    term::sanitize_stream_end(c, shown);
    return std::string(shown);
}

// Cleaned as a stream, wherever its pieces are cut, every text comes out as it does whole: split
// once at every point, and in pieces of one to seven bytes.
TEST(Sanitize, AStreamCleanedInPiecesMatchesTheWhole) {
    std::vector<std::string> raws;
    for (const Case& c : cases) raws.push_back(c.raw);
    // These add line feeds inside escape sequences, which are dropped with them, and an ESC inside
    // a title. After two ESC bytes the second still pairs with the backslash to end the title.
    for (const char* s : {"line one\r\nline two\r\n\x1b[32mgreen\x1b[0m\n",
                          "[  1%] build\r[ 50%] build\r[100%] build\ndone\n", "a\rb\rc\r\nd\r",
                          "\x1b]0;t\x07title\n\x1b[2Kx\ry\n",
                          "x\x1b]0;a\x1b"
                          "b\x07y\x1b]1;\x1b\x1b\\z",
                          "long\rlonger\rs\r\r\n\r\rq", "\x1b(\nx\x1b\ny\x1b[\n1mz"})
        raws.push_back(s);
    for (const std::string& raw : raws) {
        const std::string whole = clean(raw);
        // Both ends are included, so an empty first piece and an empty last piece are covered.
        for (size_t at = 0; at <= raw.size(); ++at)
            EXPECT_EQ(stream_clean(raw, {at}), whole) << raw << " cut at " << at;
        for (size_t step = 1; step <= 7; ++step) {
            std::vector<size_t> cuts;
            // Stops short of the end because the closing feed takes the remainder: 5 bytes in
            // steps of 2 are cut at 2 and 4, leaving 1.
            for (size_t at = step; at < raw.size(); at += step) cuts.push_back(at);
            EXPECT_EQ(stream_clean(raw, cuts), whole) << raw << " step " << step;
        }
    }
}

} // namespace
