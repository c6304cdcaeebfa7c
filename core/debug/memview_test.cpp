/*
 * Checks the memory view at three levels: address finding and lldb parsing against a bare client,
 * the formatted text against views built by hand, and the whole pane inside a pane tree. The first
 * group scripts an evaluate reply and looks at the request that follows; the last goes through
 * mem_command, answers the readMemory request and compares the editor's text. Both fixtures use
 * the global debug::mem_view, so they reset it before and after a test. A request must be taken
 * with sent() before it can be answered, because the reply has to carry its sequence number.
 */
#include "core/debug/memview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/debug/pane_rows.h"
#include "core/debug/test_support.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/panetree/tree_test_support.h"

using namespace debug_test;

namespace {

// Ending the session keeps the expression, count and format on purpose, so those are put back by
// hand here; without that, a count or binary format set by one test would show up in the next.
void reset_view() {
    debug::Mem_View& m = debug::mem_view;
    debug::mem_session_end();
    m.expression.clear();
    m.count = 256;
    m.format = 0;
    m.fresh = false;
}

// A paused client registered as the session, its requests read back as bodies.
struct Mem : Dap {
    // Frame id 11 is the one the lldb request further down must carry as its frameId. The events
    // of the stop itself are taken here, so a test that compares events sees just its own.
    void SetUp() override {
        Dap::SetUp();
        reset_view();
        start();
        stop_with(R"([{"id":11,"name":"main","line":7}])");
        events();
        debug::session = c;
    }
    void TearDown() override {
        reset_view();
        Dap::TearDown();
    }
    // Starts a read of `expr` and answers its first evaluate with `body`; the requests that follow.
    std::vector<std::string> resolve(std::string_view expr, std::string_view body,
                                     int64_t second_try = 0) {
        // The read's fields are filled in by hand and _mem_evaluate is called directly, which lets
        // a case choose second_try itself. The generation goes up on each call, so one case's read
        // is distinct from the one before it.
        c->mem_generation += 1;
        c->mem_count = 16;
        c->mem_offset = 0;
        c->mem_expression = expr;
        debug::_mem_evaluate(c, expr, second_try);
        auto s = sent();
        EXPECT_EQ(s.size(), 1u);
        // EXPECT does not stop the test, so this return keeps s[0] from being read out of an empty
        // list.
        if (s.empty()) return {};
        reply(seq_of(s[0]), "evaluate", body);
        return sent();
    }
};

std::string expression_of(const std::string& body) {
    auto o = parsed(body);
    return std::string(o.at("arguments").at("expression").as_string());
}

} // namespace

// A second_try of 0 stands for the first evaluation and 1 for the follow-up one. Strings and
// slices are asked again as "(s).data", other results without a usable address as "&(s)". On the
// follow-up there is no third question: the string's own result is then read as an address, and a
// result without one fails. The address is cut after 16 hex digits, so 0x123456789abcdef012 loses
// its final "12".
TEST_F(Mem, AnAddressIsTriedAsDataPointerReferenceHexLiteralThenTheExpressionsAddress) {
    c->supports_read_memory = true;
    struct Case {
        const char* what;
        int64_t second_try;
        const char* body;
        const char* next; // "read <hex>", "eval <expression>" or "fail <text>"
    } cases[] = {
        {"a string", 0, R"({"result":"\"hi\"","type":"string"})", "eval (s).data"},
        {"a slice", 0, R"({"result":"{...}","type":"[]u8"})", "eval (s).data"},
        {"a string's data found", 1, R"({"result":"0x10","type":"string"})", "read 0x10"},
        {"a memory reference", 0, R"({"result":"{...}","type":"T","memoryReference":"0x2000"})",
         "read 0x2000"},
        {"an unreadable memory reference", 0,
         R"({"result":"0x30","type":"T *","memoryReference":"here"})", "read 0x30"},
        {"a pointer", 0, R"({"result":"0x00007ffc12345678","type":"int *"})",
         "read 0x7ffc12345678"},
        {"a typed pointer", 0, R"({"result":"(char *) 0x1000 \"abc\"","type":"char *"})",
         "read 0x1000"},
        {"after an at sign", 0, R"({"result":"point @ 0xABC","type":"point"})", "read 0xabc"},
        {"16 digits at most", 0, R"({"result":"0x123456789abcdef012","type":"T"})",
         "read 0x123456789abcdef0"},
        {"a struct", 0, R"({"result":"{x = 0x10}","type":"point"})", "eval &(s)"},
        {"a number", 0, R"({"result":"42","type":"int"})", "eval &(s)"},
        {"no address at all", 1, R"({"result":"{x = 0x10}","type":"point"})",
         "fail not an address: {x = 0x10}"},
    };
    for (const Case& k : cases) {
        auto next = resolve("s", k.body, k.second_try);
        // Taken for every case, even when a request was sent, so that a leftover event cannot be
        // counted in the next one.
        auto got = events();
        // Whatever followed the reply is turned into one short text to compare. A failure is an
        // event that ends in "unreadable " and the message; 11 is the length of that word with its
        // space, so the message alone is kept.
        std::string seen;
        if (!next.empty() && command_of(next[0]) == "readMemory")
            seen = "read " +
                   std::string(parsed(next[0]).at("arguments").at("memoryReference").as_string());
        else if (!next.empty())
            seen = "eval " + expression_of(next[0]);
        else if (got.size() == 1 && got[0].rfind("mem fail", 0) == 0)
            seen = "fail " + got[0].substr(got[0].find("unreadable ") + 11);
        EXPECT_EQ(seen, k.next) << k.what;
    }
}

