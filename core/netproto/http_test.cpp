/*
 * These tests drive the head scanner and the request parser with literal byte strings. The first
 * test carries `scanned` from one call to the next as bytes arrive, and sets it back to 0 whenever
 * it turns to an unrelated buffer. The others hand heads straight to the parser, without the
 * closing delimiter that the scanner would have found.
 */
#include "core/netproto/http.h"

#include <gtest/gtest.h>

using netproto::Request;

TEST(HttpHead, ScanFindsTheEndAcrossPiecesAndCapsTheSize) {
    // The piece ends inside the delimiter, so the resumed scan must still match one whose first
    // byte arrived earlier.
    std::string buf = "POST /mcp HTTP/1.1\r\nHost: x\r";
    size_t scanned = 0;
    EXPECT_EQ(netproto::scan_head(buf, scanned).status, netproto::Scan_Status::Need_More);
    buf += "\n\r\nbody";
    netproto::Head_Scan s = netproto::scan_head(buf, scanned);
    ASSERT_EQ(s.status, netproto::Scan_Status::Done);
    EXPECT_EQ(buf.substr(0, s.head_len), "POST /mcp HTTP/1.1\r\nHost: x");

    // Exactly max_head bytes without a delimiter may still grow; one byte more is refused.
    std::string big(netproto::max_head, 'a');
    scanned = 0;
    EXPECT_EQ(netproto::scan_head(big, scanned).status, netproto::Scan_Status::Need_More);
    big += "a";
    EXPECT_EQ(netproto::scan_head(big, scanned).status, netproto::Scan_Status::Too_Large);
    // A complete head is still too large when its delimiter ends past the limit.
    std::string whole = "GET / HTTP/1.1\r\nX: " + std::string(netproto::max_head, 'c') + "\r\n\r\n";
    scanned = 0;
    EXPECT_EQ(netproto::scan_head(whole, scanned).status, netproto::Scan_Status::Too_Large);
    // The line is 16 bytes, the filler 16364 and the delimiter 4, which makes 16384: the delimiter
    // ends exactly on the limit.
    std::string edge = "GET / HTTP/1.1\r\n";
    edge += std::string(netproto::max_head - edge.size() - 4, 'd') + "\r\n\r\n";
    scanned = 0;
    EXPECT_EQ(netproto::scan_head(edge, scanned).status, netproto::Scan_Status::Done);
    // A head that ends inside the buffered bytes is fine even when more follows.
    std::string ok = "GET / HTTP/1.1\r\n\r\n" + std::string(netproto::max_head * 2, 'b');
    scanned = 0;
    EXPECT_EQ(netproto::scan_head(ok, scanned).status, netproto::Scan_Status::Done);
}

TEST(HttpHead, ParsesTheRequestLineAndHeaders) {
    Request r;
    ASSERT_TRUE(netproto::parse_request(
        "POST  /mcp?x=1 HTTP/1.1\r\nHost:  127.0.0.1:5 \r\nX-Thing: a\r\n\r\nx-thing: b\r\nEmpty:",
        r));
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/mcp?x=1");
    EXPECT_EQ(r.path, "/mcp");
    EXPECT_EQ(r.query, "x=1");
    EXPECT_EQ(*r.header("host"), "127.0.0.1:5");
    EXPECT_EQ(*r.header("x-thing"), "b"); // a later header of the same name replaces the earlier
    // A header without a value is stored as an empty string, while an absent one gives null.
    ASSERT_NE(r.header("empty"), nullptr);
    EXPECT_EQ(*r.header("empty"), "");
    EXPECT_EQ(r.header("missing"), nullptr);
}

TEST(HttpHead, RefusesMalformedHeads) {
    const char* bad[] = {
        "GET /",
        "GET / HTTP/1.1 extra",
        "GET / HTTP/2",
        "GET / HTTP/1.1\r\nNoColon",
        "GET / HTTP/1.1\r\n: value",
        "",
    };
    for (const char* h : bad) {
        Request r;
        EXPECT_FALSE(netproto::parse_request(h, r)) << h;
    }
    Request r;
    EXPECT_TRUE(netproto::parse_request("GET / HTTP/1.0", r));
}
