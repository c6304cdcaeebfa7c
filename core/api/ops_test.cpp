/*
 * Drives the operations through invoke_json against a small pane tree and compares the JSON
 * envelopes, mostly as whole strings, so error wording and field order are part of what is
 * checked. The Ops fixture puts editor a in front and b behind it in one leaf, which makes a the
 * answer whenever no pane is named. The helper callers differ only in tier, and tests adjust the
 * other fields as needed. Path resolving and trimming are tested directly, without panes.
 */
#include "core/api/ops.h"

#include <gtest/gtest.h>

#include <string>

#include "core/api/pane_fixture.h"
#include "core/api/paths.h"
#include "core/buffer/scratch.h"

using api::Caller;
using api::Field;
using api::Value;

namespace {

// Member order matters: panes must exist before a and b are made from it, and scope, built first,
// is destroyed last.
struct Ops : ::testing::Test {
    buffer::Scratch_Scope scope;
    mcp_fixture::Panes panes;
    editor::Editor* a = panes.make("one\ntwo\nthree\nfour\n", "/tmp/ops_a.c");
    editor::Editor* b = panes.make("b\n", "/tmp/ops_b.c");
    void SetUp() override {
        panetree::Pane* leaf = panes.tab(a);
        panes.add(leaf, b);
    }
    std::string run(Caller& c, std::string_view op, std::string_view args) {
        return std::string(api::invoke_json(&c, op, args));
    }
    std::string id_of(editor::Editor* e) { return std::to_string(e->id); }
};

// It has no editor of its own, so requests without a target go to the focused pane.
Caller reader() {
    Caller c;
    c.origin = api::Origin::Mcp;
    c.tier = api::Tier::Read;
    return c;
}
Caller exec() {
    Caller c = reader();
    c.tier = api::Tier::Exec;
    return c;
}

} // namespace

