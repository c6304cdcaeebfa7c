/*
 * Exercises Content-Length framing from both ends: raw bytes fed in and taken out as frames, and
 * bodies written and drained as bytes. Most input tests share one cycle of feed, parse until the
 * status is no longer Complete, copy the body, then consume. A table fixes what each form of
 * header yields, while the other tests vary where the stream is cut and how writes and drains
 * interleave. The random tests compare the result with a plain string or vector built alongside,
 * so they need no knowledge of the framer's indexes.
 */
#include "core/jsonrpc/framer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using jsonrpc::Parse_Status;

// Pairs init with destroy around a test body, including when an ASSERT returns from it early. A
// test that destroys the framer itself has to init it again before the fixture goes out of scope.
struct Framer_Fixture {
    jsonrpc::Framer f;
    Framer_Fixture() { jsonrpc::framer_init(f); }
    ~Framer_Fixture() { jsonrpc::framer_destroy(f); }
};

// Feeds `input` whole and takes every complete frame out of it.
struct Run_Result {
    std::vector<std::string> bodies;
    // The status that ended the loop, so it is Need_More or Error once `run` returns: even an
    // input made up of whole frames finishes with Need_More on the empty rest.
    Parse_Status last = Parse_Status::Need_More;
    std::string err;
};

// Drains the framer as a client would. A frame that is not Complete is left in the buffer, so a
// later feed can finish it and a second call carries on from there.
Run_Result run(jsonrpc::Framer& f) {
    Run_Result r;
    for (;;) {
        jsonrpc::Frame fr = jsonrpc::_parse_frame(f);
        r.last = fr.status;
        if (fr.status != Parse_Status::Complete) break;
        // The body is a view into the framer and dies with the consume below, so it is copied into
        // a string of its own first.
        r.bodies.emplace_back(fr.body);
        jsonrpc::consume(f, fr.consumed);
    }
    r.err = std::string(f.err);
    return r;
}

// One input and the outcome of draining it. `bodies` lists the frames taken before the loop
// stopped and `status` is what stopped it, so a good message followed by a bad header has both a
// body and Error.
struct Header_Case {
    const char* name;
    std::string input;
    Parse_Status status;
    std::vector<std::string> bodies;
    const char* err;
};

// Also the expected text when the header is there but its value is unusable, such as "+2" or "2a":
// a line that does not parse counts as no header at all.
const char* const missing = "missing Content-Length header";
const char* const too_large = "Content-Length exceeds maximum frame size";

