/*
 * Feeds bytes to the chat parser, drains its queue and compares the events as one string. That
 * string gives each event's number and the fields that are not empty or zero, so order, count and
 * content are checked together. One full turn is the reference: it is fed whole, in two pieces,
 * byte by byte, and after hostile input. Smaller tests feed a few lines for the edge cases, and
 * some also read the parser's fields directly.
 */
#include "core/chat/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using chat::Event;
using chat::Event_Kind;

// Ties a parser to a scope, so it is destroyed even when a failed ASSERT returns early from the
// test. It owns the raw pointer and must not be copied, since both copies would destroy the same
// parser.
struct Parser_Ptr {
    chat::Parser* p;
    explicit Parser_Ptr(chat::Parser_Kind k = chat::Parser_Kind::Claude_Stream_Json)
        : p(chat::parser_init(k)) {}
    ~Parser_Ptr() { chat::parser_destroy(p); }
};

std::vector<Event> drain(chat::Parser* p) {
    std::vector<Event> out;
    while (auto ev = chat::pop_event(p)) out.push_back(*ev);
    return out;
}

// Uses a new parser for each call, so neither the model nor open blocks carry over from an earlier
// call. The stream must end in a newline, or its last line stays buffered and gives nothing.
std::vector<Event> events_of(std::string_view stream) {
    Parser_Ptr p;
    chat::parser_feed(p.p, stream);
    return drain(p.p);
}

// A compact description of events, so that whole sequences compare at once.
std::string describe(const std::vector<Event>& events) {
    std::string out;
    for (const Event& e : events) {
        out += std::to_string(int64_t(e.kind));
        // Empty and zero fields are left out, so an expected string without a field also asserts
        // that the field is empty or zero.
        if (!e.text.empty()) out += " text=" + e.text;
        if (!e.text2.empty()) out += " text2=" + e.text2;
        if (!e.text3.empty()) out += " text3=" + e.text3;
        if (e.ok) out += " ok";
        if (e.cost != 0) out += " cost=" + std::to_string(e.cost);
        if (e.tokens != 0) out += " tokens=" + std::to_string(e.tokens);
        if (e.window != 0) out += " window=" + std::to_string(e.window);
        out += ";";
    }
    return out;
}

// One turn as the agent streams it: init, a thinking block, text, a tool block whose input comes
// in two pieces split inside a key, a permission request and the result.
const std::string turn =
    R"({"type":"system","subtype":"init","session_id":"s-1","model":"m-9","permissionMode":"default","tools":["Read"]})"
    "\n"
    R"({"type":"stream_event","parent_tool_use_id":null,"event":{"type":"message_start","message":{"model":"m-9","usage":{"input_tokens":10,"cache_read_input_tokens":200,"cache_creation_input_tokens":3.7}}}})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"thinking"}}})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm\n"}}})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_stop","index":0}})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_start","index":1,"content_block":{"type":"text"}}})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Hi \u00e9"}}})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_stop","index":1}})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_start","index":2,"content_block":{"type":"tool_use","name":"Read"}}})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"file_"}}})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"path\":\"/a\"}"}}})"
    "\n"
    R"({"type":"stream_event","event":{"type":"content_block_stop","index":2}})"
    "\n"
    R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"not even parsed"}]}})"
    "\n"
    R"({"type":"control_request","request_id":"r-7","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"ls \"x\""}}})"
    "\n"
    R"({"type":"result","subtype":"success","is_error":false,"total_cost_usd":0.25,"result":"ignored","modelUsage":{"m-9":{"contextWindow":200000.9}}})"
    "\n";

// The usage counts 10, 200 and 3.7 give 213 tokens once the fraction is dropped, and the window
// 200000.9 likewise becomes 200000. The end of the text block and the user line give no event, and
// the two tool input pieces arrive joined in one event 5.
const std::string turn_events = "6 text=s-1 text2=m-9 text3=default;"
                                "12;"
                                "2;"
                                "3 text=hm\n;"
                                "4;"
                                "1 text=Hi \xC3\xA9;"
                                "5 text={\"file_path\":\"/a\"} text2=Read;"
                                "10 text={\"command\":\"ls \\\"x\\\"\"} text2=r-7 text3=Bash;"
                                "8 text2=success ok cost=0.250000 tokens=213 window=200000;";

