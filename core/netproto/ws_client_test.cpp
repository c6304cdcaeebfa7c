/*
 * These tests play the server against the client code: they feed it hand-built answers and frames
 * and compare the pieces that come out. Reader joins the pieces into one word per event, so the
 * same expectations hold however the input is cut. What the client writes is checked the other way
 * round, by passing it through the server's decoder. The last two tests watch the size of the
 * client's buffer as well as the events, to show that large messages are not collected in it.
 */
#include "core/netproto/ws_client.h"

#include <openssl/evp.h>

#include "core/netproto/http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using netproto::WS_Client;
using netproto::WS_Head_Status;
using netproto::WS_Op;
using netproto::WS_Piece;
using netproto::WS_Piece_Kind;

namespace {

// Set in a frame's first byte beside the opcode: FIN | 1 is a whole text message, 1 alone opens a
// fragmented one, 0 continues it and FIN alone ends it.
constexpr uint8_t FIN = 0x80;

// A frame as a server writes it: unmasked unless told otherwise, the length in its shortest form.
std::string server_frame(uint8_t first, std::string_view payload, bool masked = false) {
    std::string f = netproto::ws_frame_header(WS_Op::Text, payload.size(), masked);
    // The Text opcode passed above is only a filler. Overwriting the whole byte lets a test set
    // reserved bits, reserved opcodes or a cleared final bit, which ws_frame_header has no way to
    // ask for.
    f[0] = static_cast<char>(first);
    // The mask key is 1, 2, 3, 4, so the byte at i is combined with i % 4 + 1 below.
    if (masked) f.append("\x01\x02\x03\x04", 4);
    for (size_t i = 0; i < payload.size(); ++i)
        f.push_back(masked ? static_cast<char>(payload[i] ^ (i % 4 + 1)) : payload[i]);
    return f;
}

// A client that has completed the handshake.
WS_Client opened() {
    WS_Client c;
    // This key and the accept value below belong together; changing one without the other makes
    // the head a Bad_Upgrade.
    c.key = "dGhlIHNhbXBsZSBub25jZQ==";
    netproto::ws_client_feed(c, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    EXPECT_EQ(netproto::ws_client_head(c).status, WS_Head_Status::Upgraded);
    return c;
}

// What a reader makes of the pieces: whole messages, drops, the close and errors, one word each.
struct Reader {
    // Text and binary parts gather apart, and each is cleared when its message ends or is dropped.
    std::string text, binary;
    std::vector<std::string> seen;
    size_t largest_piece = 0;
    // Returns false once the connection must end.
    bool take(WS_Client& c) {
        // One call gives at most one piece, so the client is drained until it asks for more bytes.
        for (;;) {
            WS_Piece p = netproto::ws_client_next(c);
            largest_piece = std::max(largest_piece, p.bytes.size());
            switch (p.kind) {
            case WS_Piece_Kind::Need_More: return true;
            case WS_Piece_Kind::Utf8_Fragment: text.append(p.bytes); break;
            case WS_Piece_Kind::Utf8_Message:
                // The final piece carries only the last part, so it is appended to the earlier
                // ones before the message is recorded.
                seen.push_back("text:" + text.append(p.bytes));
                text.clear();
                break;
            case WS_Piece_Kind::Binary_Fragment: binary.append(p.bytes); break;
            case WS_Piece_Kind::Binary_Message:
                seen.push_back("binary:" + binary.append(p.bytes));
                binary.clear();
                break;
            case WS_Piece_Kind::Dropped:
                // Parts handed out before the drop belong to a message that will not be finished,
                // and must not leak into the next one.
                text.clear();
                binary.clear();
                seen.push_back("dropped");
                break;
            case WS_Piece_Kind::Close:
                seen.push_back("close:" + std::to_string(p.close_code));
                return false;
            case WS_Piece_Kind::Error: seen.push_back("error"); return false;
            }
        }
    }
};

// Opens a fresh client for each run and stops feeding at a close or an error, so bytes after that
// point are not offered to it.
std::vector<std::string> read_in_pieces(const std::string& bytes, size_t piece) {
    WS_Client c = opened();
    Reader r;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        netproto::ws_client_feed(c, std::string_view(bytes).substr(at, piece));
        if (!r.take(c)) break;
    }
    return r.seen;
}

// Frames the client wrote, read back as a server reads them (which insists on the mask).
std::vector<std::pair<WS_Op, std::string>> client_frames(const std::string& out) {
    netproto::WS_Decoder d;
    // The decoder is given all the bytes at once in place of a socket.
    d.buffer = out;
    std::vector<std::pair<WS_Op, std::string>> frames;
    for (;;) {
        netproto::WS_Event ev = netproto::ws_decode(d);
        // The payload is copied into the list before the next decode, which may move the buffer it
        // points into. Need_More and Violation both end the loop, so a frame the server refuses
        // shows up as a shorter list.
        if (ev.step == netproto::WS_Step::Control)
            frames.emplace_back(ev.op, ev.payload);
        else if (ev.step == netproto::WS_Step::Message)
            frames.emplace_back(d.message_op, d.message);
        else
            break;
    }
    return frames;
}

} // namespace

