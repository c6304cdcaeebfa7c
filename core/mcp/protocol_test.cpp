/*
 * Feeds raw JSON-RPC messages through mcp::_handle and compares the replies, mostly byte for byte,
 * so member order and escaping are pinned along with the values. Where part of an answer matters,
 * as with the protocol version or the tools table, the reply is parsed back and inspected. The
 * last two tests skip the dispatch and drive the reply builders and the connection registry
 * directly. Two globals are shared between tests, ide_connected and the registry, so a test that
 * relies on one first puts it into a known state.
 */
#include "core/mcp/protocol.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/buffer/scratch.h"
#include "core/mcp/tools.h"

namespace {
// The reply lives in the scope's scratch memory, so it is copied into a std::string before the
// scope ends. An empty result stands for "no reply".
std::string handle(std::string_view text, bool* changed = nullptr) {
    buffer::Scratch_Scope scope;
    mcp::Handled h = mcp::_handle(1, text, scope.resource());
    if (changed) *changed = h.changed;
    return std::string(h.reply);
}
} // namespace

// Text that is not JSON gives -32700 and any JSON value other than an object gives -32600, both
// with a null id. Once the message is an object its id is echoed, even when the method is missing
// or unknown. A tools/call without params is reported as an unknown tool with an empty name.
TEST(Protocol, MalformedMessagesGetJsonRpcErrors) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"{", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
        {"{a:1}", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"expected one JSON-RPC request object"}})"},
        {"7",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"expected one JSON-RPC request object"}})"},
        {R"({"id":3})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"missing method"}})"},
        {R"({"id":3,"method":5})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"missing method"}})"},
        {R"({"jsonrpc":"2.0","id":"d","method":"server/discover"})",
         R"({"jsonrpc":"2.0","id":"d","error":{"code":-32601,"message":"method not found: server/discover"}})"},
        {R"({"id":4,"method":"tools/call","params":{"name":"nope"}})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"unknown tool: nope"}})"},
        {R"({"id":4,"method":"tools/call"})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"unknown tool: "}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(handle(c.in), c.out) << c.in;
}

// Strings and numbers are echoed. A boolean, null or array id comes back as null, yet the message
// is still answered, unlike one with no id member at all. 18446744073709551615 is 2^64-1, which a
// signed 64-bit integer cannot hold.
TEST(Protocol, IdsComeBackAsTheyCame) {
    struct Case {
        std::string_view id, echoed;
    } cases[] = {{"7", "7"},
                 {"\"s\\\"x\"", "\"s\\\"x\""},
                 {"true", "null"},
                 {"null", "null"},
                 {"[1]", "null"},
                 {"2.5", "2.5"},
                 {"18446744073709551615", "18446744073709551615"}};
    for (const Case& c : cases) {
        // The id is pasted in as raw JSON, so the escaped quote in the second case is decoded by
        // the parser and has to be escaped again in the reply.
        std::string msg = R"({"jsonrpc":"2.0","method":"ping","id":)" + std::string(c.id) + "}";
        EXPECT_EQ(handle(msg),
                  R"({"jsonrpc":"2.0","id":)" + std::string(c.echoed) + R"(,"result":{}})");
    }
}

// A message without an id gets no reply whatever its method, and a tools/call sent that way is not
// run at all. The ide_connected notification still takes effect.
TEST(Protocol, NotificationsAreNeverAnswered) {
    mcp::ide_connected = false;
    EXPECT_EQ(handle(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), "");
    EXPECT_EQ(handle(R"({"jsonrpc":"2.0","method":"ping"})"), "");
    // Starts as true so that the false expected below must have come from the handled message.
    bool changed = true;
    EXPECT_EQ(
        handle(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"openFile"}})", &changed),
        "");
    EXPECT_FALSE(changed); // nothing ran
    EXPECT_FALSE(mcp::ide_connected);
    EXPECT_EQ(handle(R"({"jsonrpc":"2.0","method":"ide_connected"})"), "");
    EXPECT_TRUE(mcp::ide_connected);
    mcp::ide_connected = false;
}

// A supported version is echoed. One that is unknown, not a string or absent is answered with
// 2025-06-18.
TEST(Protocol, InitializeAnswersASupportedVersion) {
    // The params text follows the method value directly, so it brings its own leading comma; an
    // empty one leaves params out.
    auto version_of = [](std::string_view params) {
        std::string msg =
            R"({"jsonrpc":"2.0","id":1,"method":"initialize")" + std::string(params) + "}";
        boost::json::value v = boost::json::parse(handle(msg));
        return std::string(v.at("result").at("protocolVersion").as_string());
    };
    EXPECT_EQ(version_of(R"(,"params":{"protocolVersion":"2024-11-05"})"), "2024-11-05");
    EXPECT_EQ(version_of(R"(,"params":{"protocolVersion":"2025-03-26"})"), "2025-03-26");
    EXPECT_EQ(version_of(R"(,"params":{"protocolVersion":"1999-01-01"})"), "2025-06-18");
    EXPECT_EQ(version_of(R"(,"params":{"protocolVersion":20241105})"), "2025-06-18");
    EXPECT_EQ(version_of(""), "2025-06-18");
    std::string full = handle(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
    EXPECT_EQ(
        full,
        R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"editor","version":"1.0.0"},"instructions":"Tools act on the user's running editor: its open buffers (including unsaved changes), the current selection, LSP diagnostics. openDiff shows a proposed file to the user, who accepts or rejects it in the editor."}})");
}

