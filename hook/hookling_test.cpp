/*
 * Runs the hook program against a scripted world and checks the verdict, the bytes sent and the
 * number of calls made. `Fake` holds both the script and the record, and its `io` builds function
 * pointers that find it again through `ctx`. Its clock moves only by sleeps and scripted receives,
 * so two minutes of retries take no real time. The reply judge and the output line are also tested
 * directly, without a run.
 */
#include "hook/hookling.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

namespace {

using hookling::Verdict;

const std::string line_head =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":")";
const std::string line_middle = R"(","permissionDecisionReason":")";

// `escaped_reason` goes in as it stands, so each case spells out its JSON escapes and does not
// depend on the code under test.
std::string expected_line(const std::string& decision, const std::string& escaped_reason) {
    return line_head + decision + line_middle + escaped_reason + "\"}}\n";
}

// A scripted outside world: standard input, the environment, a socket that connects after a
// number of failures, and a clock that moves only when the program sleeps or a reply step says so.
struct Fake {
    std::string input;
    // A small value makes input arrive in pieces, which tests the read loop; the default hands
    // over as much as the caller asks for.
    size_t input_chunk = 1 << 30;
    size_t input_read = 0; // bytes handed out so far
    std::optional<std::string> env = std::string("/run/editor/editor-chat-1-00");
    bool trusted = true;
    std::vector<int> connect_errors; // one failure per attempt, then success
    std::optional<int> connect_error_forever;
    int connects = 0;
    std::string sent;
    // Counts over all sends together, the 4-byte prefix included. A send that would pass the limit
    // fails whole and records nothing.
    std::optional<size_t> send_fails_at; // the send that would pass this many bytes fails
    bool send_zero = false;
    std::deque<std::string> replies; // one per receive; none left: the editor closed
    int64_t ms_per_receive = 0;
    size_t largest_receive = 0;
    int receives = 0;
    int closes = 0;
    int64_t now = 1000;
    std::vector<int> sleeps;

    hookling::Io io() {
        hookling::Io io;
        // The Io points back at this object, so the Fake must stay in place for as long as the Io
        // is used.
        io.ctx = this;
        io.read_input = [](void* c, char* data, size_t size) -> ssize_t {
            Fake& f = *static_cast<Fake*>(c);
            // At the end of the input the last term is 0, and a count of 0 is how the end is told.
            const size_t n = std::min({size, f.input_chunk, f.input.size() - f.input_read});
            std::memcpy(data, f.input.data() + f.input_read, n);
            f.input_read += n;
            return static_cast<ssize_t>(n);
        };
        io.get_env = [](void* c, const char* name) -> const char* {
            Fake& f = *static_cast<Fake*>(c);
            EXPECT_STREQ(name, "EDITOR_HOOK_SOCK");
            return f.env ? f.env->c_str() : nullptr;
        };
        io.trusted_path = [](void* c, std::string_view) { return static_cast<Fake*>(c)->trusted; };
        io.connect = [](void* c, const std::string& path, int& error) {
            Fake& f = *static_cast<Fake*>(c);
            EXPECT_EQ(path, *f.env);
            // The attempt number picks the error: with two entries, attempts 0 and 1 fail and
            // attempt 2 gets the descriptor.
            const size_t attempt = static_cast<size_t>(f.connects++);
            if (f.connect_error_forever) {
                error = *f.connect_error_forever;
                return -1;
            }
            if (attempt < f.connect_errors.size()) {
                error = f.connect_errors[attempt];
                return -1;
            }
            // A fixed number that is not a real descriptor; the other functions expect it back,
            // which shows that the run passes on what connect gave.
            return 7;
        };
        io.send = [](void* c, int fd, const char* data, size_t size) -> ssize_t {
            Fake& f = *static_cast<Fake*>(c);
            EXPECT_EQ(fd, 7);
            if (f.send_zero) return 0;
            if (f.send_fails_at && f.sent.size() + size > *f.send_fails_at) return -1;
            f.sent.append(data, size);
            return static_cast<ssize_t>(size);
        };
        io.receive = [](void* c, int fd, char* data, size_t size) -> ssize_t {
            Fake& f = *static_cast<Fake*>(c);
            EXPECT_EQ(fd, 7);
            ++f.receives;
            f.largest_receive = std::max(f.largest_receive, size);
            // The clock moves before the reply is looked at, so even a receive that finds the
            // connection closed takes its time.
            f.now += f.ms_per_receive;
            if (f.replies.empty()) return 0;
            std::string& next = f.replies.front();
            const size_t n = std::min(size, next.size());
            std::memcpy(data, next.data(), n);
            // A reply longer than the space offered stays at the front with its rest, as a stream
            // would keep it for the next read.
            next.erase(0, n);
            if (next.empty()) f.replies.pop_front();
            return static_cast<ssize_t>(n);
        };
        io.close = [](void* c, int fd) {
            EXPECT_EQ(fd, 7);
            ++static_cast<Fake*>(c)->closes;
        };
        io.now_ms = [](void* c) { return static_cast<Fake*>(c)->now; };
        io.sleep_ms = [](void* c, int ms) {
            Fake& f = *static_cast<Fake*>(c);
            f.sleeps.push_back(ms);
            f.now += ms;
        };
        return io;
    }