TEST(WebSocketClient, RequestCarriesAFreshSixteenByteKey) {
    netproto::WS_Client_Request a, b;
    ASSERT_TRUE(netproto::ws_client_request("h:8181", "/abc=/ws", "editor/flutter-vm", a));
    ASSERT_TRUE(netproto::ws_client_request("h:8181", "/abc=/ws", "editor/flutter-vm", b));
    // Both requests have the same arguments, so the difference can only come from the random
    // bytes.
    EXPECT_NE(a.key, b.key);
    unsigned char raw[32];
    ASSERT_EQ(a.key.size(), 24u);
    // Sixteen bytes encode to 24 characters. EVP_DecodeBlock counts the padding as zero bytes, so
    // it returns 24 / 4 * 3 = 18, not 16.
    EXPECT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(a.key.data()), 24), 18)
        << "16 bytes and two bytes of padding";
    // The whole head is compared, which pins the order of the headers and the closing blank line
    // too.
    EXPECT_EQ(a.bytes, "GET /abc=/ws HTTP/1.1\r\nHost: h:8181\r\nUser-Agent: editor/flutter-vm\r\n"
                       "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                           a.key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

TEST(WebSocketClient, AnswerHeadIsChecked) {
    // The accept value for the key that each client below is given.
    const std::string ok_accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
    const std::string up = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\n";
    // The accepted heads show that header names, the upgrade value and the connection token ignore
    // case. The Bad_Upgrade ones each break a single condition, such as an accept value short of
    // its last character. A head without its blank line is Need_More, until its size passes
    // max_head and it becomes Malformed.
    struct Case {
        std::string head;
        WS_Head_Status status;
        int code;
    } cases[] = {
        {up + ok_accept + "\r\n", WS_Head_Status::Upgraded, 101},
        {"HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nconnection: keep-alive, upgrade\r\n" +
             ok_accept + "\r\n",
         WS_Head_Status::Upgraded, 101},
        {up + "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo\r\n\r\n",
         WS_Head_Status::Bad_Upgrade, 101},
        {up + "\r\n", WS_Head_Status::Bad_Upgrade, 101},
        {"HTTP/1.1 101 OK\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n" + ok_accept + "\r\n",
         WS_Head_Status::Bad_Upgrade, 101},
        {"HTTP/1.1 101 OK\r\nUpgrade: websocket\r\n" + ok_accept + "\r\n",
         WS_Head_Status::Bad_Upgrade, 101},
        {up + ok_accept + "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n",
         WS_Head_Status::Bad_Upgrade, 101},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", WS_Head_Status::Refused, 200},
        {"HTTP/1.0 404 Not Found\r\n\r\n", WS_Head_Status::Refused, 404},
        {"SSH-2.0-x\r\n\r\n", WS_Head_Status::Malformed, 0},
        {up + ok_accept, WS_Head_Status::Need_More, 0},
        {"HTTP/1.1 101 OK\r\nX: " + std::string(netproto::max_head, 'a'), WS_Head_Status::Malformed,
         0},
    };
    for (const Case& k : cases) {
        WS_Client c;
        c.key = "dGhlIHNhbXBsZSBub25jZQ==";
        netproto::ws_client_feed(c, k.head);
        netproto::WS_Head_Result r = netproto::ws_client_head(c);
        EXPECT_EQ(r.status, k.status) << k.head;
        EXPECT_EQ(r.code, k.code) << k.head;
        // `open` must follow the status, because ws_client_next relies on it alone to tell whether
        // frames may be read.
        EXPECT_EQ(c.open, k.status == WS_Head_Status::Upgraded) << k.head;
    }
}

TEST(WebSocketClient, FramesAfterTheHeadInTheSameBytesAreKept) {
    WS_Client c;
    c.key = "dGhlIHNhbXBsZSBub25jZQ==";
    const std::string all = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n" +
                            server_frame(FIN | 1, "first");
    // Byte by byte: the head is found once, whatever the pieces.
    netproto::WS_Head_Result r;
    for (char ch : all) {
        netproto::ws_client_feed(c, std::string_view(&ch, 1));
        // Once the client is open the head is not asked for again, and the remaining bytes pile up
        // as frame data until the reader takes them.
        if (!c.open) r = netproto::ws_client_head(c);
    }
    ASSERT_EQ(r.status, WS_Head_Status::Upgraded);
    Reader reader;
    EXPECT_TRUE(reader.take(c));
    EXPECT_EQ(reader.seen, std::vector<std::string>{"text:first"});
}

TEST(WebSocketClient, ServerFramesBecomeTypedPiecesWhateverTheirChunking) {
    // The sizes pick the length forms: 300 is over 125 and takes 16 bits, 70000 is over 65535 and
    // takes 64.
    const std::string big(300, 'x'), huge(70000, 'y');
    // Each case lists the frames and the events they must give. The close code is a string of its
    // own, joined to "bye" afterwards, because a hex escape runs on through following hex digits
    // and would swallow the b. After the close, the late text frame must leave no trace.
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> seen;
    } cases[] = {
        {"one text frame", server_frame(FIN | 1, "hello"), {"text:hello"}},
        {"fragments",
         server_frame(1, "ab") + server_frame(0, "cd") + server_frame(FIN, "ef"),
         {"text:abcdef"}},
        {"ping and pong between fragments",
         server_frame(1, "ab") + server_frame(FIN | 9, "p") + server_frame(FIN | 10, "") +
             server_frame(FIN, "cd"),
         {"text:abcd"}},
        {"binary",
         server_frame(FIN | 2, "bin") + server_frame(FIN | 1, "t"),
         {"binary:bin", "text:t"}},
        {"16-bit length", server_frame(FIN | 1, big), {"text:" + big}},
        {"64-bit length", server_frame(FIN | 1, huge), {"text:" + huge}},
        {"empty frames",
         server_frame(FIN | 1, "") + server_frame(1, "") + server_frame(FIN, "z"),
         {"text:", "text:z"}},
        {"close with a code, then nothing",
         server_frame(FIN | 8, std::string("\x03\xe8", 2) + "bye") + server_frame(FIN | 1, "late"),
         {"close:1000"}},
        {"close without a code", server_frame(FIN | 8, ""), {"close:1005"}},
        {"close of one byte", server_frame(FIN | 8, "x"), {"error"}},
        {"masked frame", server_frame(FIN | 1, "hi", true), {"error"}},
        {"reserved data opcode", server_frame(FIN | 3, "hi"), {"error"}},
        {"reserved control opcode", server_frame(FIN | 0xB, ""), {"error"}},
        {"reserved bit", server_frame(FIN | 0x40 | 1, "hi"), {"error"}},
        {"fragmented control", server_frame(9, "p"), {"error"}},
        {"long control", server_frame(FIN | 9, std::string(126, 'p')), {"error"}},
        {"continuation with nothing to continue", server_frame(FIN, "x"), {"error"}},
        {"new message inside a fragmented one",
         server_frame(1, "a") + server_frame(FIN | 1, "b"),
         {"error"}},
        {"64-bit length with the top bit set",
         std::string("\x81\x7f\x80\0\0\0\0\0\0\x01", 10),
         {"error"}},
    };
    for (const Case& k : cases) {
        // One feed of everything, then single bytes, then 7, which cuts a 10-byte header in two,
        // then 8192, which spreads the 70000-byte payload over several feeds.
        for (size_t piece : {k.bytes.size(), size_t(1), size_t(7), size_t(8192)}) {
            EXPECT_EQ(read_in_pieces(k.bytes, piece ? piece : 1), k.seen)
                << k.what << " in pieces of " << piece;
        }
    }
}