TEST(Protocol, ToolsListGivesTheTableWithObjectSchemas) {
    boost::json::value v =
        boost::json::parse(handle(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
    const boost::json::array& list = v.at("result").at("tools").as_array();
    const char* names[] = {"getWorkspaceFolders",
                           "getOpenEditors",
                           "getCurrentSelection",
                           "getLatestSelection",
                           "getDiagnostics",
                           "checkDocumentDirty",
                           "readBuffer",
                           "openFile",
                           "openDiff",
                           "close_tab",
                           "closeAllDiffTabs",
                           "saveDocument",
                           "editBuffer",
                           "runCommand",
                           "apiList",
                           "apiRead",
                           "apiEdit",
                           "apiExec"};
    // Stops the test on a mismatch, since the loop indexes names by the length of the list.
    ASSERT_EQ(list.size(), std::size(names));
    for (size_t k = 0; k < list.size(); ++k) {
        EXPECT_EQ(list[k].at("name").as_string(), names[k]);
        EXPECT_FALSE(list[k].at("description").as_string().empty()) << names[k];
        // Each schema is an object schema whose required arguments are among its properties.
        ASSERT_TRUE(list[k].at("inputSchema").is_object()) << names[k];
        const boost::json::object& schema = list[k].at("inputSchema").as_object();
        EXPECT_EQ(schema.at("type").as_string(), "object") << names[k];
        ASSERT_TRUE(schema.contains("properties") && schema.at("properties").is_object())
            << names[k];
        const boost::json::object& props = schema.at("properties").as_object();
        // Tools that take no mandatory argument leave "required" out.
        if (const boost::json::value* required = schema.if_contains("required")) {
            ASSERT_TRUE(required->is_array()) << names[k];
            for (const boost::json::value& r : required->as_array())
                EXPECT_TRUE(props.contains(r.as_string())) << names[k] << " " << r;
        }
    }
    // Index 6 is readBuffer and 12 is editBuffer, by the order checked above. JSON arrays compare
    // in order, so the sequence of the required names counts too.
    EXPECT_EQ(list[6].at("inputSchema").at("required"), boost::json::parse(R"(["filePath"])"));
    EXPECT_EQ(list[12].at("inputSchema").at("required"),
              boost::json::parse(R"(["filePath","old_string","new_string"])"));
    // This description holds quotes, a backtick pair and a percent sign, so it shows that escaping
    // survives the round trip.
    EXPECT_EQ(
        list[13].at("description").as_string(),
        "Run an editor `:` command (e.g. \"w\", \"sp\", \"e src/main.c\", \"%s/foo/bar/g\") in "
        "the focused pane, or in filePath's pane. Returns the editor's status message.");
}

// Valid JSON is answered however deeply it nests: far past the parser's default limit, and deep
// enough that a walk by recursion would run out of stack.
TEST(Protocol, DeeplyNestedRequestsAreAnswered) {
    // Boost.JSON stops at 32 levels by default; 33 arrays inside the two enclosing objects already
    // make 35.
    for (size_t depth : {33u, 1000u, 200000u}) {
        std::string msg = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"x":)";
        msg.append(depth, '[');
        msg.append(depth, ']');
        msg += "}}";
        EXPECT_EQ(handle(msg), R"({"jsonrpc":"2.0","id":9,"result":{}})") << depth;
    }
    // The brackets are never closed, so the reply has a null id although "id":9 came earlier in
    // the text.
    std::string broken = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"x":)";
    broken.append(100000, '[');
    EXPECT_EQ(handle(broken),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})");
}

TEST(Protocol, ReplyBuilders) {
    // Declared before the calls so that it is destroyed after them: their content is allocated
    // from it.
    buffer::Scratch_Scope scope;
    mcp::Call call(scope.resource());
    mcp::text(call, "one");
    mcp::text(call, "two\n");
    EXPECT_EQ(
        mcp::call_result_json(call),
        R"({"content":[{"type":"text","text":"one"},{"type":"text","text":"two\n"}],"isError":false})");
    mcp::Call empty(scope.resource());
    mcp::fail(empty, "bad");
    EXPECT_EQ(mcp::call_result_json(empty),
              R"({"content":[{"type":"text","text":"bad"}],"isError":true})");
    EXPECT_EQ(mcp::notification_json("selection_changed", "{}"),
              R"({"jsonrpc":"2.0","method":"selection_changed","params":{}})");
}

// Opening connection 5 twice must not need two closes: a single conn_closed(5) leaves just
// connection 6.
TEST(Protocol, RegistryOpensAndClosesConnections) {
    // Makes sure the registry exists before clients is dereferenced, and drops entries that
    // earlier tests may have left.
    mcp::_init().clear();
    mcp::conn_open(5, false);
    mcp::conn_open(6, false);
    mcp::conn_open(5, false);
    mcp::conn_closed(5);
    ASSERT_EQ(mcp::clients->size(), 1u);
    EXPECT_EQ((*mcp::clients)[0].conn_id, 6);
    mcp::conn_closed(6);
    EXPECT_TRUE(mcp::clients->empty());
}
