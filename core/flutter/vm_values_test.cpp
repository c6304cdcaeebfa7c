/*
 * Checks how JSON from the Dart VM service turns into variable rows, file paths and breakpoint
 * positions. The tests build JSON objects from text, pass them to the flutter functions with the
 * fixture's client `c`, then read both the result and what the call left in the client: reference
 * numbers, URI aliases, package directories, accepted breakpoints. That state lasts through a
 * test, so the order of calls and table rows counts.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "core/flutter/vm_test_support.h"

namespace {

using vm_test::Vm;
using V = std::vector<std::string>;

// Bad JSON is reported as a test failure but does not stop the test: the value is then null and
// the caller gets an empty object. Valid JSON that is not an object gives the same, without a
// failure.
boost::json::object obj(std::string_view text) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(text, ec);
    EXPECT_FALSE(ec) << text;
    return v.is_object() ? v.get_object() : boost::json::object{};
}

// A row gets a reference number when it may expand, its object has an id and its kind is a
// container, record or plain instance: the List o/2 gets one with the flag set and none without.
// Strings, closures, numbers and null get none even with an id. An empty or absent string value
// shows as two quote marks.
TEST_F(Vm, ValueTextsTypesAndReferences) {
    struct Case {
        const char* value;
        bool expandable;
        const char* text;
        const char* type;
        bool gets_ref;
    } cases[] = {
        {R"({"kind":"String","valueAsString":"abc","id":"o/1","class":{"name":"_OneByteString"}})",
         true, "abc", "_OneByteString", false},
        {R"({"kind":"String","valueAsString":"abc","valueAsStringIsTruncated":true})", true,
         "abc\u2026", "", false},
        {R"({"kind":"String","valueAsString":""})", true, "\"\"", "", false},
        {R"({"kind":"String"})", true, "\"\"", "", false},
        {R"({"kind":"List","length":3,"id":"o/2","class":{"name":"_GrowableList"}})", true,
         "List(3)", "_GrowableList", true},
        {R"({"kind":"List","length":3,"id":"o/2"})", false, "List(3)", "", false},
        {R"({"kind":"List","id":"o/2"})", true, "List(0)", "", true},
        {R"({"kind":"List","length":3})", true, "List(3)", "", false},
        {R"({"kind":"Map","length":2,"id":"o/3"})", true, "Map(2)", "", true},
        {R"({"kind":"Set","length":1,"id":"o/4"})", true, "Set(1)", "", true},
        {R"({"kind":"Record","id":"o/5"})", true, "Record", "", true},
        {R"({"kind":"PlainInstance","id":"o/6","class":{"name":"Point"}})", true, "<PlainInstance>",
         "Point", true},
        {R"({"kind":"PlainInstance","id":"o/6","valueAsString":"Point 1"})", true, "Point 1", "",
         true},
        {R"({"kind":"Closure","id":"o/7"})", true, "<closure>", "", false},
        {R"({"kind":"Null","valueAsString":"null","id":"o/8"})", true, "null", "", false},
        {R"({"kind":"Null"})", true, "null", "", false},
        {R"({"kind":"Int","valueAsString":"42","id":"o/9","class":{"name":"_Smi"}})", true, "42",
         "_Smi", false},
        {R"({"kind":"Type","id":"o/10"})", true, "<Type>", "", false},
        {R"({"type":"Sentinel","kind":"OptimizedOut","valueAsString":"<optimized out>"})", true,
         "<optimized out>", "", false},
        {R"({"type":"Sentinel","kind":"Expired","id":"o/11"})", true, "<sentinel>", "", false},
        {R"({"type":"Sentinelx","kind":"Int","valueAsString":"1"})", true, "1", "", false},
        {R"({})", true, "", "", false},
        {R"({"kind":5,"valueAsString":7,"class":"C"})", true, "", "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        // The rows share one client and its counter runs on, so the expected number is taken just
        // before each call.
        int64_t before = c->next_ref;
        debug::Var_Row r = flutter::_make_var(c, "v", obj(k.value), k.expandable);
        EXPECT_EQ(r.name, "v");
        EXPECT_EQ(r.value, k.text);
        EXPECT_EQ(r.type, k.type);
        if (k.gets_ref) {
            EXPECT_EQ(r.var_ref, before);
            EXPECT_EQ(c->next_ref, before + 1);
            EXPECT_EQ(c->refs.at(r.var_ref), obj(k.value).at("id").as_string().c_str());
        } else {
            EXPECT_EQ(r.var_ref, 0);
            EXPECT_EQ(c->next_ref, before);
        }
    }
}

// Numbers belong to rows, not to objects: o/1 is not looked up among earlier references, so it
// gets 1 and then 2. After clearing, the counter restarts and an old number may name another row.
TEST_F(Vm, TwoRowsOfOneObjectGetTwoNumbersAndClearingStartsAgainAtOne) {
    auto list = obj(R"({"kind":"List","length":1,"id":"o/1"})");
    EXPECT_EQ(flutter::_make_var(c, "a", list, true).var_ref, 1);
    EXPECT_EQ(flutter::_make_var(c, "b", list, true).var_ref, 2);
    flutter::_clear_vm_refs(c);
    EXPECT_TRUE(c->refs.empty());
    EXPECT_EQ(flutter::_make_var(c, "c", list, true).var_ref, 1);
}

// A file URI that already spells the path is not kept as an alias, nor is a pair with an empty
// side. The first alias of a URI wins, so the later /q path is ignored. On look-up a file URI is
// percent-decoded, and a URI that nothing resolves comes back unchanged.
TEST_F(Vm, AliasesAndScriptUris) {
    flutter::_alias_uri(c, "file:///p/lib/a.dart", "/p/lib/a.dart");
    EXPECT_TRUE(c->uri_to_path.empty());
    flutter::_alias_uri(c, "", "/p");
    flutter::_alias_uri(c, "package:app/a.dart", "");
    EXPECT_TRUE(c->uri_to_path.empty());
    flutter::_alias_uri(c, "package:app/a.dart", "/p/lib/a.dart");
    flutter::_alias_uri(c, "package:app/a.dart", "/q/lib/a.dart");
    EXPECT_EQ(c->uri_to_path.at("package:app/a.dart"), "/p/lib/a.dart");
    struct Case {
        const char* uri;
        const char* path;
    } cases[] = {
        {"package:app/a.dart", "/p/lib/a.dart"},
        {"file:///home/u/my%20app/bin/m.dart", "/home/u/my app/bin/m.dart"},
        {"dart:core/list.dart", "dart:core/list.dart"},
        {"package:other/b.dart", "package:other/b.dart"},
        {"file:///a", "/a"},
        {"", ""},
    };
    for (const Case& k : cases) EXPECT_EQ(flutter::_script_uri_to_path(c, k.uri), k.path) << k.uri;
}

// A relative root is resolved against the config file's directory: from /home/u/app/.dart_tool/,
// ../../near%20by/ gives /home/u/near by/, and src/lib is then joined with the slash it lacks.
// Without a packageUri the root itself is used. Look-ups drop `..` segments, so the etc/passwd row
// stays under lib.
TEST_F(Vm, PackageUrisResolveWhereThePackageConfigSays) {
    flutter::vm_set_package_config(
        c,
        R"({"configVersion":2,"packages":[)"
        R"({"name":"app","rootUri":"../","packageUri":"lib/"},)"
        R"({"name":"near","rootUri":"../../near%20by/","packageUri":"src/lib"},)"
        R"({"name":"cache","rootUri":"file:///home/u/.pub-cache/hosted/path-1.9.0","packageUri":"lib/"},)"
        R"({"name":"whole","rootUri":"/opt/whole"},)"
        R"({"name":"web","rootUri":"https://example.com/w/","packageUri":"lib/"},)"
        R"({"name":"a/b","rootUri":"../","packageUri":"lib/"},)"
        R"({"rootUri":"../"},7]})",
        "/home/u/app/.dart_tool/package_config.json");
    EXPECT_EQ(c->package_dirs.size(), 4u) << "no URI of another scheme, no name with a slash";
    // A breakpoint's alias still comes first.
    flutter::_alias_uri(c, "package:app/aliased.dart", "/elsewhere/aliased.dart");
    struct Case {
        const char* uri;
        const char* path;
    } cases[] = {
        {"package:app/main.dart", "/home/u/app/lib/main.dart"},
        {"package:app/src/deep/x.dart", "/home/u/app/lib/src/deep/x.dart"},
        {"package:near/n.dart", "/home/u/near by/src/lib/n.dart"},
        {"package:cache/path.dart", "/home/u/.pub-cache/hosted/path-1.9.0/lib/path.dart"},
        {"package:whole/w.dart", "/opt/whole/w.dart"},
        {"package:app/../../../etc/passwd", "/home/u/app/lib/etc/passwd"},
        {"package:app/a%20b.dart", "/home/u/app/lib/a b.dart"},
        {"package:app/aliased.dart", "/elsewhere/aliased.dart"},
        {"package:web/w.dart", "package:web/w.dart"},
        {"package:unknown/u.dart", "package:unknown/u.dart"},
        {"package:/x.dart", "package:/x.dart"},
        {"package:app", "package:app"},
    };
    for (const Case& k : cases) EXPECT_EQ(flutter::_script_uri_to_path(c, k.uri), k.path) << k.uri;

    for (const char* not_a_config :
         {"", "[]", "{\"packages\":3}", "{", "{\"packages\":[{\"name\":\"app\"}]}"}) {
        // Four directories are still set on the first pass, so it shows that unusable text clears
        // the old ones instead of leaving them in force.
        flutter::vm_set_package_config(c, not_a_config,
                                       "/home/u/app/.dart_tool/package_config.json");
        EXPECT_TRUE(c->package_dirs.empty()) << not_a_config;
    }
}

struct Bp : Vm {
    const std::string path = "/p/app/lib/main.dart";
    void SetUp() override {
        Vm::SetUp();
        debug::toggle_breakpoint(path, 9);
    }
    const debug::Breakpoint& bp(size_t i = 0) { return debug::breakpoints_find(path)->at(i); }
    // Adds the client's record of a breakpoint the VM has accepted, with its line counted from 0;
    // the editor's own breakpoint is not touched.
    void accept(std::string_view id, int64_t line) {
        c->vm_breakpoints.push_back(flutter::Vm_Breakpoint{std::string(id), path, line});
    }
};

TEST_F(Bp, BreakpointEventsMoveAndVerify) {
    c->debug = d;
    accept("breakpoints/1", 9);
    struct Case {
        const char* event;
        int64_t line;
        bool verified;
        int64_t vm_line;
    } cases[] = {
        // The same line: only the verified flag.
        {R"({"kind":"BreakpointAdded","breakpoint":{"id":"breakpoints/1","resolved":true,"location":{"line":10}}})",
         9, true, 9},
        // Two lines below: the editor breakpoint follows, verified from "resolved".
        {R"({"kind":"BreakpointResolved","breakpoint":{"id":"breakpoints/1","resolved":false,"location":{"line":12,"script":{"uri":"package:app/main.dart"}}}})",
         11, false, 11},
        {R"({"kind":"BreakpointResolved","breakpoint":{"id":"breakpoints/1","resolved":true,"location":{"line":12}}})",
         11, true, 11},
        // A breakpoint this client never added, or no id: nothing.
        {R"({"kind":"BreakpointResolved","breakpoint":{"id":"breakpoints/9","resolved":false,"location":{"line":3}}})",
         11, true, 11},
        {R"({"kind":"BreakpointResolved","breakpoint":{"resolved":false,"location":{"line":3}}})",
         11, true, 11},
        {R"({"kind":"BreakpointResolved"})", 11, true, 11},
        // Without a location the flag alone.
        {R"({"kind":"BreakpointResolved","breakpoint":{"id":"breakpoints/1","resolved":false}})",
         11, false, 11},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.event);
        flutter::_handle_breakpoint_event(c, obj(k.event));
        EXPECT_EQ(bp().line, k.line);
        EXPECT_EQ(bp().verified, k.verified);
        EXPECT_EQ(c->vm_breakpoints[0].line, k.vm_line);
    }
    // The second row named its script by URI, and handling it stored that URI as an alias of the
    // breakpoint's path.
    EXPECT_EQ(c->uri_to_path.at("package:app/main.dart"), path);
}

TEST_F(Bp, BreakpointEventWithoutADebugClientMovesOnlyTheRecord) {
    accept("breakpoints/1", 9);
    flutter::_handle_breakpoint_event(
        c, obj(R"({"breakpoint":{"id":"breakpoints/1","resolved":true,"location":{"line":13}}})"));
    EXPECT_EQ(c->vm_breakpoints[0].line, 12);
    EXPECT_EQ(bp().line, 9);
    EXPECT_FALSE(bp().verified);
}

TEST_F(Bp, MoveAndLookUp) {
    debug::toggle_breakpoint(path, 20);
    EXPECT_TRUE(flutter::_has_breakpoint_at(path, 9));
    EXPECT_FALSE(flutter::_has_breakpoint_at(path, 10));
    EXPECT_FALSE(flutter::_has_breakpoint_at("/other.dart", 9));
    flutter::_move_breakpoint(path, 20, 22, true);
    EXPECT_EQ(bp(1).line, 22);
    EXPECT_TRUE(bp(1).verified);
    flutter::_move_breakpoint(path, 5, 6, true);
    flutter::_move_breakpoint("/other.dart", 9, 6, true);
    EXPECT_EQ(bp(0).line, 9);
    EXPECT_FALSE(bp(0).verified);
}

} // namespace
