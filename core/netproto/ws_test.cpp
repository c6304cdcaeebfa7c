/*
 * Checks the WebSocket layer in both directions: the handshake text and frame headers it writes,
 * and the decoder that turns client bytes into messages, control frames or violations. Most input
 * comes from client_frame; a decoder test puts it in a WS_Decoder's buffer and calls ws_decode for
 * one event at a time. The decoder keeps its read position, the unfinished message and the
 * in_progress flag between calls, so a test can also set them by hand to start from a chosen
 * state. The last test runs ws_read_message over a socket pair and reads the replies from the
 * other end.
 */
#include "core/netproto/ws.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

using netproto::WS_Op;
using netproto::WS_Step;

namespace {

// A client frame as RFC 6455 describes it, masked with a fixed key unless told otherwise.
std::string client_frame(uint8_t first, std::string_view payload, bool masked = true,
                         int length_form = 0) {
    std::string f;
    f.push_back(static_cast<char>(first));
    uint8_t mask_bit = masked ? 0x80 : 0;
    uint64_t n = payload.size();
    // A length_form of 0 picks the shortest form that fits, so 300 bytes take 16 bits. Any other
    // value forces the form, even a longer one than needed.
    int form = length_form ? length_form : n <= 125 ? 7 : n <= 65535 ? 16 : 64;
    if (form == 7) {
        // The mask bit shares this byte with the length: five masked bytes give 0x85.
        f.push_back(static_cast<char>(mask_bit | n));
    } else if (form == 16) {
        f.push_back(static_cast<char>(mask_bit | 126));
        // High byte first, as the protocol requires: 300 is sent as 0x01 0x2c.
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n & 0xFF));
    } else {
        f.push_back(static_cast<char>(mask_bit | 127));
        for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xFF));
    }
    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    if (masked) f.append(reinterpret_cast<const char*>(key), 4);
    // The key repeats every four bytes, counted from the start of the payload. XOR undoes itself,
    // so applying the same key again gives back the text.
    for (size_t i = 0; i < payload.size(); ++i)
        f.push_back(masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i]);
    return f;
}

// Marks the last frame of a message and is combined with an opcode: FIN | 1 is a whole text
// message, a bare 1 opens a fragmented one, and FIN | 0 closes it.
constexpr uint8_t FIN = 0x80;

} // namespace

