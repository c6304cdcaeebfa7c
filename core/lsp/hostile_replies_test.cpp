// What a language server may send that the client must not take whole: a location list is one
// row per location whatever its path or name holds, and the bytes after a header that cannot be
// framed are not kept.
#include <gtest/gtest.h>

#include <string>

#include "core/jsonrpc/framer.h"
#include "core/lsp/client.h"
#include "core/lsp/floats.h"
#include "core/lsp/locations.h"
#include "core/lsp/lsp_test_support.h"
#include "core/lsp/registry.h"
#include "core/lsp/requests.h"
#include "tests/support/temp_dir.h"

namespace {

using lsp::testing::drain;
using lsp::testing::frame;

struct Line_Feeds : testing::Test, lsp::testing::Served_Tab {
    testsupport::Temp_Dir dir;
};

std::string at(int line) {
    return R"("range":{"start":{"line":)" + std::to_string(line) +
           R"(,"character":0},"end":{"line":)" + std::to_string(line) + R"(,"character":0}})";
}

// A path "a%0Ab.c" or a symbol name with a line feed would otherwise list as two rows, the second
// naming a file "b.c" or "g.c" that the server never sent.
TEST_F(Line_Feeds, EachLocationIsOneRowWhateverItsPathOrNameHolds) {
    ready();
    open(left, dir / "a.c", "x\n");
    int64_t id = lsp::request_workspace_symbols(c, "f");
    entry->workspace_symbols_id = id;
    drain(c);
    lsp::feed(c, frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                       R"(,"result":[{"name":"f\ng.c:9:9:","kind":12,"location":{"uri":"file://)" +
                       dir.path + R"(/a%0Ab.c",)" + at(0) + R"(}},{"name":"h","kind":12,)" +
                       R"("location":{"uri":"file://)" + dir.path + R"(/c.c",)" + at(1) + "}}]}"));
    const lsp::Event& ev = lsp::pop_event(c);
    ASSERT_TRUE(std::holds_alternative<lsp::Event_Locations>(ev));
    std::string text = lsp::_locations_text(c, *entry, std::get<lsp::Event_Locations>(ev));
    size_t rows = 0;
    for (char ch : text) rows += ch == '\n';
    EXPECT_EQ(rows, 2u + 2u) << text; // the header, the rule and one row per location
    EXPECT_NE(text.find(dir.path + "/a\xEF\xBF\xBD"
                                   "b.c:1:1:  f\xEF\xBF\xBDg.c:9:9:\n"),
              std::string::npos)
        << text;
}

// After an unusable header nothing the server sends can be framed any more, so none of it is kept.
TEST(Lsp_Framing, NothingAfterAnUnusableHeaderIsHeld) {
    lsp::Client* c = lsp::create();
    lsp::feed(c, "Content-Length: 4611686018427387904\r\n\r\n");
    EXPECT_EQ(c->state, lsp::State::Error);
    EXPECT_EQ(std::string(c->error_text), "Content-Length exceeds maximum frame size");
    const std::string more(size_t{1} << 20, 'm');
    for (int i = 0; i < 16; ++i) lsp::feed(c, more);
    EXPECT_EQ(jsonrpc::buffered(c->framer), 0u);
    lsp::destroy(c);
}

} // namespace