    Verdict run() { return hookling::run(io()); }
};

// Only trailing line ends are trimmed, so a space after "allow" or before it spoils the word. A
// reason loses its leading blanks but keeps trailing ones, and a tab right after "deny" is no
// separator. The NUL case is built with its length, since a plain literal would stop at the NUL.
TEST(Hookling, JudgesReplies) {
    struct Case {
        std::string reply;
        bool allow;
        std::string reason;
    };
    const std::string long_text(2000, 'x');
    const Case cases[] = {
        {"allow\n", true, "approved in editor"},
        {"allow\r\n", true, "approved in editor"},
        {"allow", true, "approved in editor"},
        {"allow\r\r\n\n", true, "approved in editor"},
        {"deny\n", false, "denied in editor"},
        {"deny", false, "denied in editor"},
        {"deny \t  \n", false, "denied in editor"},
        {"deny denied in editor\n", false, "denied in editor"},
        {"deny session closed\n", false, "session closed"},
        {"deny   not now\n", false, "not now"},
        {"deny \tnot now \n", false, "not now "},
        {"deny line\nnext\n", false, "line\nnext"},
        {"deny\tnot now\n", false, "hookling: bad response"},
        {"denyx\n", false, "hookling: bad response"},
        {"allowx\n", false, "hookling: bad response"},
        {"allow \n", false, "hookling: bad response"},
        {"Allow\n", false, "hookling: bad response"},
        {"allow\nmore", false, "hookling: bad response"},
        {"\n", false, "hookling: bad response"},
        {"\r\n", false, "hookling: bad response"},
        {" allow\n", false, "hookling: bad response"},
        {std::string("allow\0\n", 7), false, "hookling: bad response"},
        {"", false, "hookling: no response"},
    };
    for (const Case& c : cases) {
        const Verdict v = hookling::judge_reply(c.reply);
        EXPECT_EQ(v.allow, c.allow) << c.reply;
        EXPECT_EQ(v.reason, c.reason) << c.reply;
    }
}