// The value depends on the key, the protocol's fixed suffix, SHA-1 and Base64 together, so a
// mistake in any of them shows here.
TEST(WebSocket, AcceptValueOfTheStandardsSampleKey) {
    EXPECT_EQ(netproto::ws_accept_value("dGhlIHNhbXBsZSBub25jZQ=="),
              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

std::string hex(const std::array<uint8_t, 20>& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) {
        // High half first, and both digits even for small bytes: 0x0a becomes "0a", so a digest
        // has 40 characters.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Published vectors, and lengths on each side of a block's padding boundary (55/56 bytes leave
// the length in one block or push it into a second; 64 and 119/120 do the same a block later),
// checked against another implementation.
TEST(WebSocket, Sha1OfPublishedVectorsAndEveryPaddingBoundary) {
    auto pattern = [](size_t n) {
        std::string s;
        // Neighbouring bytes differ (3, 10, 17, ...) and no value returns within 256 bytes, so
        // blocks read twice or in the wrong order would change the digest.
        for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + 3) % 256));
        return s;
    };
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {pattern(55), "ddf57317ef34bfee3b6df83d359098930eb278bc"},
        {pattern(56), "a0d492bb0fc889d0eca3bc137066ab6f4f74f369"},
        {pattern(63), "c55856749bef509bdfe6bfebfc7bf4e793e82132"},
        {pattern(64), "bede92be29c3874e1b54ddc77988d606fc857a8e"},
        {pattern(65), "b05a80522b053d6dc7e0a517d0e70212c7dad11f"},
        {pattern(119), "504e27376a6e0f0dba8295b85cb25dc4dfa17d23"},
        {pattern(120), "82134b02fb3f702491be9bed581eeab59334acb2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(netproto::_sha1(c.input)), c.digest) << c.input.size() << " bytes";
}

// Offers are split at commas and trimmed of spaces and tabs, then compared with case: " mcp "
// matches, while "MCP" and "mcp2" do not.
TEST(WebSocket, SubprotocolMcpIsChosenOnlyWhenOfferedExactly) {
    struct Case {
        const char* offered;
        bool chosen;
    } cases[] = {
        {"mcp", true},  {"chat , mcp ,x", true}, {"a,mcp", true},
        {"MCP", false}, {"mcp2, xmcp", false},   {"", false},
        {" , ", false}, {"\tmcp\t", true},
    };
    for (const Case& c : cases) {
        std::string offered = c.offered;
        EXPECT_EQ(netproto::ws_protocol_line(&offered),
                  c.chosen ? "Sec-WebSocket-Protocol: mcp\r\n" : "")
            << c.offered;
    }
    // A null pointer, meaning no offer at all, gives the same empty line as an offer without a
    // match.
    EXPECT_EQ(netproto::ws_protocol_line(nullptr), "");
    // The protocol line brings its own line ending and is inserted as it stands; an empty extra
    // argument adds no line.
    EXPECT_EQ(netproto::ws_upgrade_head("abc=", "Sec-WebSocket-Protocol: mcp\r\n", ""),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
              "Upgrade\r\nSec-WebSocket-Accept: abc=\r\nSec-WebSocket-Protocol: mcp\r\n\r\n");
}

TEST(WebSocket, ServerFramesUseTheShortestLengthForm) {
    struct Case {
        uint64_t length;
        // Headers holding zero bytes are built with an explicit size, because a plain literal
        // would end at the first zero and "\x81\x7e\x00\x7e" would shrink to two bytes.
        std::string header;
    } cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7d"},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {200, std::string("\x81\x7e\x00\xc8", 4)},
        {65535, "\x81\x7e\xff\xff"},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
        {70000, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(netproto::ws_frame_header(WS_Op::Text, c.length), c.header) << c.length;
}

TEST(WebSocket, DecodesMessagesWhateverPiecesTheBytesArriveIn) {
    // Covers the 7-, 16- and 64-bit lengths, then a five-byte payload in the 16-bit form, which
    // the decoder must accept although it is not the shortest.
    std::string bytes = client_frame(FIN | 1, "{\"a\":1}") +
                        client_frame(FIN | 2, std::string(300, 'x')) +
                        client_frame(FIN | 1, std::string(70000, 'y'), true, 64) +
                        client_frame(FIN | 1, "short", true, 16);
    // One-byte pieces split every header, length and key; the last size delivers all four messages
    // in one append.
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), bytes.size()}) {
        netproto::WS_Decoder d;
        std::vector<std::pair<WS_Op, std::string>> got;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            d.buffer.append(bytes.substr(at, piece));
            // One append can complete several messages, so events are drained until Need_More
            // before more bytes are added.
            for (;;) {
                netproto::WS_Event ev = netproto::ws_decode(d);
                ASSERT_NE(ev.step, WS_Step::Violation);
                if (ev.step == WS_Step::Need_More) break;
                ASSERT_EQ(ev.step, WS_Step::Message);
                // Nothing here clears d.message, so the exact comparisons below also need the
                // decoder to start each new message empty.
                got.emplace_back(ev.op, d.message);
            }
        }
        ASSERT_EQ(got.size(), 4u) << piece;
        EXPECT_EQ(got[0], std::make_pair(WS_Op::Text, std::string("{\"a\":1}")));
        EXPECT_EQ(got[1], std::make_pair(WS_Op::Binary, std::string(300, 'x')));
        EXPECT_EQ(got[2], std::make_pair(WS_Op::Text, std::string(70000, 'y')));
        EXPECT_EQ(got[3], std::make_pair(WS_Op::Text, std::string("short")));
    }
}

TEST(WebSocket, FragmentsAssembleAroundControlFrames) {
    netproto::WS_Decoder d;
    d.buffer = client_frame(1, "one ") + client_frame(0, "two ") + client_frame(FIN | 9, "hi") +
               client_frame(FIN | 0, "three");
    // This single call takes in both opening fragments without an event for either and stops at
    // the ping. The next call must still hold "one two " to finish the message.
    netproto::WS_Event ev = netproto::ws_decode(d);
    ASSERT_EQ(ev.step, WS_Step::Control);
    EXPECT_EQ(ev.op, WS_Op::Ping);
    EXPECT_EQ(ev.payload, "hi");
    ev = netproto::ws_decode(d);
    ASSERT_EQ(ev.step, WS_Step::Message);
    EXPECT_EQ(d.message, "one two three");
    EXPECT_EQ(netproto::ws_decode(d).step, WS_Step::Need_More);
}