// The two cases at the cap count the whole block with its blank line. "X: " is 3 bytes, the line
// break and "Content-Length: 2" are 19 and the terminator is 4, so padding of max_header_size - 26
// gives exactly 65536 bytes, and one more x gives 65537, which is refused.
std::vector<Header_Case> header_cases() {
    // Exactly max_header_size bytes with no terminator, which is already refused; dropping one
    // byte with substr(1) leaves 65535, which still waits for more.
    std::string big_pad(jsonrpc::max_header_size, 'x');
    return {
        {"lower case", "content-length: 2\r\n\r\nab", Parse_Status::Need_More, {"ab"}, ""},
        {"capitals", "CONTENT-LENGTH: 2\r\n\r\nab", Parse_Status::Need_More, {"ab"}, ""},
        {"mixed case", "Content-Length: 2\r\n\r\nab", Parse_Status::Need_More, {"ab"}, ""},
        {"no space after colon", "Content-Length:2\r\n\r\nab", Parse_Status::Need_More, {"ab"}, ""},
        {"space before colon", "Content-Length : 2\r\n\r\nab", Parse_Status::Error, {}, missing},
        {"blanks around value",
         "Content-Length:   2  \t\r\n\r\nab",
         Parse_Status::Need_More,
         {"ab"},
         ""},
        {"unicode blanks around value",
         "Content-Length:\xC2\xA0"
         "2\xE3\x80\x80\xE2\x80\x8A\r\n\r\nab",
         Parse_Status::Need_More,
         {"ab"},
         ""},
        {"plus sign", "Content-Length: +2\r\n\r\nab", Parse_Status::Error, {}, missing},
        {"inner space", "Content-Length: 1 2\r\n\r\nab", Parse_Status::Error, {}, missing},
        {"trailing letter", "Content-Length: 2a\r\n\r\nab", Parse_Status::Error, {}, missing},
        {"decimal point", "Content-Length: 2.0\r\n\r\nab", Parse_Status::Error, {}, missing},
        {"invalid utf-8", "Content-Length: 2\xFF\r\n\r\nab", Parse_Status::Error, {}, missing},
        {"content-type before",
         "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: 2\r\n\r\nab",
         Parse_Status::Need_More,
         {"ab"},
         ""},
        {"content-type after",
         "Content-Length: 2\r\nContent-Type: application/vscode-jsonrpc\r\n\r\nab",
         Parse_Status::Need_More,
         {"ab"},
         ""},
        {"nothing after colon", "Content-Length:\r\n\r\n", Parse_Status::Need_More, {""}, ""},
        {"last valid line wins",
         "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         Parse_Status::Need_More,
         {"ab"},
         ""},
        {"invalid later line is ignored",
         "Content-Length: 2\r\nContent-Length: x\r\n\r\nab",
         Parse_Status::Need_More,
         {"ab"},
         ""},
        {"no header lines", "\r\n\r\nab", Parse_Status::Error, {}, missing},
        {"short name line", "Content-Len\r\n\r\n", Parse_Status::Error, {}, missing},
        {"limit accepted, body awaited",
         "Content-Length: 268435456\r\n\r\n",
         Parse_Status::Need_More,
         {},
         ""},
        {"one above the limit",
         "Content-Length: 268435457\r\n\r\n",
         Parse_Status::Error,
         {},
         too_large},
        {"leading digits over the limit before a letter",
         "Content-Length: 2684354570x\r\n\r\n",
         Parse_Status::Error,
         {},
         too_large},
        {"huge value does not wrap",
         "Content-Length: 99999999999999999999999999\r\n\r\n",
         Parse_Status::Error,
         {},
         too_large},
        {"no terminator yet", "Content-Length: 2\r\n", Parse_Status::Need_More, {}, ""},
        {"fewer than four bytes", "\r\n\r", Parse_Status::Need_More, {}, ""},
        {"header block at the cap",
         "X: " + std::string(jsonrpc::max_header_size - 4 - 3 - 19, 'x') +
             "\r\nContent-Length: 2\r\n\r\nab",
         Parse_Status::Need_More,
         {"ab"},
         ""},
        {"header block one over the cap",
         "X: " + std::string(jsonrpc::max_header_size - 4 - 3 - 18, 'x') +
             "\r\nContent-Length: 2\r\n\r\nab",
         Parse_Status::Error,
         {},
         "header block exceeds maximum size"},
        {"endless header refused",
         big_pad,
         Parse_Status::Error,
         {},
         "header block exceeds maximum size"},
        {"endless header below the cap waits", big_pad.substr(1), Parse_Status::Need_More, {}, ""},
        {"two messages in one chunk",
         "Content-Length: 1\r\n\r\naContent-Length: 3\r\n\r\nbcd",
         Parse_Status::Need_More,
         {"a", "bcd"},
         ""},
        {"second message incomplete",
         "Content-Length: 1\r\n\r\naContent-Length: 3\r\n\r\nbc",
         Parse_Status::Need_More,
         {"a"},
         ""},
        {"error after a good message",
         "Content-Length: 1\r\n\r\naBogus: 1\r\n\r\n",
         Parse_Status::Error,
         {"a"},
         missing},
    };
}

// Every case gets a fresh framer, since a refused header stays in the buffer and would spoil the
// next input.
TEST(Framer, HeaderTable) {
    for (const Header_Case& c : header_cases()) {
        SCOPED_TRACE(c.name);
        Framer_Fixture fx;
        jsonrpc::feed(fx.f, c.input);
        Run_Result r = run(fx.f);
        EXPECT_EQ(r.bodies, c.bodies);
        EXPECT_EQ(r.last, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.status == Parse_Status::Error) {
            // The framer keeps its bytes and gives the same answer again.
            size_t kept = jsonrpc::buffered(fx.f);
            // After "error after a good message" the kept bytes are just the bad block, because
            // the good frame before it has been consumed.
            EXPECT_GT(kept, 0u);
            EXPECT_EQ(jsonrpc::_parse_frame(fx.f).status, Parse_Status::Error);
            EXPECT_EQ(jsonrpc::buffered(fx.f), kept);
        }
    }
}

// The length is max_frame_size + 1 and no body follows, so the refusal has to come from the
// announced number alone. Nothing is reported as consumed, which leaves the caller no frame to
// step over.
TEST(Framer, TooLargeIsRefusedBeforeAnyBodyByte) {
    Framer_Fixture fx;
    jsonrpc::feed(fx.f, "Content-Length: 268435457\r\n\r\n");
    jsonrpc::Frame fr = jsonrpc::_parse_frame(fx.f);
    EXPECT_EQ(fr.status, Parse_Status::Error);
    EXPECT_TRUE(fr.body.empty());
    EXPECT_EQ(fr.consumed, 0u);
}

