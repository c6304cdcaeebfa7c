/*
 * Pins the edge cases of the text-level JSON helpers through tables of input and expected output.
 * The readers are tested on what they decode, on which occurrence of a name they settle for, and
 * on values that are cut off. The writer is tested on bytes that must be escaped, copied or
 * replaced.
 */
#include "core/chat/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using chat::_pluck_json_raw;
using chat::pluck_json_str;

TEST(PluckJsonStr, DecodesEveryEscape) {
    struct Case {
        std::string json;
        std::string want;
    };
    // Some literals are split in two because a \x escape takes in every hex digit that follows:
    // "\xBDA" would be read as one escape, not as a byte and an "A".
    const Case cases[] = {
        {R"({"plan": "a\nb \"c\" d"})", "a\nb \"c\" d"},
        {R"({"plan":"\b\f\n\r\t\"\\\/"})", "\b\f\n\r\t\"\\/"},
        {R"({"plan":"caf\u00e9 \u20AC"})", "caf\xC3\xA9 \xE2\x82\xAC"},
        {R"({"plan":"\ud83d\ude00!"})", "\xF0\x9F\x98\x80!"},
        {R"({"plan":"x\ud83dy"})", "x\xEF\xBF\xBDy"}, // a lone high surrogate
        {R"({"plan":"x\ude00y"})", "x\xEF\xBF\xBDy"}, // a lone low surrogate
        {R"({"plan":"\ud83d\u0041"})", "\xEF\xBF\xBD"
                                       "A"}, // a high one followed by no low one
        {R"({"plan":"\u00zz"})", "\xEF\xBF\xBD"
                                 "00zz"}, // not four hex digits
        {"{\"plan\" :\n \"spaced\"}", "spaced"},
    };
    for (const Case& c : cases) EXPECT_EQ(pluck_json_str(c.json, "plan"), c.want) << c.json;
}

TEST(PluckJsonStr, GivesEmptyWhenTheFirstOccurrenceIsNoStringMember) {
    // A number after the first "plan" ends the search, although a string member of that name
    // follows deeper in.
    EXPECT_EQ(pluck_json_str(R"({"plan":1,"x":{"plan":"later"}})", "plan"), "");
    EXPECT_EQ(pluck_json_str(R"({"a":"plan","plan":"later"})", "plan"), "")
        << "the first occurrence (a value) has no colon after it; later ones are not tried";
    EXPECT_EQ(pluck_json_str(R"({"plan":"unterminated)", "plan"), "");
    // A member that is present but empty gives the same result as a missing one, so callers cannot
    // tell them apart.
    EXPECT_EQ(pluck_json_str(R"({"plan":""})", "plan"), "");
    EXPECT_EQ(pluck_json_str(R"({"other":"x"})", "plan"), "");
}

TEST(PluckJsonRaw, ReturnsTheValueAsWritten) {
    struct Case {
        std::string json, key, want;
    };
    // The first row hides a closing brace and bracket, and an escaped quote with an opening brace,
    // inside strings; counting any of them would end the slice in the wrong place.
    const Case cases[] = {
        {R"({"input":{"a":[1,{"b":"}]"}],"c":"\"{"},"x":1})", "input",
         R"({"a":[1,{"b":"}]"}],"c":"\"{"})"},
        {R"({"model": "opus-4"})", "model", R"("opus-4")"},
        {R"({"n":12,"m":3})", "n", "12"},
        {R"({"n":true})", "n", "true"},
        {R"({"list":[1,[2,3]]})", "list", "[1,[2,3]]"},
        {R"({"xinput":1,"input":{}})", "input", "{}"}, // a longer name is no match
        {R"({"input" x,"input":[]})", "input", "[]"},  // no colon: the next one is tried
        {R"({"input":{"open":1)", "input", ""},        // never closed
        {R"({"n":5)", "n", ""},
        {R"({"a":1})", "input", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(_pluck_json_raw(c.json, c.key), c.want) << c.json;
}

TEST(WriteJsonString, EscapesControlsAndReplacesBadBytes) {
    struct Case {
        std::string text, want;
    };
    // The explicit length in the last row keeps the zero byte from ending the text early. The byte
    // 0x7F and the slash are expected unescaped.
    const Case cases[] = {
        {"a\nb\tc\"d\\e\x01"
         "f\xFFg",
         "\"a\\nb\\tc\\\"d\\\\e\\u0001f\xEF\xBF\xBDg\""},
        {"\b\f\r\x1f\x7f/", "\"\\b\\f\\r\\u001f\x7f/\""},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                 // overlong
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // a surrogate
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                 // cut short
        {std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    for (const Case& c : cases) {
        // The writer appends, so each row needs an empty string to start from.
        std::string out;
        chat::_write_json_string(out, c.text);
        EXPECT_EQ(out, c.want);
    }
}

} // namespace
