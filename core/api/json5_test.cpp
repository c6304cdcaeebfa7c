#include "core/api/json5.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace {
struct Parsed {
    boost::json::monotonic_resource mr;
    boost::json::value v;
    bool ok = false;
    explicit Parsed(std::string_view text) { ok = api::json5::parse(text, v, &mr); }
};
} // namespace

TEST(Json5, AcceptsTheJson5Forms) {
    Parsed p(R"(
      // a comment
      { unquoted: 'single "quoted"', $id_2: 3, f: 3.0, g: 3e0, /* block */ h: [1, 2,],
        'k': .5, l: 5., m: +7, n: -0x1F, o: Infinity, "p": "line\
continues", q: '\x41\u00e9\uD83D\uDE00\'', r: null, s: true, t: false, }
    )");
    ASSERT_TRUE(p.ok);
    const auto& o = p.v.as_object();
    EXPECT_EQ(o.at("unquoted").as_string(), "single \"quoted\"");
    EXPECT_TRUE(o.at("$id_2").is_int64());
    EXPECT_EQ(o.at("$id_2").as_int64(), 3);
    EXPECT_TRUE(o.at("f").is_double());
    EXPECT_TRUE(o.at("g").is_double());
    EXPECT_EQ(o.at("h").as_array().size(), 2u);
    EXPECT_EQ(o.at("k").as_double(), 0.5);
    EXPECT_EQ(o.at("l").as_double(), 5.0);
    EXPECT_EQ(o.at("m").as_int64(), 7);
    EXPECT_EQ(o.at("n").as_int64(), -31);
    EXPECT_TRUE(std::isinf(o.at("o").as_double()));
    EXPECT_EQ(o.at("p").as_string(), "linecontinues");
    EXPECT_EQ(o.at("q").as_string(), "A\xC3\xA9\xF0\x9F\x98\x80'");
    EXPECT_TRUE(o.at("r").is_null());
    EXPECT_TRUE(o.at("s").as_bool());
}

TEST(Json5, NumbersKeepIntegersAs64Bit) {
    struct Case {
        const char* text;
        bool integer;
    } cases[] = {{"9223372036854775807", true},
                 {"-9223372036854775808", true},
                 {"9223372036854775808", false},
                 {"0", true},
                 {"1e2", false},
                 {"0x7fffffffffffffff", true},
                 {"0x8000000000000000", false}};
    for (const Case& c : cases) {
        Parsed p(c.text);
        ASSERT_TRUE(p.ok) << c.text;
        EXPECT_EQ(p.v.is_int64(), c.integer) << c.text;
    }
}

TEST(Json5, RefusesWhatIsNotOneValue) {
    const char* bad[] = {"",        "{",  "{a:}", "{a:1 b:2}", "[1,,]",   "'open",    "{a:1} x",
                         "/* open", "01", "1.e",  "'\\1'",     "{1a:2}",  "tru",      "'a\nb'",
                         "[1] [2]", "0x", "+",    ".",         "{'a' 1}", "\"\\u12\""};
    for (const char* text : bad) EXPECT_FALSE(Parsed(text).ok) << text;
}

TEST(Json5, RepeatedKeysKeepTheFirstAndDeepNestingIsRefused) {
    Parsed p("{a:1, a:2}");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.v.as_object().at("a").as_int64(), 1);
    std::string deep(api::json5::max_depth + 2, '[');
    deep += std::string(api::json5::max_depth + 2, ']');
    EXPECT_FALSE(Parsed(deep).ok);
    std::string fine(50, '[');
    fine += std::string(50, ']');
    EXPECT_TRUE(Parsed(fine).ok);
}
