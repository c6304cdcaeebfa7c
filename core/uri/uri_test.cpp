#include "core/uri/uri.h"

#include <gtest/gtest.h>

namespace {

std::string to(std::string_view p) {
    return std::string(uri::to_uri(p, std::pmr::get_default_resource()));
}
std::string from(std::string_view u) {
    return std::string(uri::from_uri(u, std::pmr::get_default_resource()));
}

TEST(Uri, ToUri) {
    struct Case {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/home/a/x.c", "file:///home/a/x.c"},          {"", "file:///"},
        {"/a b/Ü#?.c", "file:///a%20b/%C3%9C%23%3F.c"}, {"/100%/x", "file:///100%25/x"},
        {"C:\\src\\x.c", "file:///C%3A/src/x.c"},       {"rel/x", "file:///rel/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(to(c.path), c.uri) << c.path;
}

TEST(Uri, FromUri) {
    struct Case {
        const char* uri;
        const char* path;
    } cases[] = {
        {"file:///usr/x", "/usr/x"},
        {"file:///C:/x", "C:/x"},
        {"file:///C%3A/x", "C:/x"},
        {"file:///a%20b/%c3%9c", "/a b/\xC3\x9C"},
        {"file:///100%/x%2", "/100%/x%2"},
        {"file:///x%zz", "/x%zz"},
        {"file://server/share", "//server/share"},
        {"file:/etc/x", "/etc/x"},
        {"file:C:/x", "C:/x"},
        {"file:", ""},
        {"http://x/y", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(from(c.uri), c.path) << c.uri;
}

TEST(Uri, RoundTripKeepsBytes) {
    for (const char* p : {"/a/b c/d.c", "/tmp/Foo.c", "/tmp/foo.c", "/x/%41/\x7F\x01"})
        EXPECT_EQ(from(to(p)), p);
}

} // namespace