TEST(WebSocketClient, PiecesAreNoLargerThanWhatArrived) {
    WS_Client c = opened();
    const std::string payload(20000, 'q');
    // A 4-byte header and 20000 bytes of payload make 20004, so the loop feeds 8192, 8192 and 3620
    // bytes.
    const std::string bytes = server_frame(FIN | 1, payload);
    Reader r;
    for (size_t at = 0; at < bytes.size(); at += 8192) {
        netproto::ws_client_feed(c, std::string_view(bytes).substr(at, 8192));
        // Draining after every feed is what lets the buffer be emptied before the next one.
        ASSERT_TRUE(r.take(c));
    }
    EXPECT_EQ(r.seen, std::vector<std::string>{"text:" + payload});
    // The first feed gives 8188 bytes of payload after the header and the second a full 8192, the
    // most one piece can hold here.
    EXPECT_LE(r.largest_piece, 8192u);
    // Payload is handed on as it arrives, never held until its frame is whole.
    EXPECT_LT(c.in.capacity(), 3 * 8192u);
}

TEST(WebSocketClient, PingsAndTheCloseAreAnsweredWithMaskedFrames) {
    WS_Client c = opened();
    Reader r;
    // Both frames arrive in one feed, so the ping must be answered on the way to the close. The
    // bytes 0x03 0xE9 are 1001, kept apart from "away" because a is a hex digit.
    netproto::ws_client_feed(c, server_frame(FIN | 9, "are you there") +
                                    server_frame(FIN | 8, std::string("\x03\xe9", 2) + "away"));
    EXPECT_FALSE(r.take(c));
    EXPECT_EQ(r.seen, std::vector<std::string>{"close:1001"});
    auto frames = client_frames(c.out);
    // Stops the test before the list is indexed if a frame was refused.
    ASSERT_EQ(frames.size(), 2u) << "the server's decoder refuses unmasked frames";
    EXPECT_EQ(frames[0], std::make_pair(WS_Op::Pong, std::string("are you there")));
    // The answer repeats the two code bytes and leaves out the reason text.
    EXPECT_EQ(frames[1], std::make_pair(WS_Op::Close, std::string("\x03\xe9", 2)));
}

