// editor.api from Lua: conversion both ways, callbacks at once or after the queue runs, and
// callbacks cut off when their pane closes.
#include <gtest/gtest.h>

#include <string>

#include "core/api/queue.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/script/script_internal.h"
#include "core/script/script_test_support.h"

namespace {

using script_test::run;

// Gives each test a pane with two lines and an action hook that does nothing. The tick in TearDown
// runs what a test left queued while that hook is still in place.
struct Api : ::testing::Test {
    script_test::Script_Panes fx;
    editor::Editor* e = nullptr;
    void SetUp() override {
        e = fx.make("one\ntwo\n", "/tmp/api_bind.txt");
        fx.panes.tab(e);
        api::handle_action_hook = [](editor::Editor*, editor::Action) {};
        api::tick();
    }
    void TearDown() override {
        api::tick();
        api::handle_action_hook = nullptr;
    }
};

TEST_F(Api, ListDescribeAndStatus) {
    // Compared as one string, so adding, removing or reordering an operation changes the expected
    // text here and the counts of 4 in later tests.
    const char* all = R"("api.list api.describe status.get command.run")";
    const char* names = "local r = ... local n = {} for i, op in ipairs(r) do n[i] = op.name end "
                        "return table.concat(n, ' ')";
    EXPECT_EQ(
        run(e, std::string("return (function(...) ") + names + " end)(editor.api.api.list({}))"),
        all);
    // Leaving the arguments out must give the same list as an empty table, which converts to an
    // object without fields.
    EXPECT_EQ(
        run(e, std::string("return (function(...) ") + names + " end)(editor.api.api.list())"),
        all);
    // One name starts with the prefix, so the list has a single entry.
    EXPECT_EQ(run(e, "return editor.api.api.list({prefix = 'status.'})"),
              R"({[1]={doc="The status message of a pane.", name="status.get", tier="read"}})");
    EXPECT_EQ(
        run(e, "return editor.api.api.describe({name = 'status.get'}).schema.properties.pane.type"),
        R"("integer")");
    editor::editor_set_status(e, "hello");
    // With no pane argument the operation answers for the pane whose script called it.
    EXPECT_EQ(run(e, "return editor.api.status.get()"),
              "{pane=" + std::to_string(e->id) + ", status=\"hello\"}");
}

TEST_F(Api, ACallbackOfAnImmediateOperationRunsBeforeTheCallReturns) {
    // Both sides append to the same table, so the joined text shows the order: the callback's "4
    // nil" has to stand before "returned 4".
    EXPECT_EQ(run(e, "local order = {} local r = editor.api.api.list(function(res, err)"
                     " order[#order + 1] = #res .. ' ' .. tostring(err) end)"
                     " order[#order + 1] = 'returned ' .. #r return table.concat(order, ', ')"),
              R"("4 nil, returned 4")");
    // An error raised by the operation's own argument check reaches the caller twice, as the
    // returned nil and message and as the callback's two arguments.
    EXPECT_EQ(
        run(e, "local seen local r, err = editor.api.status.get({pane = 'x'}, function(r, err)"
               " seen = tostring(r) .. ' ' .. err end) return r, err, seen"),
        R"(nil, "status.get: pane must be an integer", "nil status.get: pane must be an integer")");
    EXPECT_EQ(
        run(e,
            "local seen local r, err = editor.api.api.list({nope = 1}, function(_, m) seen = m end)"
            " return r, err, seen"),
        R"(nil, "api.list: unknown argument nope", "api.list: unknown argument nope")");
    // Successful and refused calls alike must have taken their records off the list by now.
    EXPECT_TRUE(e->script->pending.empty());
}

TEST_F(Api, CommandRunIsQueuedAndItsCallbackRunsAfterTheTick) {
    // `outcome` is a global so that the later chunks can read what the callback stored. The call
    // itself returns only the note that it was queued.
    EXPECT_EQ(run(e, "outcome = nil return editor.api.command.run({command = '2'},"
                     " function(r, err) outcome = {r, err} end)"),
              "{queued=true}");
    EXPECT_EQ(run(e, "return outcome"), "nil") << "not before the key press is over";
    api::tick();
    EXPECT_EQ(run(e, "return outcome"), R"({[1]={status=""}})");
    // The command '2' goes to the second line, which is index 1 inside the editor.
    EXPECT_EQ(e->cursor->line, 1);
    run(e, "editor.api.command.run({command = 'nope'}, function(r, err) outcome = {r, err} end)");
    api::tick();
    // The result is nil on failure, so {r, err} holds only index 2.
    EXPECT_EQ(run(e, "return outcome"), R"({[2]="E: unknown command ':nope'"})");
    // Level 0 keeps the source position out of the message, so the status text can be compared
    // exactly. The error is raised in the callback, during the tick, and so has no Lua caller to
    // return to.
    run(e, "editor.api.command.run({command = '1'}, function() error('late', 0) end)");
    api::tick();
    EXPECT_EQ(e->status.view(), "Lua error: late");
}

TEST_F(Api, AClosedPaneNeverHearsBack) {
    editor::Editor* b = fx.make("b\n", "/tmp/api_bind_b.txt");
    fx.panes.add(fx.panes.leaves[0], b);
    // Two calls leave two pending records, so closing has to cut off more than one.
    run(b, "editor.api.command.run({command = '1'}, function() editor.status('called') end)");
    run(b, "editor.api.command.run({command = '1'}, function() called = true end)");
    // Closes the script side while both operations are still queued, which is the case under test:
    // the tick below then answers records whose state is gone.
    script::CloseEditor(b);
    fx.panes.close(b);
    api::tick(); // each reply finds its state gone and only frees its record
    EXPECT_EQ(e->status.view(), "");
}

TEST_F(Api, ArgumentsThatCannotBeValues) {
    struct Case {
        const char* args;
        const char* error;
    } cases[] = {
        {"{1, 2}", "the arguments must be a table of named values"},
        {"{prefix = print}", "the arguments may hold only booleans, numbers, strings and tables"},
        {"{x = {[1.5] = 1}}", "table keys must be strings"},
        {"{x = {y = {coroutine.create(print)}}}",
         "the arguments may hold only booleans, numbers, strings and tables"},
        {"{[true] = 1}", "table keys must be strings"},
    };
    // The table {[1.5] = 1} has length 0, so it is read as an object and its number key is
    // refused. {1, 2} converts without error, but to a list, and is turned down for that.
    for (const Case& c : cases) {
        // Globals last from one chunk to the next, so `called` is reset for each case. It must
        // stay false, because a failed conversion returns before the callback is registered.
        std::string code = std::string("called = false local r, err = editor.api.api.list(") +
                           c.args + ", function() called = true end) return r, err, called";
        EXPECT_EQ(run(e, code), std::string("nil, \"") + c.error + "\", false") << c.args;
    }
    // 32 tables below the argument table convert; 33 do not.
    const char* nest =
        "local function nest(n) local t = {} for _ = 1, n do t = {x = t} end return t end ";
    // nest(n) wraps an empty table n times, giving n + 1 tables. nest(31) fills depths 1 to 32 and
    // converts, so the error here comes from the operation's own type check.
    EXPECT_EQ(run(e, std::string(nest) + "return editor.api.api.list({prefix = nest(31)})"),
              R"(nil, "api.list: prefix must be a string")");
    // One more table reaches depth 33, and the conversion itself refuses it.
    EXPECT_EQ(run(e, std::string(nest) + "return editor.api.api.list({prefix = nest(32)})"),
              R"(nil, "the arguments are nested too deeply")");
    // Anything but a table or a function counts as no arguments.
    EXPECT_EQ(run(e, "return #editor.api.api.list('text')"), "4");
}

// The bridge's own conversions, below the operations: strings keep every byte, and rows and
// columns move between Lua's 1-based and the API's 0-based numbering.
TEST_F(Api, ValuesConvertBothWays) {
    lua_State* L = e->script->L;
    // The conversion is called directly, without the region that lua_api_call opens, so the test
    // holds its own scope for the copied values.
    buffer::Scratch_Scope scope;
    luaL_dostring(L, "return {s = 'a\\0b', f = 1.5, i = 3, b = true, l = {1, 'x'}}");
    script::Converted c = script::_value_from_lua(L, -1, 0);
    // Popped before the checks: the converted value must not depend on the Lua table any more.
    lua_pop(L, 1);
    ASSERT_EQ(c.error, nullptr);
    ASSERT_EQ(c.value.tag, api::Tag::Object);
    // The length is given because a plain literal would end at the zero byte.
    EXPECT_EQ(api::find_field(c.value.fields, "s")->value.s, std::string_view("a\0b", 3));
    EXPECT_EQ(api::find_field(c.value.fields, "f")->value.tag, api::Tag::Float);
    EXPECT_EQ(api::find_field(c.value.fields, "i")->value.tag, api::Tag::Integer);
    EXPECT_EQ(api::find_field(c.value.fields, "l")->value.list.size(), 2u);

    const api::Arg args[] = {{"line", api::Arg_Kind::Row, false, ""},
                             {"column", api::Arg_Kind::Col, false, ""},
                             {"count", api::Arg_Kind::Int, false, ""}};
    // Only its argument list is read by the shift; the operation is never invoked.
    api::Op op{"test.op", "", api::Tier::Read, args, "", nullptr};
    // The last field repeats the key "line" with a float, so that only the type of the value
    // differs from the first.
    api::Field fields[] = {{"line", api::Value::integer(1)},
                           {"column", api::Value::integer(3)},
                           {"count", api::Value::integer(5)},
                           {"line", api::Value::number(2.0)}};
    script::_shift_rows_and_columns(op, fields);
    EXPECT_EQ(fields[0].value.i, 0);
    EXPECT_EQ(fields[1].value.i, 2);
    EXPECT_EQ(fields[2].value.i, 5) << "an Int argument is not shifted";
    EXPECT_EQ(fields[3].value.f, 2.0) << "only integers are shifted";

    api::Field result[] = {{"row", api::Value::row(0)},
                           {"col", api::Value::col(4)},
                           {std::string_view("cut\0here", 8), api::Value::string("")}};
    // Row 0 comes out as 1 and column 4 as 5, and the 8-byte key is cut to "cut" at its zero byte.
    script::_push_value(L, api::Value::object(result));
    EXPECT_EQ(script_test::show(L, -1), R"({col=5, cut="", row=1})");
    lua_pop(L, 1);
}

} // namespace