TEST(ChatParser, ATurnGivesItsEventsInOrder) {
    EXPECT_EQ(describe(events_of(turn)), turn_events);
}

TEST(ChatParser, ChunksCutAtEveryByteGiveTheSameEvents) {
    // Runs from 1 to size - 1, so both pieces hold at least one byte; cuts also fall inside keys,
    // inside escapes and just before newlines.
    for (size_t cut = 1; cut < turn.size(); ++cut) {
        Parser_Ptr p;
        chat::parser_feed(p.p, std::string_view(turn).substr(0, cut));
        chat::parser_feed(p.p, std::string_view(turn).substr(cut));
        ASSERT_EQ(describe(drain(p.p)), turn_events) << "cut at " << cut;
    }
    Parser_Ptr bytewise;
    // Each view points at the loop variable, which the next byte overwrites, so the parser has to
    // keep its own copy of an unfinished line.
    for (char c : turn) chat::parser_feed(bytewise.p, std::string_view(&c, 1));
    EXPECT_EQ(describe(drain(bytewise.p)), turn_events);
}

TEST(ChatParser, ALineIsHandledOnceWhenItsNewlineArrives) {
    Parser_Ptr p;
    chat::parser_feed(p.p, R"({"type":"system","subtype":"status","permissionMode":"plan"})");
    EXPECT_TRUE(drain(p.p).empty());
    EXPECT_FALSE(p.p->has_events);
    // The first newline ends the status line, the second ends an empty line, and the third ends a
    // line holding only a carriage return.
    chat::parser_feed(p.p, "\n\n\r\n");
    EXPECT_EQ(describe(drain(p.p)), "7 text3=plan;") << "empty lines give nothing; a lone CR is "
                                                        "a line that is not JSON";
    EXPECT_EQ(p.p->last_text_line, "\r");
    EXPECT_TRUE(p.p->line_buffer.empty());
}

TEST(ChatParser, LinesThatGiveNoEvent) {
    // The cases cover wrong types, wrong letter case, missing members, broken JSON and known kinds
    // with nothing to report. The assistant line gives nothing because its model is an ordinary
    // name; the same shape with a synthetic model does give text, as a later test shows.
    const char* lines[] = {
        // a sub-agent's stream event
        R"({"type":"stream_event","parent_tool_use_id":"toolu_1","event":{"type":"message_start"}})",
        R"({"type":"control_request","request_id":"r","request":{"subtype":"hook_callback"}})",
        R"({"type":"assistant","message":{"model":"m-9","content":[{"type":"text","text":"dup"}]}})",
        R"({"type":"system","subtype":"status"})",
        R"({"type":"system","subtype":"compact_boundary"})",
        R"({"type":"System","subtype":"init"})",
        R"({"type":7})",
        R"({"subtype":"init"})",
        R"({"type":"result",})",
        R"(["type","result"])",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":""}}})",
        R"({"type":"stream_event","event":{"type":"content_block_stop","index":5}})",
        R"({"type":"stream_event","event":{"type":"message_delta"}})",
        R"({"type":"stream_event","event":"message_start"})",
    };
    for (const char* line : lines)
        EXPECT_EQ(describe(events_of(std::string(line) + "\n")), "") << line;
}

TEST(ChatParser, TheUserEchoIsSkippedUnparsed) {
    // Broken JSON behind the 14-byte prefix: skipped, not kept as a text line.
    Parser_Ptr p;
    // A failed parse would leave this line in last_text_line, so the empty field below shows that
    // the prefix alone decided.
    chat::parser_feed(p.p, "{\"type\":\"user\"garbage\n");
    EXPECT_TRUE(drain(p.p).empty());
    EXPECT_EQ(p.p->last_text_line, "");
    // With a blank the prefix differs and the line is parsed.
    EXPECT_EQ(describe(events_of("{\"type\": \"user\"}\n")), "");
}

TEST(ChatParser, ANonJsonLineIsKeptCutAt240Bytes) {
    Parser_Ptr p;
    std::string long_line(300, 'x');
    // Index 239 is the 240th byte: finding y at the end proves that the first 240 bytes were kept,
    // not the last 240 or one fewer.
    long_line[239] = 'y';
    chat::parser_feed(p.p, "Error: not logged in\n" + long_line + "\n");
    EXPECT_EQ(p.p->last_text_line.size(), 240u);
    EXPECT_EQ(p.p->last_text_line.back(), 'y');
    chat::parser_feed(p.p, "short\n");
    EXPECT_EQ(p.p->last_text_line, "short");
    EXPECT_TRUE(drain(p.p).empty());
}