// The 16 in the command is the mem_count that resolve set, and the address is the pointer's value.
// The command travels as an evaluate in the repl context, with a backtick in front to mark it as
// an lldb command rather than an expression.
TEST_F(Mem, WithoutReadMemoryLldbPrintsTheBytes) {
    auto next = resolve("p", R"({"result":"0x1000","type":"int *"})");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(arguments_of(next[0]),
              R"({"expression":"`memory read --size 1 --format y --num-per-line 16 --count 16 )"
              R"(--force 0x1000","frameId":11,"context":"repl"})");
}

TEST(LldbMemoryRead, TheDumpIsReadAndTheCharactersBesideItAreNot) {
    const std::string row1 = "0x00001000: 68 65 6c 6c 6f 20 6f 64 69 6e 00 01 02 03 04 05  hello "
                             "odin......";
    // The character column of these bytes starts with a word that looks like a byte.
    const std::string row2 = "0x00001010: 61 62 20 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f  ab "
                             "cdefghijklmno";
    // The short line shows why the count matters: 20 is 16 plus 4, and the "ab" beside the last
    // four bytes would otherwise pass for a 21st. A reply with fewer bytes than asked is still ok,
    // while an error line anywhere discards the bytes already parsed and leaves address 0. A word
    // that is no byte, such as "zz", ends its line without failing the reply.
    struct Case {
        const char* what;
        std::string text;
        int64_t count;
        bool ok;
        uint64_t address;
        size_t bytes;
        std::string error;
    } cases[] = {
        {"echo and two lines", "(lldb) memory read 0x1000\n" + row1 + "\n" + row2 + "\n", 32, true,
         0x1000, 32, ""},
        {"a short last line",
         row1 + "\n0x00001010: 61 62 63 64                                "
                "      ab cd\n",
         20, true, 0x1000, 20, ""},
        {"fewer bytes than asked", row1 + "\n" + row2, 48, true, 0x1000, 32, ""},
        {"an error after data", row1 + "\n  error: memory read failed for 0x1010\n" + row2, 32,
         false, 0, 0, "error: memory read failed for 0x1010"},
        {"no address line", "nothing here\nat all: really", 16, false, 0, 0, "no memory in reply"},
        {"empty", "", 16, false, 0, 0, "no memory in reply"},
        {"prefixed words", "0x20: 0x41 0x42 zz", 16, true, 0x20, 2, ""},
    };
    for (const Case& k : cases) {
        debug::Lldb_Memory r = debug::_parse_lldb_memory_read(k.text, k.count);
        EXPECT_EQ(r.ok, k.ok) << k.what;
        EXPECT_EQ(r.address, k.address) << k.what;
        EXPECT_EQ(r.bytes.size(), k.bytes) << k.what;
        EXPECT_EQ(r.error, k.error) << k.what;
    }
    // The sizes above cannot tell which words were taken. The second row's 16 bytes spell exactly
    // the text beside it, so a character word read as a byte, or a byte skipped, would show here.
    debug::Lldb_Memory two = debug::_parse_lldb_memory_read(row1 + "\n" + row2, 32);
    EXPECT_EQ(two.bytes.substr(0, 10), "hello odin");
    EXPECT_EQ(two.bytes.substr(16), "ab cdefghijklmno");
}

// 48 bytes are asked for and two rows of 16 come back, so 32 are read and 48 - 32 = 16 are
// reported unreadable. The 4096 in the event is 0x1000 in decimal, taken from the first row.
TEST_F(Mem, AnLldbReplyShortOfTheCountLeavesTheRestUnreadable) {
    c->mem_generation += 1;
    c->mem_count = 48;
    c->mem_offset = 0;
    debug::_mem_read(c, 0x1000);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    const std::string row = "0x00001000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  ...";
    const std::string result = "(lldb) memory read\n" + row + "\n" + row;
    // Built as a JSON object because the result holds line feeds, which must be escaped inside a
    // JSON string; the serializer does that.
    boost::json::object body;
    body["result"] = result;
    reply(seq_of(s[0]), "evaluate", boost::json::serialize(body));
    EXPECT_EQ(events(), std::vector<std::string>{"mem ok 4096 32 bytes 16 unreadable "});
}

namespace {

// reading stays false and read_error empty, which is what gives the header with address, size and
// format. The bytes are copied with assign because the view's vector uses another allocator type
// than the argument.
debug::Mem_View view_of(std::vector<uint8_t> bytes, int64_t unreadable, uint8_t format = 0) {
    debug::Mem_View m;
    m.expression = "buf";
    m.address = 0x1000;
    m.bytes.assign(bytes.begin(), bytes.end());
    m.unreadable = unreadable;
    m.format = format;
    return m;
}

std::string blanks(size_t n) {
    return std::string(n, ' ');
}

// Bytes rising by one from `from`, wrapping after 0xff. From the default 0x41, nine bytes are 41
// to 49, which the character column shows as A to I.
std::vector<uint8_t> counting(size_t n, uint8_t from = 0x41) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(from + i));
    return out;
}

} // namespace

// A hex cell takes three columns and the gap after the eighth cell one more. Nine bytes therefore
// leave 7 * 3 blanks, but four bytes leave 12 * 3 + 1, since they end before the gap. Binary cells
// take nine columns and have no middle gap. Unreadable bytes are counted in the header and shown
// as question marks; a negative count of them is treated as zero.
TEST(MemFormat, RowsCellsAndTheCharacterColumn) {
    struct Case {
        const char* what;
        debug::Mem_View view;
        std::string text;
    } cases[] = {
        {"one past the middle", view_of(counting(9), 0),
         "buf  @ 0x1000  9 bytes  hex\n\n"
         "0x0000000000001000  41 42 43 44 45 46 47 48  49" +
             blanks(7 * 3) + "  |ABCDEFGH I|"},
        {"10 read and 6 unreadable",
         view_of({0x41, 0x00, 0x7f, 0x20, 0x7e, 0x42, 0x43, 0x44, 0x45, 0x46}, 6),
         "buf  @ 0x1000  16 bytes  hex\n\n"
         "0x0000000000001000  41 00 7f 20 7e 42 43 44  45 46 ?? ?? ?? ?? ?? ??  "
         "|A.. ~BCD EF??????|"},
        {"a last row of 4", view_of(counting(20), 0),
         "buf  @ 0x1000  20 bytes  hex\n\n"
         "0x0000000000001000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  "
         "|ABCDEFGH IJKLMNOP|\n"
         "0x0000000000001010  51 52 53 54" +
             blanks(12 * 3 + 1) + "  |QRST|"},
        {"binary", view_of({0xA5, 0x01}, 1, 1),
         "buf  @ 0x1000  3 bytes  binary\n\n"
         "0x0000000000001000  10100101 00000001 ????????" +
             blanks(5 * 9) + "  |..?|"},
        {"no bytes", view_of({}, 0), "buf  @ 0x1000  0 bytes  hex\n"},
        {"a negative unreadable count", view_of({0x41}, -3),
         "buf  @ 0x1000  1 bytes  hex\n\n"
         "0x0000000000001000  41" +
             blanks(15 * 3 + 1) + "  |A|"},
    };
    for (const Case& k : cases) EXPECT_EQ(debug::mem_format(k.view), k.text) << k.what;

    // While a first read is under way there is no address to show, so the header holds just the
    // expression and the reading mark.
    debug::Mem_View reading = view_of({}, 0);
    reading.reading = true;
    EXPECT_EQ(debug::mem_format(reading), "buf  (reading\xE2\x80\xA6)\n");
    // A failed read must not hide the bytes read earlier. The 40 characters compared are the 36 of
    // the header, two line feeds and the "0x" that starts the first row.
    debug::Mem_View failed = view_of(counting(4), 0);
    failed.read_error = "error: no memory";
    EXPECT_EQ(debug::mem_format(failed).substr(0, 40),
              "buf  (read failed: error: no memory)\n\n0x");
}

namespace {

// The view in a pane tree, with a paused session answering nothing by itself.
struct Mem_Pane : panetree_test::Tree_Test {
    debug::Client* c = nullptr;
    void SetUp() override {
        Tree_Test::SetUp();
        debug_test::reset_globals();
        reset_view();
        c = debug::create();
        debug::initialize(c, "/work/a.out", "/work", {});
        // Takes away the requests that initialize sent, so that the first sent() in a test returns
        // the memory request. The paused state and the frame are then set by hand instead of by a
        // scripted stop.
        drain(c);
        c->state = debug::State::Paused;
        c->selected_frame_id = 3;
        c->supports_read_memory = true;
        debug::session_register(c);
    }
    // The view is reset first because that closes its pane, which needs the pane tree. The session
    // is unregistered before the client is destroyed, so the global never points at a destroyed
    // one.
    void TearDown() override {
        reset_view();
        debug::session_register(nullptr);
        debug::destroy(c);
        debug_test::reset_globals();
        Tree_Test::TearDown();
    }
    std::vector<std::string> sent() { return bodies(drain(c)); }
    std::string memory_ref(const std::string& body) {
        auto o = parsed(body);
        return std::string(o.at("arguments").at("memoryReference").as_string());
    }
    // The data is Base64, as DAP's readMemory sends it. Feeding the reply is not enough:
    // drain_events has to run before the view and the pane's text are compared.
    void answer_read(const std::string& request, std::string_view address, std::string_view data) {
        debug::feed(c,
                    framed(std::string("{\"seq\":0,\"type\":\"response\",\"request_seq\":") +
                           std::to_string(seq_of(request)) +
                           ",\"success\":true,\"command\":\"readMemory\",\"body\":{"
                           "\"address\":\"" +
                           std::string(address) + "\",\"data\":\"" + std::string(data) + "\"}}"));
        debug::drain_events();
    }
    std::string pane_text() {
        return debug::mem_view.editor
                   ? std::string(editor::_rope_text(debug::mem_view.editor->rope))
                   : "";
    }
};

} // namespace

// The counts show both limits: 8 becomes 16 and 100000 becomes 65536. The cases depend on their
// order, since the count of 0 in the third keeps the 65536 of the second. 40 stays 40, so a count
// within the limits is not rounded to whole rows.
TEST_F(Mem_Pane, CountsAreClampedAndAPlainNumberIsReadWithoutEvaluating) {
    struct Case {
        const char* expr;
        int64_t count;
        int64_t want;
    } cases[] = {
        {"0x1000", 8, 16}, {"0x1000 ", 100000, 65536}, {"4096", 0, 65536}, {"+64", 40, 40}};
    for (const Case& k : cases) {
        debug::mem_command(k.expr, k.count);
        auto s = sent();
        ASSERT_EQ(s.size(), 1u) << k.expr;
        EXPECT_EQ(command_of(s[0]), "readMemory") << k.expr;
        EXPECT_EQ(parsed(s[0]).at("arguments").at("count").as_int64(), k.want) << k.expr;
        EXPECT_EQ(c->mem_count, k.want);
    }
    EXPECT_EQ(debug::mem_view.expression, "+64");
}

TEST_F(Mem_Pane, TheViewOpensPagesSwitchesFormatAndOutlivesTheSession) {
    debug::mem_command("0x10", 32);
    ASSERT_NE(debug::mem_view.editor, nullptr);
    EXPECT_EQ(focused(), debug::mem_view.editor);
    EXPECT_EQ(editor::editor_path(debug::mem_view.editor), "[memory]");
    EXPECT_EQ(debug::mem_view.editor->picker, editor::PickerKind::DbgMemory);
    EXPECT_EQ(pane_text(), "0x10  (reading\xE2\x80\xA6)\n");
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(memory_ref(s[0]), "0x10");
    // Paging needs a first read.
    debug::mem_page(1);
    EXPECT_TRUE(sent().empty());
    answer_read(s[0], "0x10", "QUJD");
    EXPECT_EQ(pane_text(), "0x10  @ 0x10  3 bytes  hex\n\n"
                           "0x0000000000000010  41 42 43" +
                               std::string(13 * 3 + 1, ' ') + "  |ABC|");
    // Forward one page, then back twice: the second goes no lower than address 0.
    debug::mem_page(1);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    // A page is as long as the count: 0x10 + 32 = 0x30.
    EXPECT_EQ(memory_ref(s[0]), "0x30");
    answer_read(s[0], "0x30", "RA==");
    debug::mem_page(-1);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(memory_ref(s[0]), "0x10");
    answer_read(s[0], "0x10", "RA==");
    debug::mem_page(-1);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(memory_ref(s[0]), "0x0");
    answer_read(s[0], "0x0", "RA==");
    // The base is 16, so a full page back would end at 16 - 32, below zero. The offset stops at
    // -16, which is address 0.
    EXPECT_EQ(debug::mem_view.page_offset, -16);

    // Binary at once, without a message; a failed page keeps the old bytes on screen.
    editor::Editor* pane = debug::mem_view.editor;
    pane->status.clear();
    pane->action_line = 1;
    debug::action_mem_set_mode(pane);
    EXPECT_EQ(pane->status.view(), "");
    // "RA==" decodes to the single byte 0x44, whose bits are 01000100, so the page on screen was
    // formatted again without a new read.
    EXPECT_NE(pane_text().find("01000100"), std::string::npos) << pane_text();
    c->state = debug::State::Running;
    debug::mem_page(1);
    EXPECT_EQ(focused()->status.view(), "dbg: not paused");
    EXPECT_EQ(debug::mem_view.page_offset, -16) << "a refused page changes nothing";
    c->state = debug::State::Paused;

    // The session ends: the pane goes, the expression, count and format stay.
    debug::mem_session_end();
    EXPECT_EQ(debug::mem_view.editor, nullptr);
    EXPECT_FALSE(debug::mem_view.resolved);
    pane = focused();
    pane->action_line = -1;
    debug::action_mem_set_mode(pane);
    // The mode was binary before the session ended, so a toggle that reports hex shows the format
    // was kept.
    EXPECT_EQ(pane->status.view(), "mem: hex");
    debug::mem_command("", 0);
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    // The last address read was 0x0, so asking for 0x10 again shows that a new command starts from
    // page offset 0, with the old expression and the count of 32.
    EXPECT_EQ(memory_ref(s[0]), "0x10");
    EXPECT_EQ(parsed(s[0]).at("arguments").at("count").as_int64(), 32);
}

// The state and backend are put right after each refusal, so each message has a single cause. No
// pane may open for a refused command, and the last check covers them all: none may have sent a
// request.
TEST_F(Mem_Pane, RefusalsSayWhy) {
    debug::mem_command("", 0);
    EXPECT_EQ(focused()->status.view(), "E: usage :mem <expr> [<count>]");
    c->state = debug::State::Running;
    debug::mem_command("p", 0);
    EXPECT_EQ(focused()->status.view(), "dbg: not paused");
    EXPECT_EQ(debug::mem_view.editor, nullptr);
    c->state = debug::State::Paused;
    c->backend = debug::Backend_Kind::Dart_Vm;
    debug::mem_command("p", 0);
    EXPECT_EQ(focused()->status.view(), "dbg: this backend cannot read memory");
    c->backend = debug::Backend_Kind::Dap;
    debug::session_register(nullptr);
    debug::mem_command("p", 0);
    EXPECT_EQ(focused()->status.view(), "dbg: not running");
    EXPECT_TRUE(sent().empty());
}

// "&x" is no plain number, so the first request is an evaluate. Its failure ends the read at once,
// and the pane that was already opened has to show the reason.
TEST_F(Mem_Pane, AFailedReadShowsInTheHeaderAndOnTheStatusLine) {
    debug::mem_command("&x", 32);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    debug::feed(c, framed("{\"seq\":0,\"type\":\"response\",\"request_seq\":" +
                          std::to_string(seq_of(s[0])) +
                          ",\"success\":false,\"command\":\"evaluate\",\"message\":\"no x\"}"));
    debug::drain_events();
    EXPECT_EQ(pane_text(), "&x  (read failed: no x)\n");
    EXPECT_EQ(focused()->status.view(), "mem: no x");
}

// Only the bytes asked for are decoded from an answer: characters past them are never read, so
// an answer far longer than the count (and not Base64 at its end) still shows its first bytes.
TEST_F(Mem_Pane, AnAnswerLongerThanTheCountIsDecodedOnlyAsFarAsItIsShown) {
    debug::mem_command("0x10", 16);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    // "ABCDEFGHPQRSTUVWXY", then a megabyte that is no Base64 at all.
    answer_read(s[0], "0x10", "QUJDREVGR0hQUVJTVFVWV1hZ" + std::string(size_t{1} << 20, '!'));
    // The 24 Base64 characters hold 18 bytes and 16 were asked for, so the row ends at 57 and the
    // last two, X and Y, are not shown.
    EXPECT_EQ(pane_text(), "0x10  @ 0x10  16 bytes  hex\n\n"
                           "0x0000000000000010  41 42 43 44 45 46 47 48  50 51 52 53 54 55 56 57"
                           "  |ABCDEFGH PQRSTUVW|");
}