// A header block is read before its body comes: its size and the length it announces, the
// largest length accepted and one more refused, an unfinished block waiting for more.
TEST(Framer, HeaderAloneBeforeTheBody) {
    // `size` includes the blank line: "Content-Length: 12" is 18 bytes and the terminator 4, which
    // makes 22. That first case holds 4 of its 12 body bytes and is Complete all the same, as only
    // the header is asked for. The sizes are 0 unless the status is Complete.
    struct Case {
        std::string input;
        Parse_Status status;
        size_t size, body_length;
    } cases[] = {
        {"Content-Length: 12\r\n\r\n{\"a\"", Parse_Status::Complete, 22, 12},
        {"X: y\r\ncontent-length:  7 \r\n\r\n", Parse_Status::Complete, 29, 7},
        {"Content-Length: 268435456\r\n\r\n", Parse_Status::Complete, 29, 268435456},
        {"Content-Length: 268435457\r\n\r\n", Parse_Status::Error, 0, 0},
        {"Content-Length: 12\r\n", Parse_Status::Need_More, 0, 0},
        {"Other: 1\r\n\r\n", Parse_Status::Error, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Framer_Fixture fx;
        jsonrpc::feed(fx.f, c.input);
        jsonrpc::Header h = jsonrpc::_parse_header(fx.f);
        EXPECT_EQ(h.status, c.status);
        EXPECT_EQ(h.size, c.size);
        EXPECT_EQ(h.body_length, c.body_length);
        EXPECT_EQ(jsonrpc::buffered(fx.f), c.input.size()); // nothing is taken
    }
}

// The third body ends in a blank line of its own, so a parser that searched for the terminator
// inside a body, instead of counting 12 bytes, would cut it wrongly.
TEST(Framer, SplitAtEveryByteGivesTheSameMessages) {
    const std::string stream = "Content-Type: x\r\ncontent-length: 5\r\n\r\nhello"
                               "Content-Length:0\r\n\r\n"
                               "Content-Length: 12\r\n\r\n{\"id\":1}\r\n\r\n";
    const std::vector<std::string> want = {"hello", "", "{\"id\":1}\r\n\r\n"};
    for (size_t cut1 = 1; cut1 < stream.size(); cut1++) {
        // The first value makes two pieces, the second makes three with the later cut halfway
        // through the rest. The stream is 97 bytes, so cut1 = 10 gives cut2 = 10 + 87 / 2 = 53.
        for (size_t cut2 : {cut1, cut1 + (stream.size() - cut1) / 2}) {
            Framer_Fixture fx;
            std::vector<std::string> got;
            size_t pos = 0;
            for (size_t end : {cut1, cut2, stream.size()}) {
                // Equal cuts would give an empty piece, which is skipped.
                if (end <= pos) continue;
                jsonrpc::feed(fx.f, std::string_view(stream).substr(pos, end - pos));
                pos = end;
                Run_Result r = run(fx.f);
                // Need_More is right after the last piece too: all frames are gone by then and the
                // buffer is empty.
                ASSERT_EQ(r.last, Parse_Status::Need_More) << "cut at " << cut1 << "/" << cut2;
                got.insert(got.end(), r.bodies.begin(), r.bodies.end());
            }
            EXPECT_EQ(got, want) << "cut at " << cut1 << "/" << cut2;
            EXPECT_EQ(jsonrpc::buffered(fx.f), 0u);
        }
    }
}

// The first cut falls inside the header name, the second inside the body with 2 of 4 bytes
// present. The finished frame counts 21 header bytes and 4 body bytes, hence 25 consumed.
TEST(Framer, MessageInThreeChunksAppearsOnlyAfterTheThird) {
    Framer_Fixture fx;
    const char* parts[] = {"Content-Len", "gth: 4\r\n\r\nab", "cd"};
    for (int i = 0; i < 3; i++) {
        jsonrpc::feed(fx.f, parts[i]);
        jsonrpc::Frame fr = jsonrpc::_parse_frame(fx.f);
        if (i < 2) {
            EXPECT_EQ(fr.status, Parse_Status::Need_More) << i;
            EXPECT_EQ(fr.consumed, 0u);
        } else {
            ASSERT_EQ(fr.status, Parse_Status::Complete);
            EXPECT_EQ(fr.body, "abcd");
            EXPECT_EQ(fr.consumed, 25u);
        }
    }
}

// Too large a count is ignored whole, not cut down to what is there: with 22 bytes buffered,
// consuming 23 leaves all 22 and the frame still parses.
TEST(Framer, ConsumeOutOfRangeDoesNothing) {
    Framer_Fixture fx;
    jsonrpc::feed(fx.f, "Content-Length: 1\r\n\r\na");
    size_t all = jsonrpc::buffered(fx.f);
    jsonrpc::consume(fx.f, 0);
    jsonrpc::consume(fx.f, all + 1);
    EXPECT_EQ(jsonrpc::buffered(fx.f), all);
    EXPECT_EQ(jsonrpc::_parse_frame(fx.f).body, "a");
}

TEST(Framer, WriteThenPopWholeMessage) {
    Framer_Fixture fx;
    jsonrpc::write_message(fx.f, "abc");
    char buf[4096];
    ASSERT_EQ(jsonrpc::pop_outbound(fx.f, buf), 24u);
    EXPECT_EQ(std::string(buf, 24), "Content-Length: 3\r\n\r\nabc");
    EXPECT_EQ(jsonrpc::pop_outbound(fx.f, buf), 0u);
}

// The 24 bytes leave as 10, 10 and 4. The closing 0 is recorded before the loop ends, so the list
// also shows that an empty queue reports 0.
TEST(Framer, PopInSmallPiecesKeepsOrder) {
    Framer_Fixture fx;
    jsonrpc::write_message(fx.f, "abc");
    char buf[10];
    std::string out;
    std::vector<size_t> counts;
    for (;;) {
        size_t n = jsonrpc::pop_outbound(fx.f, buf);
        counts.push_back(n);
        out.append(buf, n);
        if (n == 0) break;
    }
    EXPECT_EQ(counts, (std::vector<size_t>{10, 10, 4, 0}));
    EXPECT_EQ(out, "Content-Length: 3\r\n\r\nabc");
}

// Writes and partial drains interleaved at random: the peer sees exactly the written frames in
// order however the read index and the reclaiming of the taken prefix interleave.
TEST(Framer, InterleavedWritesAndDrainsKeepEveryByte) {
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    Framer_Fixture fx;
    std::string expected, got;
    std::vector<char> buf(5000);
    for (int round = 0; round < 2000; round++) {
        // About one round in three writes nothing and just drains, which lets the queue shrink or
        // run empty between writes.
        if (rng() % 3) {
            std::string body(rng() % 3000, char('a' + round % 26));
            jsonrpc::write_message(fx.f, body);
            expected += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        }
        // Ranges from 0 to 4999, so a drain may ask for nothing, stop inside a header or body, or
        // span several messages.
        size_t want = rng() % buf.size();
        size_t n = jsonrpc::pop_outbound(fx.f, std::span<char>(buf.data(), want));
        got.append(buf.data(), n);
        // Checked in each round, so a lost or doubled byte shows up at the round that caused it
        // and not just in the final comparison.
        EXPECT_EQ(jsonrpc::pending_outbound(fx.f), expected.size() - got.size());
    }
    for (size_t n; (n = jsonrpc::pop_outbound(fx.f, buf)) != 0;) got.append(buf.data(), n);
    EXPECT_EQ(got, expected);
}

// The same for input: frames fed in random chunks and consumed as they complete, so the read
// index and the reclaiming in feed interleave with partly received frames.
TEST(Framer, RandomChunksOfManyFrames) {
    std::mt19937 rng(11);
    std::string stream;
    std::vector<std::string> want;
    for (int i = 0; i < 500; i++) {
        // The letter changes from one frame to the next, so bytes that slipped across a frame
        // boundary would show in the comparison. A length of 0 is possible and must still yield an
        // empty body.
        std::string body(rng() % 700, char('A' + i % 26));
        want.push_back(body);
        stream += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    Framer_Fixture fx;
    std::vector<std::string> got;
    for (size_t pos = 0; pos < stream.size();) {
        // Chunks run from 1 to 1500 bytes and bodies to 699, so one chunk may hold several frames
        // or a fraction of one; the last is cut to what remains.
        size_t n = std::min<size_t>(1 + rng() % 1500, stream.size() - pos);
        jsonrpc::feed(fx.f, std::string_view(stream).substr(pos, n));
        pos += n;
        Run_Result r = run(fx.f);
        ASSERT_EQ(r.last, Parse_Status::Need_More);
        got.insert(got.end(), r.bodies.begin(), r.bodies.end());
    }
    EXPECT_EQ(got, want);
}

// Leaves all three kinds of state behind first: unread input, an error text and an unsent message.
// The init after the destroy also gives the fixture's destructor a live framer to destroy.
TEST(Framer, DestroyAndInitStartAfresh) {
    Framer_Fixture fx;
    jsonrpc::feed(fx.f, "Bogus\r\n\r\n");
    EXPECT_EQ(jsonrpc::_parse_frame(fx.f).status, Parse_Status::Error);
    jsonrpc::write_message(fx.f, "x");
    jsonrpc::framer_destroy(fx.f);
    jsonrpc::framer_init(fx.f);
    EXPECT_TRUE(fx.f.err.empty());
    EXPECT_EQ(jsonrpc::buffered(fx.f), 0u);
    EXPECT_EQ(jsonrpc::pending_outbound(fx.f), 0u);
}

} // namespace