TEST(ChatParser, SyntheticAssistantMessagesGiveTheirTexts) {
    // Of the five content items only the two non-empty text blocks count. The tool block, the
    // empty text and the bare string are passed over without ending the walk, as the text "two"
    // still arrives after them.
    EXPECT_EQ(
        describe(events_of(
            R"({"type":"assistant","message":{"model":"<synthetic>","content":[{"type":"text","text":"No response requested."},{"type":"tool_use"},{"type":"text","text":""},"x",{"type":"text","text":"two"}]}})"
            "\n")),
        "1 text=No response requested.;1 text=two;");
}

TEST(ChatParser, ResultErrorTextPrecedence) {
    struct Case {
        const char* line;
        const char* want;
    };
    // For an error the text is the first non-empty one of result, api_error_status and subtype. A
    // success drops its result text, so "fine" does not appear. An is_error that is missing or not
    // a boolean counts as no error, and an integer cost is accepted.
    const Case cases[] = {
        {R"({"type":"result","subtype":"error_during_execution","is_error":true,"result":"","api_error_status":"overloaded"})",
         "8 text=overloaded text2=error_during_execution;"},
        {R"({"type":"result","subtype":"error_max_turns","is_error":true,"result":"too long","api_error_status":"x"})",
         "8 text=too long text2=error_max_turns;"},
        {R"({"type":"result","subtype":"error_max_turns","is_error":true})",
         "8 text=error_max_turns text2=error_max_turns;"},
        {R"({"type":"result","subtype":"success","is_error":false,"result":"fine"})",
         "8 text2=success ok;"},
        {R"({"type":"result","subtype":"success","is_error":"yes","result":"x"})",
         "8 text2=success ok;"},
        {R"({"type":"result","total_cost_usd":2})", "8 ok cost=2.000000;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(events_of(std::string(c.line) + "\n")), c.want) << c.line;
}

TEST(ChatParser, TheContextWindowIsReadForTheLastMessagesModelOnly) {
    std::string start =
        R"({"type":"stream_event","event":{"type":"message_start","message":{"model":"a","usage":{"input_tokens":5}}}})"
        "\n";
    // Model b comes first, so taking the first entry would give 9 instead of 1000.
    std::string result =
        R"({"type":"result","modelUsage":{"b":{"contextWindow":9},"a":{"contextWindow":1000}}})"
        "\n";
    EXPECT_EQ(describe(events_of(start + result)), "12;8 ok tokens=5 window=1000;");
    EXPECT_EQ(describe(events_of(result)), "8 ok;") << "no model yet";
    std::string no_message = R"({"type":"stream_event","event":{"type":"message_start"}})"
                             "\n";
    EXPECT_EQ(describe(events_of(start + no_message + result)), "12;12;8 ok;")
        << "a message start without a message forgets the model and the tokens";
}

TEST(ChatParser, ToolBlocks) {
    std::string no_input =
        R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"tool_use"}}})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_stop","index":0}})"
        "\n";
    // A tool without a name gets a placeholder, and a block that received no input pieces reports
    // an empty object, so the input text is still valid JSON.
    EXPECT_EQ(describe(events_of(no_input)), "5 text={} text2=<tool>;");
    // Outside 0..31 the block kind is not kept: its stop gives nothing, but the name is taken.
    std::string far =
        R"({"type":"stream_event","event":{"type":"content_block_start","index":32,"content_block":{"type":"tool_use","name":"Far"}}})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_stop","index":32}})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_start","index":40,"content_block":{"type":"thinking"}}})"
        "\n";
    // Only the thinking start at index 40 shows: its event is given at once, while a tool event
    // waits for a stop that finds the block's kind.
    EXPECT_EQ(describe(events_of(far)), "2;");
    // An index written as a float is truncated; a block without an index is block 0.
    std::string floats =
        R"({"type":"stream_event","event":{"type":"content_block_start","index":3.9,"content_block":{"type":"tool_use","name":"Glob"}}})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_stop","index":3}})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"thinking"}}})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_stop"}})"
        "\n"
        R"({"type":"stream_event","event":{"type":"content_block_stop"}})"
        "\n";
    // 3.9 goes into slot 3, so the stop for index 3 finds the Glob block. The last stop gives
    // nothing because the one before it already cleared slot 0.
    EXPECT_EQ(describe(events_of(floats)), "5 text={} text2=Glob;2;4;");
}

