/*
 * Checks both directions of the conversion against fixed tables, then sends paths through both in
 * turn. The two helpers copy each result into a plain std::string, so the cases need not deal with
 * memory resources.
 */
#include "core/uri/uri.h"

#include <gtest/gtest.h>

namespace {

std::string to(std::string_view p) {
    return std::string(uri::to_uri(p, std::pmr::get_default_resource()));
}
std::string from(std::string_view u) {
    return std::string(uri::from_uri(u, std::pmr::get_default_resource()));
}

// Covers each prefix choice, including the one-character paths. The two-byte "Ü" becomes two
// escapes, since encoding works on bytes, not characters.
TEST(Uri, ToUri) {
    struct Case {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/home/a/x.c", "file:///home/a/x.c"},
        {"", "file:///"},
        {"/", "file:///"},
        {"a", "file:///a"},
        {"/a b/Ü#?.c", "file:///a%20b/%C3%9C%23%3F.c"},
        {"/100%/x", "file:///100%25/x"},
        {"C:\\work\\my file.c", "file:///C:/work/my%20file.c"},
        {"rel/x", "file:///rel/x"},
        {"//server/share/a", "file://server/share/a"},
        {"\\\\server\\share", "file://server/share"},
        {"/home/a b/x+y.c", "file:///home/a%20b/x%2By.c"},
        {"/\xE2\x82\xAC~_-.", "file:///%E2%82%AC~_-."},
    };
    for (const Case& c : cases) EXPECT_EQ(to(c.path), c.uri) << c.path;
}

// Broken escapes such as "%zz" or a final "%2" come through unchanged; text without the "file:"
// scheme gives an empty path.
TEST(Uri, FromUri) {
    struct Case {
        const char* uri;
        const char* path;
    } cases[] = {
        {"file:///usr/x", "/usr/x"},
        {"file:///x", "/x"},
        {"file:///C:/a%20b.txt", "C:/a b.txt"},
        {"file:///c%3A/x", "c:/x"},
        {"file:///a%20b/%c3%9c", "/a b/\xC3\x9C"},
        {"file:///100%/x%2", "/100%/x%2"},
        {"file:///x%zz", "/x%zz"},
        {"file:///a%", "/a%"},
        {"file://server/share/a", "//server/share/a"},
        {"file:/etc/x", "/etc/x"},
        {"file:/C:/x", "C:/x"},
        {"file:C:/x", "C:/x"},
        {"file:", ""},
        {"file", ""},
        {"http://x/y", ""},
        {"/plain/path", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(from(c.uri), c.path) << c.uri;
}

TEST(Uri, RoundTripKeepsBytes) {
    // "/x/%41" must come back as written: its "%" goes out as "%25", so decoding does not turn it
    // into "A".
    for (const char* p : {"/a/b c/d.c", "/tmp/Foo.c", "/tmp/foo.c", "/x/%41/\x7F\x01", "/",
                          "C:/src/a.c", "//server/share/x y", "/tmp/we ird%/x"})
        EXPECT_EQ(from(to(p)), p) << p;
    EXPECT_EQ(from(to("C:\\src\\a.c")), "C:/src/a.c") << "backslashes come back as slashes";
}

} // namespace