TEST(WebSocket, ViolationsEndTheConnection) {
    // A masked frame's head with the length in its 64-bit form.
    auto head = [](uint8_t first, uint64_t n) {
        std::string h{static_cast<char>(first), static_cast<char>(0x80 | 127)};
        for (int s = 56; s >= 0; s -= 8) h.push_back(static_cast<char>((n >> s) & 0xFF));
        return h;
    };
    // The largest length with its top bit clear, so testing that bit alone would not refuse it. In
    // the continuation cases one byte is already held, and 1 + (2^64 - 1) wraps to 0, which would
    // pass a limit check made on the sum.
    const uint64_t top = (uint64_t{1} << 63) - 1;
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"unmasked", client_frame(FIN | 1, "x", false)},
        {"reserved bit", client_frame(FIN | 0x40 | 1, "x")},
        {"fragmented ping", client_frame(9, "x")},
        {"ping of 126 bytes", client_frame(FIN | 9, std::string(126, 'p'))},
        {"continuation with no message", client_frame(FIN | 0, "x")},
        {"text inside a fragmented message", client_frame(1, "a") + client_frame(FIN | 1, "b")},
        {"opcode 3", client_frame(FIN | 3, "x")},
        {"opcode 11", client_frame(FIN | 11, "")},
        {"frame over 64 MiB", client_frame(FIN | 1, "", true, 64).substr(0, 2) +
                                  std::string("\x00\x00\x00\x00\x04\x00\x00\x01", 8)},
        // Past the limit by far: refused by the header alone, however few bytes follow it.
        {"2^62", head(FIN | 1, uint64_t{1} << 62)},
        {"2^63 - 1", head(FIN | 1, top)},
        {"2^63", head(FIN | 2, uint64_t{1} << 63)},
        {"2^64 - 1", head(FIN | 1, ~uint64_t{0})},
        {"2^63 - 1 with its mask and a few bytes", head(FIN | 1, top) + "abcdefgh"},
        {"2^63 - 1 in a continuation", client_frame(1, "a") + head(FIN | 0, top)},
        {"2^64 - 1 in a continuation", client_frame(1, "a") + head(FIN | 0, ~uint64_t{0})},
    };
    for (const Case& c : cases) {
        netproto::WS_Decoder d;
        d.buffer = c.bytes;
        netproto::WS_Event ev;
        // Need_More also ends the loop, so a frame the decoder merely waits on fails the check
        // below instead of looping for ever.
        do ev = netproto::ws_decode(d);
        while (ev.step == WS_Step::Message || ev.step == WS_Step::Control);
        EXPECT_EQ(ev.step, WS_Step::Violation) << c.what;
        // Reserving the announced length before checking it would push the capacity past this 1
        // MiB bound.
        EXPECT_LT(d.message.capacity(), size_t{1} << 20) << c.what << ": nothing reserved";
    }
    // A frame of exactly 64 MiB is not refused by its header.
    netproto::WS_Decoder d;
    // The length is 0x04000000, or 67108864. "abcd" fills the place of the mask key, so the whole
    // payload is still to come.
    d.buffer = client_frame(FIN | 1, "", true, 64).substr(0, 2) +
               std::string("\x00\x00\x00\x00\x04\x00\x00\x00", 8) + "abcd";
    EXPECT_EQ(netproto::ws_decode(d).step, WS_Step::Need_More);
}

TEST(WebSocket, AMessageOverTheLimitAcrossFragmentsIsRefused) {
    netproto::WS_Decoder d;
    // Stands for earlier fragments that filled all but two bytes of the limit: three more bytes
    // are refused, two fit exactly.
    d.in_progress = true;
    d.message.assign(netproto::ws_max_payload - 2, 'm');
    d.buffer = client_frame(FIN | 0, "abc");
    EXPECT_EQ(netproto::ws_decode(d).step, WS_Step::Violation);
    d.buffer = client_frame(FIN | 0, "ab");
    // The new buffer must be read from its start. Success also shows that the refused frame added
    // nothing to the message and left it in progress.
    d.pos = 0;
    EXPECT_EQ(netproto::ws_decode(d).step, WS_Step::Message);
}

// Over a socket pair: a ping is answered before the message it interrupts, and a Close is echoed
// with its status code only.
TEST(WebSocket, ReaderAnswersControlFramesOnTheSocket) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string in = client_frame(1, "ab") + client_frame(FIN | 9, "p!") + client_frame(FIN, "cd") +
                     client_frame(FIN | 8, std::string("\x03\xe8", 2) + "going away");
    // All input is written before the first read, so one thread can play both ends without waiting
    // on itself.
    ASSERT_EQ(::write(sv[1], in.data(), in.size()), static_cast<ssize_t>(in.size()));
    std::mutex send_lock;
    netproto::WS_Reader r{sv[0], &send_lock, {}};
    netproto::WS_Message m = netproto::ws_read_message(r);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.payload, "abcd");
    EXPECT_FALSE(netproto::ws_read_message(r).ok) << "the Close ends the reading";
    char out[64];
    // Both replies must already be waiting: a pong with the ping's payload, then a Close holding
    // only 0x03e8, status 1000, without the reason text. Neither has a mask bit.
    ssize_t n = ::read(sv[1], out, sizeof out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)),
              std::string("\x8a\x02p!\x88\x02\x03\xe8", 8));
    ::shutdown(sv[1], SHUT_WR);
    EXPECT_FALSE(netproto::ws_read_message(r).ok) << "end of stream";
    ::close(sv[0]);
    ::close(sv[1]);
}
