#include "core/uri/uri.h"

#include <gtest/gtest.h>

namespace {
std::string from(std::string_view t) {
    return std::string(uri::from_uri(t, std::pmr::new_delete_resource()));
}
std::string to(std::string_view t) {
    return std::string(uri::to_uri(t, std::pmr::new_delete_resource()));
}
} // namespace

TEST(Uri, FromUriForms) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"file:///home/a%20b/x.c", "/home/a b/x.c"},
        {"file:///C:/src/x.c", "C:/src/x.c"},
        {"file://C:/x", "C:/x"},
        {"file:/tmp/x", "/tmp/x"},
        {"/plain/path", "/plain/path"},
        {"file:///a%2", "/a%2"},   // a cut escape stays as it is
        {"file:///a%zz", "/a%zz"}, // so does one that is not hexadecimal
        {"file:///%E2%82%AC", "/\xE2\x82\xAC"},
    };
    for (const Case& c : cases) EXPECT_EQ(from(c.in), c.out) << c.in;
}

TEST(Uri, ToUriEncodesOutsideTheUnreservedSet) {
    EXPECT_EQ(to("/home/a b/x+y.c"), "file:///home/a%20b/x%2By.c");
    EXPECT_EQ(to("C:\\src\\x.c"), "file:///C%3A/src/x.c");
    EXPECT_EQ(to("/\xE2\x82\xAC~_-."), "file:///%E2%82%AC~_-.");
    EXPECT_EQ(from(to("/tmp/we ird%/x")), "/tmp/we ird%/x");
}