// Each case passes the checks before the one it aims at: the command.run arguments are valid, so
// only the tier can refuse them, and "{name:'x'}" gets as far as the handler. Null passes the kind
// check and is then reported as missing.
TEST_F(Ops, InvokeChecksInItsOrder) {
    Caller r = reader();
    struct Case {
        std::string_view op, args, envelope;
    } cases[] = {
        {"nope", "", R"j({"ok":false,"error":"unknown operation: nope (api.list shows them)"})j"},
        {"command.run", "{command:'w'}",
         R"({"ok":false,"error":"command.run is in the exec tier, which this tool does not run"})"},
        // The unknown argument is reported before the missing required one.
        {"api.describe", "{nme:'x'}",
         R"({"ok":false,"error":"api.describe: unknown argument nme"})"},
        {"api.describe", "{name:null}", R"({"ok":false,"error":"api.describe: missing name"})"},
        {"api.describe", "{name:3}",
         R"({"ok":false,"error":"api.describe: name must be a string"})"},
        {"api.describe", "{name:'x'}", R"({"ok":false,"error":"unknown operation: x"})"},
        {"api.list", "{prefix:'status.'}",
         R"({"ok":true,"result":[{"name":"status.get","tier":"read","doc":"The status message of a pane."}]})"},
        {"api.list", "{prefix:'zzz'}", R"({"ok":true,"result":[]})"},
        {"status.get", "{pane:2.5}",
         R"({"ok":false,"error":"status.get: pane must be an integer"})"},
        {"status.get", "{pane:-1}", R"({"ok":false,"error":"no pane with id -1"})"},
        {"status.get", "{pane:'1'}",
         R"({"ok":false,"error":"status.get: pane must be an integer"})"},
        {"status.get", "[]", R"({"ok":false,"error":"the arguments must be a JSON object"})"},
        {"status.get", "null", R"({"ok":false,"error":"the arguments must be a JSON object"})"},
        {"status.get", "3", R"({"ok":false,"error":"the arguments must be a JSON object"})"},
        {"status.get", "{pane:", R"({"ok":false,"error":"the arguments must be a JSON object"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(r, c.op, c.args), c.envelope) << c.op << " " << c.args;
}

// npos is the largest size_t, so the chain p1 < p2 < p3 < p4 with p4 found proves that all four
// names are present as well as in order.
TEST_F(Ops, ListWithoutArgumentsNamesAllInTableOrder) {
    Caller r = reader();
    for (std::string_view args : {"", "  \n\t", "{}", "{ /* nothing */ }"}) {
        std::string out = run(r, "api.list", args);
        size_t p1 = out.find("api.list"), p2 = out.find("api.describe"),
               p3 = out.find("status.get"), p4 = out.find("command.run");
        EXPECT_TRUE(p1 < p2 && p2 < p3 && p3 < p4 && p4 != std::string::npos) << out;
    }
}

TEST_F(Ops, DescribeGivesTheSchema) {
    Caller r = reader();
    // The unquoted key, single quotes and trailing comma also show that arguments are read as
    // JSON5.
    std::string out = run(r, "api.describe", "{name: 'command.run',}");
    EXPECT_NE(
        out.find(
            R"("schema":{"type":"object","properties":{"command":{"type":"string","description":"The command, with or without the leading `:`"},"pane":{"type":"integer","description":"Pane id; default: the focused pane, or a script's own"},"path":{"type":"string","description":"The pane showing this file"}},"required":["command"]})"),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find(
            R"({"ok":true,"result":{"name":"command.run","tier":"exec","doc":"Run a `:` command)"),
        std::string::npos);
}

// Goes down the order of choice: id, path, the caller's own editor, focus. The statuses differ, so
// each reply shows which pane was taken.
TEST_F(Ops, TargetPaneByIdPathCallerOrFocus) {
    Caller r = reader();
    b->status.set("from b");
    a->status.set("from a");
    std::string b_reply = R"({"ok":true,"result":{"pane":)" + id_of(b) + R"(,"status":"from b"}})";
    std::string a_reply = R"({"ok":true,"result":{"pane":)" + id_of(a) + R"(,"status":"from a"}})";
    // Adding ".0" makes the id a float, which must still count as an integer.
    EXPECT_EQ(run(r, "status.get", "{pane:" + id_of(b) + ".0}"), b_reply);
    EXPECT_EQ(run(r, "status.get", "{pane:null, path:'/tmp/../tmp/ops_b.c'}"), b_reply);
    // Both targets are valid but name different panes, so a's reply proves that the id wins.
    EXPECT_EQ(run(r, "status.get", "{pane:" + id_of(a) + ", path:'/tmp/ops_b.c'}"), a_reply);
    EXPECT_EQ(run(r, "status.get", "{path:'file:///tmp/ops_b.c'}"), b_reply);
    EXPECT_EQ(run(r, "status.get", ""), a_reply); // the focused pane
    EXPECT_EQ(run(r, "status.get", "{path:'/tmp/none.c'}"),
              R"({"ok":false,"error":"not open in the editor: /tmp/none.c"})");
    Caller own = exec();
    own.origin = api::Origin::Lua;
    own.editor = b;
    EXPECT_EQ(run(own, "status.get", ""), b_reply);
    // Done last because it removes the focus the earlier requests rely on. The leaf is still
    // freed, as Panes deletes leaves through its own list.
    panetree::state->tabs[0].focus = nullptr;
    EXPECT_EQ(run(r, "status.get", ""), R"({"ok":false,"error":"no pane to run it in"})");
}

// Each refused pane breaks a single rule: results, proposal and floating have ordinary paths, so
// only their mode, proposal id or place in a float can exclude them.
TEST_F(Ops, FilePanesOnlyRefusesSpecialPanes) {
    editor::Editor* chat = panes.make("", "[chat]");
    editor::Editor* label = panes.make("", "[proposal] /tmp/x.c");
    editor::Editor* unnamed = panes.make("", "");
    editor::Editor* results = panes.make("", "/tmp/results.c");
    results->mode = editor::Mode::Results;
    editor::Editor* proposal = panes.make("", "/tmp/prop.c");
    proposal->proposal_id = 4;
    editor::Editor* floating = panes.make("", "/tmp/float.c");
    editor::Editor* odd = panes.make("", "[x]y"); // not a label: "]" is followed by a letter
    panetree::Pane* leaf = panes.tab(chat);
    for (editor::Editor* e : {label, unnamed, proposal, odd}) panes.add(leaf, e);
    panes.add_float(floating, false);
    panes.add(leaf, results);
    Caller r = reader();
    r.file_panes_only = true;
    // This caller succeeds because file_panes_only is off, not because of its tier, which
    // is_file_pane never looks at.
    Caller x = exec();
    for (editor::Editor* e : {chat, label, unnamed, results, proposal, floating}) {
        std::string args = "{pane:" + id_of(e) + "}";
        EXPECT_EQ(run(r, "status.get", args),
                  R"({"ok":false,"error":"that pane is not a file: only apiExec reaches it"})")
            << editor::editor_path(e);
        EXPECT_NE(run(x, "status.get", args).find("\"ok\":true"), std::string::npos);
    }
    EXPECT_NE(run(r, "status.get", "{pane:" + id_of(odd) + "}").find("\"ok\":true"),
              std::string::npos);
}

// The command runs at once because the caller's origin is Mcp, so the effect on the pane can be
// checked right after the call.
TEST_F(Ops, CommandRunTrimsLimitsAndReportsTheStatus) {
    Caller x = exec();
    EXPECT_EQ(run(x, "command.run", "{command:' ::3 '}"), R"({"ok":true,"result":{"status":""}})");
    // Command "3" goes to the third line, which is index 2 as lines count from 0.
    EXPECT_EQ(a->cursor->line, 2);
    EXPECT_EQ(run(x, "command.run", "{command:' :: '}"),
              R"({"ok":false,"error":"command.run: the command is empty"})");
    EXPECT_EQ(run(x, "command.run", "{command:'zzz'}"),
              R"({"ok":false,"error":"E: unknown command ':zzz'"})");
    // The two lengths sit on either side of the limit: 255 bytes still reaches the command parser
    // and fails there as unknown, while 256 is refused before it.
    std::string c255(255, 'q'), c256(256, 'q');
    EXPECT_EQ(run(x, "command.run", "{command:'" + c255 + "'}"),
              R"({"ok":false,"error":"E: unknown command ':)" + c255 + "'\"}");
    EXPECT_EQ(
        run(x, "command.run", "{command:'" + c256 + "'}"),
        R"({"ok":false,"error":"command.run: the command is 256 bytes, over the limit of 255"})");
    // The pane's own command line is kept.
    a->cmdline.set("typed");
    run(x, "command.run", "{command:'2'}");
    EXPECT_EQ(a->cmdline.view(), "typed");
}

// The two requests fail in different places, one inside invoke and one in invoke_json before
// invoke is called, and each must add exactly one call.
TEST_F(Ops, OnDoneIsCalledOnceWithTheOutcome) {
    struct Seen {
        int calls = 0;
        std::string error;
    } seen;
    Caller r = reader();
    r.user_data = &seen;
    // On_Done is a plain function pointer, so the lambda captures nothing and finds its state
    // through user_data. It copies the error because the view is valid only during the call.
    r.on_done = [](void* u, const Value*, const std::string_view* error) {
        auto* s = static_cast<Seen*>(u);
        s->calls += 1;
        s->error = std::string(*error);
    };
    run(r, "api.describe", "{}");
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.error, "api.describe: missing name");
    run(r, "api.list", "[1]");
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.error, "the arguments must be a JSON object");
}