TEST(Hookling, VerdictLineIsExactAndEscapesTheReason) {
    // The exact sizes catch a slip in these two constants, which would otherwise shift what the
    // cases below expect.
    EXPECT_EQ(line_head.size(), 74u);
    EXPECT_EQ(line_middle.size(), 30u);
    struct Case {
        bool allow;
        std::string reason;
        std::string escaped;
    };
    // Control characters below 0x20 are escaped, by a short form where JSON has one. 0x7f and
    // higher bytes pass unchanged, even 0xff, which is not valid UTF-8.
    const Case cases[] = {
        {true, "approved in editor", "approved in editor"},
        {false, "say \"no\"", "say \\\"no\\\""},
        {false, "C:\\dir\\", "C:\\\\dir\\\\"},
        {false, "a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {false, "\x01", "\\u0001"},
        {false, std::string("\0\x1f\x1b", 3), "\\u0000\\u001f\\u001b"},
        {false, "\x7f ~ \xc3\xa9\xe2\x82\xac\xff", "\x7f ~ \xc3\xa9\xe2\x82\xac\xff"},
        {false, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hookling::verdict_line(Verdict{c.allow, c.reason}),
                  expected_line(c.allow ? "allow" : "deny", c.escaped));
}

TEST(Hookling, SendsOneRequestLine) {
    struct Case {
        std::string input;
        size_t chunk;
        std::string sent;
    };
    const std::string full(hookling::request_cap, 'j');
    // A line feed is added only when the last byte is not one, so "{}\n\n" keeps both of its own.
    // A full buffer without one sends 4 + request_cap + 1 bytes; with one as its last byte, one
    // fewer.
    const Case cases[] = {
        {R"({"tool_name":"Bash"})", 1 << 30, "REQ {\"tool_name\":\"Bash\"}\n"},
        {"{}\n", 1 << 30, "REQ {}\n"},
        {"{}\n\n", 1 << 30, "REQ {}\n\n"},
        {"abcdefg", 2, "REQ abcdefg\n"},
        {full, 1 << 30, "REQ " + full + "\n"},
        {full.substr(0, full.size() - 1) + "\n", 4096,
         "REQ " + full.substr(0, full.size() - 1) + "\n"},
    };
    for (const Case& c : cases) {
        Fake f;
        f.input = c.input;
        f.input_chunk = c.chunk;
        f.replies = {"allow\n"};
        const Verdict v = f.run();
        EXPECT_TRUE(v.allow);
        // Compared inside EXPECT_TRUE so that a failure prints a short excerpt and not a megabyte
        // of text.
        EXPECT_TRUE(f.sent == c.sent)
            << c.input.substr(0, 40) << " sent " << f.sent.size() << " bytes";
        EXPECT_EQ(f.closes, 1);
    }
}

TEST(Hookling, CutsInputAtTheCapAndReadsNoFurther) {
    Fake f;
    f.input = std::string(hookling::request_cap, 'a') + "TAIL";
    f.input_chunk = 65536;
    f.replies = {"allow\n"};
    EXPECT_TRUE(f.run().allow);
    // The four bytes of "TAIL" are never asked for: the loop stops once the buffer is full.
    EXPECT_EQ(f.input_read, hookling::request_cap);
    EXPECT_EQ(f.sent.size(), 4 + hookling::request_cap + 1);
    EXPECT_EQ(f.sent.substr(f.sent.size() - 2), "a\n");
}

TEST(Hookling, EveryFailureIsADenyWithItsReason) {
    struct Case {
        const char* name;
        void (*setup)(Fake&);
        std::string reason;
        int connects;
    };
    // The order of the checks shows in `connects`: the first four cases fail before any attempt. A
    // limit of 6 lets the 4-byte prefix pass and stops the payload, while 0 stops the prefix
    // already.
    const Case cases[] = {
        {"empty stdin", [](Fake& f) { f.input.clear(); }, "hookling: empty stdin", 0},
        {"no variable", [](Fake& f) { f.env.reset(); }, "hookling: EDITOR_HOOK_SOCK unset", 0},
        {"empty variable", [](Fake& f) { f.env = ""; }, "hookling: EDITOR_HOOK_SOCK unset", 0},
        {"untrusted", [](Fake& f) { f.trusted = false; }, "hookling: untrusted pipe path", 0},
        {"access refused", [](Fake& f) { f.connect_error_forever = EACCES; },
         "hookling: pipe connect failed", 1},
        {"path too long", [](Fake& f) { f.connect_error_forever = ENAMETOOLONG; },
         "hookling: pipe connect failed", 1},
        {"prefix write", [](Fake& f) { f.send_fails_at = 0; }, "hookling: write prefix", 1},
        {"payload write", [](Fake& f) { f.send_fails_at = 6; }, "hookling: write payload", 1},
        {"zero-byte write", [](Fake& f) { f.send_zero = true; }, "hookling: write prefix", 1},
        {"silent close", [](Fake& f) { f.replies.clear(); }, "hookling: no response", 1},
        {"bad reply", [](Fake& f) { f.replies = {"yes\n"}; }, "hookling: bad response", 1},
    };
    for (const Case& c : cases) {
        Fake f;
        f.input = R"({"tool_name":"Write"})";
        f.replies = {"allow\n"};
        // Runs after the good defaults are set, so each case breaks just one thing.
        c.setup(f);
        const Verdict v = f.run();
        EXPECT_FALSE(v.allow) << c.name;
        EXPECT_EQ(v.reason, c.reason) << c.name;
        EXPECT_EQ(f.connects, c.connects) << c.name;
        // One close is due exactly when a connection was made. The refused cases have no
        // descriptor to close.
        EXPECT_EQ(f.closes,
                  f.connects > 0 && f.connect_errors.empty() && !f.connect_error_forever ? 1 : 0)
            << c.name;
        EXPECT_TRUE(f.sleeps.empty()) << c.name;
    }
}

TEST(Hookling, PayloadWriteOfZeroBytesFails) {
    Fake f;
    f.input = "{}";
    f.replies = {"allow\n"};
    hookling::Io io = f.io();
    // The prefix goes through; the payload's first write passes nothing.
    io.send = [](void* c, int, const char* data, size_t size) -> ssize_t {
        Fake& fake = *static_cast<Fake*>(c);
        // `sent` is empty only before the prefix, so this lets the first send through and answers
        // 0 to the later ones.
        if (!fake.sent.empty()) return 0;
        fake.sent.append(data, size);
        return static_cast<ssize_t>(size);
    };
    const Verdict v = hookling::run(io);
    EXPECT_EQ(v.reason, "hookling: write payload");
    EXPECT_EQ(f.sent, "REQ ");
    EXPECT_EQ(f.closes, 1);
}

TEST(Hookling, RetriesAMissingOrBusySocket) {
    Fake f;
    f.input = "{}";
    // Five failures mean five sleeps and a sixth attempt that connects. ENOENT returns after
    // ECONNREFUSED, so the kinds may mix in any order.
    f.connect_errors = {ENOENT, ENOENT, ECONNREFUSED, ENOENT, EAGAIN};
    f.replies = {"deny not that file\n"};
    const Verdict v = f.run();
    EXPECT_FALSE(v.allow);
    EXPECT_EQ(v.reason, "not that file");
    EXPECT_EQ(f.connects, 6);
    EXPECT_EQ(f.sleeps, std::vector<int>(5, hookling::retry_sleep_ms));
    EXPECT_EQ(f.sent, "REQ {}\n");
}

TEST(Hookling, GivesUpConnectingAfterTwoMinutes) {
    for (int error : {ENOENT, ECONNREFUSED}) {
        Fake f;
        f.input = "{}";
        f.connect_error_forever = error;
        const int64_t start = f.now;
        const Verdict v = f.run();
        EXPECT_EQ(v.reason, "hookling: pipe connect failed") << error;
        EXPECT_GE(f.now - start, hookling::connect_limit_ms) << error;
        // The clock moves in steps of 50 ms and the limit is a multiple of that, so the run ends
        // at 120000 ms, less than one sleep over.
        EXPECT_LT(f.now - start, hookling::connect_limit_ms + hookling::retry_sleep_ms) << error;
        EXPECT_EQ(f.connects, static_cast<int>(f.sleeps.size()) + 1) << error;
        EXPECT_EQ(f.closes, 0);
    }
    // A socket that appears just before the limit is still used.
    Fake f;
    f.input = "{}";
    // That is 120000 / 50 - 1 = 2399 failures. The attempt that succeeds comes after 2399 sleeps,
    // at 119950 ms, one sleep short of the limit.
    f.connect_errors.assign(hookling::connect_limit_ms / hookling::retry_sleep_ms - 1, ENOENT);
    f.replies = {"allow\n"};
    EXPECT_TRUE(f.run().allow);
}

TEST(Hookling, WaitsForTheReplyWhileTheConnectionIsOpen) {
    Fake f;
    f.input = "{}";
    f.replies = {"de", "ny ", "not ", "today\r\n", "allow\n"};
    // Four receives take 240000 ms, twice the connect limit, which shows that the limit does not
    // cover the wait for a reply.
    f.ms_per_receive = 60000; // the user takes minutes to answer
    const Verdict v = f.run();
    EXPECT_FALSE(v.allow);
    EXPECT_EQ(v.reason, "not today");
    // The fourth piece holds the line feed, so the "allow" queued behind it is not read and cannot
    // change the verdict.
    EXPECT_EQ(f.receives, 4) << "reading stops at the line feed";
    EXPECT_TRUE(f.sleeps.empty());
    EXPECT_EQ(f.closes, 1);
}

TEST(Hookling, CutsALongReplyAtItsCap) {
    struct Case {
        std::string reply;
        bool allow;
        std::string reason;
    };
    // Only the first 1023 bytes count. In the first case "deny " takes 5 of them and leaves 1018
    // for the reason; in the last the cut falls among the spaces, so the "x" is lost and the
    // default reason stands.
    const Case cases[] = {
        {"deny " + std::string(2000, 'r') + "\n", false, std::string(hookling::reply_cap - 5, 'r')},
        {std::string(hookling::reply_cap, 'a') + "\n", false, "hookling: bad response"},
        {"deny" + std::string(1500, ' ') + "x\n", false, "denied in editor"},
    };
    for (const Case& c : cases) {
        Fake f;
        f.input = "{}";
        f.replies = {c.reply};
        const Verdict v = f.run();
        EXPECT_EQ(v.allow, c.allow);
        EXPECT_EQ(v.reason, c.reason);
        // The first receive offers the whole cap, and the spare byte of the buffer is never
        // offered.
        EXPECT_EQ(f.largest_receive, hookling::reply_cap);
    }
}

} // namespace