TEST(WebSocketClient, OwnFramesAreMaskedWithAFreshKeyEachTime) {
    const std::string a = netproto::ws_client_frame(WS_Op::Text, "same text, long enough");
    const std::string b = netproto::ws_client_frame(WS_Op::Text, "same text, long enough");
    // The payloads are equal, so the frames can only differ through their mask keys.
    EXPECT_NE(a, b);
    // Joined end to end, the two frames must come apart again, which fails if either header gives
    // a wrong length or key position.
    EXPECT_EQ(client_frames(a + b), (std::vector<std::pair<WS_Op, std::string>>{
                                        {WS_Op::Text, "same text, long enough"},
                                        {WS_Op::Text, "same text, long enough"}}));
    // Large enough for the 64-bit length form, where the mask key follows ten header bytes, and
    // well under the server's own payload limit.
    const std::string big(70000, 'b');
    EXPECT_EQ(client_frames(netproto::ws_client_frame(WS_Op::Text, big)),
              (std::vector<std::pair<WS_Op, std::string>>{{WS_Op::Text, big}}));
}

// A message is dropped once its frames add up to more than the cap; the next one still arrives.
TEST(WebSocketClient, AMessageOverTheCapIsDroppedAndTheConnectionGoesOn) {
    const uint64_t cap = netproto::ws_client_max_message;
    // Writes just the header, so that a payload of hundreds of megabytes can be fed from one
    // reused chunk and not built in memory.
    auto header = [](uint8_t first, uint64_t n) {
        std::string h = netproto::ws_frame_header(WS_Op::Text, n);
        h[0] = static_cast<char>(first);
        return h;
    };
    // The second case adds up to cap - 1000 + 1001, one byte over, and can only be caught by a
    // total kept across frames. The third is over by its first header alone.
    struct Case {
        const char* what;
        std::vector<uint64_t> frames; // sizes; the last one final
        bool dropped;
    } cases[] = {
        {"exactly the cap over two frames", {cap - 1000, 1000}, false},
        {"one byte over in its second frame", {cap - 1000, 1001}, true},
        {"over in one frame", {cap + 1}, true},
    };
    const std::string chunk(1 << 20, 'm');
    for (const Case& k : cases) {
        WS_Client c = opened();
        // `text` counts the bytes of the message in progress in place of storing them; kept_max is
        // the largest buffer size seen when a piece was returned.
        uint64_t text = 0, kept_max = 0;
        std::vector<std::string> seen;
        auto take = [&] {
            for (;;) {
                WS_Piece p = netproto::ws_client_next(c);
                if (p.kind == WS_Piece_Kind::Need_More) return;
                kept_max = std::max<uint64_t>(kept_max, c.in.size());
                if (p.kind == WS_Piece_Kind::Utf8_Fragment)
                    text += p.bytes.size();
                else if (p.kind == WS_Piece_Kind::Utf8_Message) {
                    text += p.bytes.size();
                    seen.push_back("text:" + std::to_string(text));
                    text = 0;
                } else if (p.kind == WS_Piece_Kind::Dropped) {
                    // The parts counted so far are void, so the next message starts from zero.
                    text = 0;
                    seen.push_back("dropped");
                } else {
                    seen.push_back("other");
                }
            }
        };
        for (size_t i = 0; i < k.frames.size(); ++i) {
            const bool last = i + 1 == k.frames.size();
            // The first frame carries the text opcode and later ones the continuation opcode 0;
            // only the last has the final bit. Two frames thus start with 0x01 and 0x80.
            netproto::ws_client_feed(c, header((last ? FIN : 0) | (i ? 0 : 1), k.frames[i]));
            // Taking the pieces after each chunk keeps the buffer near one chunk in size, as a
            // reader on a socket would.
            for (uint64_t left = k.frames[i]; left;) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
                netproto::ws_client_feed(c, std::string_view(chunk).substr(0, n));
                left -= n;
                take();
            }
            take();
        }
        // A small message right behind shows that the client is still in step with the frame
        // boundaries. It has five bytes, hence "text:5" below.
        netproto::ws_client_feed(c, server_frame(FIN | 1, "after"));
        take();
        std::vector<std::string> want;
        if (k.dropped)
            want = {"dropped", "text:5"};
        else
            want = {"text:" + std::to_string(cap), "text:5"};
        EXPECT_EQ(seen, want) << k.what;
        // At most three chunks of 1 MiB may be buffered, against a message of about 256 MiB.
        EXPECT_LT(kept_max, 3 * chunk.size()) << k.what;
    }
}