TEST(ResolvePath, RelativeJoinsTheWorkingDirectoryAndUrisBecomePaths) {
    std::string cwd = api::working_dir();
    ASSERT_FALSE(cwd.empty());
    // The expected value holds only while no project is loaded, as a project root would be used
    // ahead of the working directory.
    EXPECT_EQ(api::resolve_path(" src/./a//b.c "), api::clean_path(cwd + "/src/a/b.c"));
    // "%20" is decoded first, then "a b/.." cancels out.
    EXPECT_EQ(api::resolve_path("file:///tmp/a%20b/../c.txt"), "/tmp/c.txt");
    // Blank input must stay empty and not turn into the base directory.
    EXPECT_EQ(api::resolve_path("   "), "");
    // ".." cannot climb above the root of an absolute path, but a relative one keeps what it
    // cannot cancel: in "../x/../../y" only x goes, which leaves "../../y".
    EXPECT_EQ(api::clean_path("/../a/./b/../c/"), "/a/c");
    EXPECT_EQ(api::clean_path("../x/../../y"), "../../y");
}

TEST(TrimWhite, AsciiAndUnicodeSpaces) {
    // C2 A0 is a no-break space and E3 80 80 an ideographic space; the space between x and y is
    // kept.
    EXPECT_EQ(api::trim_white("\xC2\xA0\t x y \xE3\x80\x80\n"), "x y");
    // A cut-off sequence is not white space, so its bytes survive.
    EXPECT_EQ(api::trim_white("\xE3\x80"), "\xE3\x80");
    EXPECT_EQ(api::trim_white(""), "");
}
