/*
 * Checks the JSON writer and reader against exact expected text. The escape table feeds single
 * strings to the writer, the next tests cover value kinds and the reply envelope, and the last one
 * sends a parsed document through the value form and back. Tests that build values or text in
 * temporary memory open a scratch scope first.
 */
#include "core/api/value.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/buffer/scratch.h"

using api::Field;
using api::Value;

namespace {
std::string str(std::string_view text) {
    // Builds on the ordinary heap instead of temporary memory, so the escape table needs no
    // scratch scope.
    std::pmr::string out(std::pmr::new_delete_resource());
    api::write_json_string(out, text);
    return std::string(out);
}
} // namespace

TEST(JsonString, EscapeTable) {
    // Malformed input yields one replacement per rejected byte: ED A0 80 decodes to 0xD800 and is
    // refused, then A0 and 80 are refused as stray continuation bytes, which makes three. The
    // control-byte row passes its length, since a plain literal would end at its first zero byte.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\tb\nc\rd\"e\\f", R"("a\tb\nc\rd\"e\\f")"},
        {"\b\f", R"("\u0008\u000c")"},
        {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
        {"a/b", R"("a/b")"},
        {"\xC3\x28", R"("\ufffd(")"},        // bad lead byte alone, the next byte as it is
        {"x\xE2\x82", R"("x\ufffd\ufffd")"}, // truncated three-byte sequence at the end
        {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
        {"\xC3\xA9", "\"\xC3\xA9\""},
        {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                  // a real U+FFFD is copied
        {"\xC0\xAF", R"("\ufffd\ufffd")"},                     // overlong
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},           // surrogate
        {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"}, // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"\x80", R"("\ufffd")"},
        {"", R"("")"},
    };
    for (const Case& c : cases) EXPECT_EQ(str(c.in), c.out) << c.out;
}

TEST(JsonValue, TextOfEveryKind) {
    buffer::Scratch_Scope scope;
    Value items[] = {Value::nil(),        Value::boolean(true), Value::boolean(false),
                     Value::integer(-42), Value::row(3),        Value::col(0),
                     Value::number(0.1),  Value::number(1e300), Value::string("q\"")};
    // The key "k" appears twice on purpose: the writer keeps both fields in order, while
    // find_field() would return the first.
    Field fields[] = {{"k", Value::of_list(items)},
                      {"e", Value::object({})},
                      {"l", Value::of_list({})},
                      {"k", Value::integer(1)}};
    EXPECT_EQ(std::string(api::to_json(Value::object(fields))),
              R"({"k":[null,true,false,-42,3,0,0.1,1e+300,"q\""],"e":{},"l":[],"k":1})");
    EXPECT_EQ(api::to_json(Value::number(2.5)), "2.5");
    // Infinity has no JSON form, so it comes out as null rather than as text a parser would
    // reject.
    EXPECT_EQ(api::to_json(Value::number(1.0 / 0.0)), "null");
    EXPECT_EQ(api::to_json(Value::nil()), "null");
}

TEST(JsonValue, EnvelopeReportsAnErrorEvenBesideAResult) {
    buffer::Scratch_Scope scope;
    EXPECT_EQ(api::envelope_json(Value::integer(1), ""), R"({"ok":true,"result":1})");
    EXPECT_EQ(api::envelope_json(Value::nil(), ""), R"({"ok":true,"result":null})");
    // The integer result is absent from the text: the error decides the form, and its newline is
    // escaped like that of any other string.
    EXPECT_EQ(api::envelope_json(Value::integer(1), "bad\n"), R"({"ok":false,"error":"bad\n"})");
}

TEST(JsonValue, FromParsedDocument) {
    buffer::Scratch_Scope scope;
    // The document must stay alive through the whole test, because keys and strings in the value
    // point into it.
    boost::json::value doc = boost::json::parse(
        R"({"a":3,"b":3.0,"c":3e0,"d":"s","e":[null,true],"f":{"g":18446744073709551615}})");
    Value v = api::value_from_json(doc);
    ASSERT_EQ(v.tag, api::Tag::Object);
    ASSERT_EQ(v.fields.size(), 6u);
    EXPECT_EQ(api::find_field(v.fields, "a")->value.tag, api::Tag::Integer);
    // A fraction or an exponent makes a number a double even when it is whole, so 3.0 and 3e0
    // differ in kind from 3.
    EXPECT_EQ(api::find_field(v.fields, "b")->value.tag, api::Tag::Float);
    EXPECT_EQ(api::find_field(v.fields, "c")->value.tag, api::Tag::Float);
    EXPECT_EQ(api::find_field(v.fields, "d")->value.s, "s");
    const Value& e = api::find_field(v.fields, "e")->value;
    ASSERT_EQ(e.list.size(), 2u);
    EXPECT_TRUE(e.list[0].is_nil());
    EXPECT_TRUE(e.list[1].b);
    // The number is above the signed 64-bit range, so it arrives as a double; that rounds it to
    // 2^64, hence the final digit 6 in the text below.
    EXPECT_EQ(api::find_field(v.fields, "f")->value.fields[0].value.tag, api::Tag::Float);
    // What comes back out is the same document, but for the kinds of the numbers: 3.0 is
    // written in its shortest form, "3".
    EXPECT_EQ(std::string(api::to_json(v)),
              R"({"a":3,"b":3,"c":3,"d":"s","e":[null,true],"f":{"g":18446744073709551616}})");
}