TEST(ChatParser, ControlMessages) {
    std::string ok =
        R"({"type":"control_response","response":{"subtype":"success","request_id":"ed-1","response":{}}})";
    // The event's text is the whole line as received, without its newline; the id and the success
    // flag are taken from the inner response object.
    EXPECT_EQ(describe(events_of(ok + "\n")), "9 text=" + ok + " text2=ed-1 ok;");
    std::string bad = R"({"type":"control_response","response":"nope"})";
    EXPECT_EQ(describe(events_of(bad + "\n")), "9 text=" + bad + ";");
    EXPECT_EQ(
        describe(events_of(
            R"({"type":"control_request","request_id":"q","request":{"subtype":"can_use_tool","tool_name":"Write"}})"
            "\n")),
        "10 text={} text2=q text3=Write;");
}

TEST(ChatParser, PlainTextChunksAreEventsAsTheyCame) {
    // Plain mode neither splits nor joins chunks at newlines: the first keeps the start of its
    // second line, the empty one gives nothing, and a line that looks like a result is passed on
    // as text.
    Parser_Ptr p(chat::Parser_Kind::Plain_Text);
    chat::parser_feed(p.p, "line one\npart");
    chat::parser_feed(p.p, "");
    chat::parser_feed(p.p, "{\"type\":\"result\"}\n");
    EXPECT_EQ(describe(drain(p.p)), "1 text=line one\npart;1 text={\"type\":\"result\"}\n;");
}

TEST(ChatParser, DeeplyNestedToolInputStillReachesTheUser) {
    // Boost.JSON refuses nesting beyond 32 levels by default; 200 is far past that, and the
    // request must still become event 10 with its input unchanged.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    std::string line =
        R"({"type":"control_request","request_id":"d","request":{"subtype":"can_use_tool","tool_name":"X","input":{"v":)" +
        deep + "}}}\n";
    EXPECT_EQ(describe(events_of(line)), "10 text={\"v\":" + deep + "} text2=d text3=X;");
}

} // namespace

// What an agent's output may hold besides its events: none of it gives an event or costs more
// than its bytes, and the turn after it comes through whole.
TEST(ChatParser, HostileLinesGiveNothingAndTheTurnAfterThemComesThrough) {
    using namespace std::string_literals;
    // 4 << 20 is 4194304 bytes, so a line with this text spans more than 64 chunks of 65536 bytes,
    // and the search for its newline has to resume from chunk to chunk.
    const std::string long_text(size_t{4} << 20, 'w');
    struct Case {
        const char* what;
        // A std::string can hold NUL bytes; the cases that have them use the s suffix, since a
        // plain literal converted to a string would end at its first NUL.
        std::string bytes;
        std::string events;
    } cases[] = {
        {"invalid UTF-8 in a JSON line", "{\"type\":\"system\xC3\x28\xFF\",\"subtype\":\"init\"}\n",
         ""},
        {"NUL bytes in a JSON line", "{\"type\":\"sys\0tem\",\"subtype\":\"init\"}\n"s, ""},
        {"NUL bytes in a text line", "\0\0\0\n"s, ""},
        {"a 4 MB line without a line feed until its end", long_text + "\n", ""},
        {"a 4 MB JSON line", "{\"type\":\"x\",\"pad\":\"" + long_text + "\"}\n", ""},
        {"a 4 MB text delta",
         R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
             long_text + "\"}}}\n",
         "1 text=" + long_text + ";"},
    };
    for (const Case& c : cases) {
        Parser_Ptr p;
        // The good turn follows in the same parser, so any buffer, block or JSON state left wrong
        // by the case would change its events.
        const std::string all = c.bytes + turn;
        for (size_t at = 0; at < all.size(); at += 65536)
            chat::parser_feed(p.p, std::string_view(all).substr(at, 65536));
        EXPECT_EQ(describe(drain(p.p)), c.events + turn_events) << c.what;
        EXPECT_TRUE(p.p->line_buffer.empty()) << c.what;
    }
}