// Lengths a server may write in the 64-bit form: a message past the cap is dropped as its bytes
// come, never held; a length with the top bit set, or a control frame past 125, ends the
// connection; either way nothing is reserved for the length declared.
TEST(WebSocketClient, AHugeDeclaredLengthIsNeverHeld) {
    // Always writes the 64-bit form, even where a shorter one would do, and takes the first byte
    // as it is.
    auto header = [](uint8_t first, uint64_t n) {
        std::string h(1, static_cast<char>(first));
        h.push_back(static_cast<char>(127));
        for (int s = 56; s >= 0; s -= 8) h.push_back(static_cast<char>((n >> s) & 0xFF));
        return h;
    };
    const std::string chunk(1 << 20, 'z');
    // 2^62 and 2^63 - 1 have the top bit clear, so they pass as lengths and are dropped for being
    // over the cap. From 2^63 up the header itself is an error. For control frames the limit of
    // 125 decides, whatever the top bit.
    struct Case {
        const char* what;
        std::string head;
        std::vector<std::string> seen;
    } cases[] = {
        {"text of 2^62", header(FIN | 1, uint64_t{1} << 62), {"dropped"}},
        {"binary of 2^63 - 1", header(FIN | 2, (uint64_t{1} << 63) - 1), {"dropped"}},
        {"text of 2^63", header(FIN | 1, uint64_t{1} << 63), {"error"}},
        {"text of 2^64 - 1", header(FIN | 1, ~uint64_t{0}), {"error"}},
        {"ping of 2^62", header(FIN | 9, uint64_t{1} << 62), {"error"}},
        {"close of 2^63 - 1", header(FIN | 8, (uint64_t{1} << 63) - 1), {"error"}},
    };
    for (const Case& k : cases) {
        WS_Client c = opened();
        Reader r;
        // The header alone is fed, so the first verdict must come before any payload byte.
        netproto::ws_client_feed(c, k.head);
        bool going = r.take(c);
        // A dropped message goes on swallowing payload, here 8 MiB of it; where the header was an
        // error the loop does not run.
        for (int i = 0; going && i < 8; ++i) {
            netproto::ws_client_feed(c, chunk);
            going = r.take(c);
            // Skipped bytes are consumed on every drain, so the buffer never holds two chunks'
            // worth.
            EXPECT_LT(c.in.size(), 2 * chunk.size()) << k.what;
        }
        // Dropped appears once although eight more chunks of the same message follow.
        EXPECT_EQ(r.seen, k.seen) << k.what;
        EXPECT_EQ(r.largest_piece, 0u) << k.what << ": nothing of a dropped message is handed on";
    }
}
