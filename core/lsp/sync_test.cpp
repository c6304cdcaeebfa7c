// Document synchronisation against a ready client with no process behind it: what each pass
// queues for the server.
#include "core/lsp/sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/editor/editor_test_support.h"
#include "core/editor/motions.h"
#include "core/editor/status.h"
#include "core/lsp/lsp_test_support.h"
#include "core/lsp/registry.h"
#include "core/panetree/panetree.h"
#include "tests/support/temp_dir.h"

namespace {

using lsp::testing::drain;

const char* const caps =
    R"({"capabilities":{"completionProvider":{"triggerCharacters":[".","->",">"]},)"
    R"("semanticTokensProvider":{"legend":{"tokenTypes":["function"],"tokenModifiers":[]},"full":true}}})";

struct Sync : testing::Test, lsp::testing::Tab_Of_Two {
    testsupport::Temp_Dir dir;
    lsp::Client* c = lsp::create();

    Sync() {
        lsp::testing::make_ready(c, caps);
        lsp::server_register("clangd", c);
        lsp::enabled = true;
        editor::status_popups = editor::Status_Popups{};
    }
    ~Sync() override {
        for (editor::Editor* e : editors) lsp::close_editor(e);
        lsp::server_unregister("clangd");
        lsp::destroy(c);
        lsp::shutdown_globals();
        lsp::enabled = false;
        lsp::unsent_bytes_hook = nullptr;
    }

    editor::Editor* open(panetree::Pane& leaf, const std::string& path,
                         std::string_view text = "int x;\n") {
        return Tab_Of_Two::open(leaf, path, text);
    }
    void remove(panetree::Pane& leaf, editor::Editor* e) {
        for (int64_t i = 0; i < leaf.count; i++)
            if (leaf.editors[size_t(i)] == e) {
                for (int64_t k = i; k + 1 < leaf.count; k++)
                    leaf.editors[size_t(k)] = leaf.editors[size_t(k + 1)];
                leaf.editors[size_t(--leaf.count)] = nullptr;
            }
        lsp::close_editor(e);
    }
    // Each queued message's method, with the version for didOpen and didChange.
    std::vector<std::string> pass() {
        lsp::sync_buffer();
        std::vector<std::string> out;
        for (const std::string& body : drain(c)) {
            std::string m = field(body, "method");
            if (m == "textDocument/didOpen" || m == "textDocument/didChange")
                m += " " + field(body, "version");
            out.push_back(m);
            last_bodies.push_back(body);
        }
        return out;
    }
    static std::string field(const std::string& body, const std::string& key) {
        size_t at = body.find("\"" + key + "\":");
        if (at == std::string::npos) return {};
        at += key.size() + 3;
        if (body[at] == '"') return body.substr(at + 1, body.find('"', at + 1) - at - 1);
        return body.substr(at, body.find_first_of(",}", at) - at);
    }
    std::vector<std::string> last_bodies;
};

TEST_F(Sync, OpenThenTokensThenChangeThenClose) {
    std::string path = dir / "a.c";
    editor::Editor* a = open(left, path);
    EXPECT_EQ(pass(), std::vector<std::string>{"textDocument/didOpen 1"});
    EXPECT_EQ(
        last_bodies.back(),
        R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file://)" +
            path + R"(","languageId":"c","version":1,"text":"int x;\n"}}})");
    EXPECT_EQ(std::string(editor::completion_trigger_chars.bytes,
                          size_t(editor::completion_trigger_chars.count)),
              ".>");
    EXPECT_EQ(pass(), std::vector<std::string>{"textDocument/semanticTokens/full"});
    EXPECT_EQ(pass(), std::vector<std::string>{});

    editor_test::change(a, 0, "/");
    EXPECT_EQ(pass(), std::vector<std::string>{"textDocument/didChange 2"});
    EXPECT_NE(last_bodies.back().find(R"("contentChanges":[{"text":"/int x;\n"}])"),
              std::string::npos)
        << last_bodies.back();

    // A second split on the file: no second didOpen; it changes the shared version.
    editor::Editor* b = open(right, path);
    EXPECT_EQ(pass(), std::vector<std::string>{});
    editor_test::change(b, 0, "#");
    // Its own binding has no tokens request out yet.
    EXPECT_EQ(pass(), (std::vector<std::string>{"textDocument/didChange 3",
                                                "textDocument/semanticTokens/full"}));

    remove(left, a);
    EXPECT_TRUE(drain(c).empty()); // the other split still shows it
    remove(right, b);
    std::vector<std::string> closed = drain(c);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(
        closed[0],
        R"({"jsonrpc":"2.0","method":"textDocument/didClose","params":{"textDocument":{"uri":"file://)" +
            path + R"("}}})");
    EXPECT_EQ(lsp::_doc_version("file://" + path), 0);

    open(left, path);
    EXPECT_EQ(pass(), std::vector<std::string>{"textDocument/didOpen 1"});
}

// Nothing reaches a server that is not ready; a file whose language has no server, a
// pseudo-buffer and a file saved under another name are handled by their binding.
TEST_F(Sync, BindingsFollowLanguageAndName) {
    editor::Editor* a = open(left, dir / "notes.md", "# hi\n");
    open(left, "[references]", "x\n");
    EXPECT_EQ(pass(), std::vector<std::string>{});
    editor::editor_set_content(a, "int y;\n", dir / "y.c");
    EXPECT_EQ(pass(), std::vector<std::string>{"textDocument/didOpen 1"});
    pass(); // the tokens request
    // Saved as another C file: the old document closes, the new one opens.
    editor::editor_set_content(a, "int y;\n", dir / "z.c");
    std::vector<std::string> moved = pass();
    EXPECT_EQ(moved, (std::vector<std::string>{"textDocument/didClose", "textDocument/didOpen 1"}));

    c->state = lsp::State::ShuttingDown;
    editor_test::change(a, 0, "x");
    EXPECT_EQ(pass(), std::vector<std::string>{});
    lsp::enabled = false;
    c->state = lsp::State::Ready;
    EXPECT_EQ(pass(), std::vector<std::string>{});
}

int64_t two_mib(const lsp::Client*) {
    return int64_t(2) << 20;
}

// A server that has not taken what it was sent gets no new whole text: the change waits, and the
// next pass once it caught up sends the latest text, once.
TEST_F(Sync, BusyServerGetsTheLatestTextLater) {
    editor::Editor* a = open(left, dir / "a.c");
    pass();
    pass();
    lsp::unsent_bytes_hook = two_mib;
    editor_test::change(a, 0, "1");
    editor_test::change(a, 0, "2");
    EXPECT_EQ(pass(), std::vector<std::string>{});
    EXPECT_TRUE(lsp::sync_held_back);
    lsp::unsent_bytes_hook = nullptr;
    EXPECT_EQ(pass(), std::vector<std::string>{"textDocument/didChange 2"});
    EXPECT_FALSE(lsp::sync_held_back);
    EXPECT_NE(last_bodies.back().find(R"("text":"21int x;\n")"), std::string::npos);
    EXPECT_EQ(pass(), std::vector<std::string>{});

    // A new file waits the same way for its didOpen.
    lsp::unsent_bytes_hook = two_mib;
    open(right, dir / "b.c");
    EXPECT_EQ(pass(), std::vector<std::string>{});
    lsp::unsent_bytes_hook = nullptr;
    EXPECT_EQ(pass(), std::vector<std::string>{"textDocument/didOpen 1"});
}

// A text whose message the writer could never take is not sent, and says so once for the
// document, not again after every key.
TEST_F(Sync, TooLargeADocumentIsNotSent) {
    // Quotes double when escaped: 5 MiB of them pass the writer's 8 MiB.
    std::string text(size_t(5) << 20, '"');
    editor::Editor* a = open(left, dir / "big.c", text);
    EXPECT_EQ(pass(), std::vector<std::string>{});
    std::string status(a->status.view());
    EXPECT_EQ(status.rfind("lsp: ", 0), 0u) << status;
    EXPECT_NE(status.find("big.c"), std::string::npos) << status;
    EXPECT_EQ(editor::status_popups.count, 1);
    EXPECT_EQ(pass(), std::vector<std::string>{});
    EXPECT_EQ(editor::status_popups.count, 1);
    // Keys that leave it too large: tried again, not sent, and not said again.
    for (const char* key : {"a", "b"}) {
        editor::editor_set_status(a, "");
        editor_test::change(a, 0, key);
        EXPECT_EQ(pass(), std::vector<std::string>{});
        EXPECT_EQ(editor::status_popups.count, 1) << key;
        EXPECT_EQ(a->status.view(), "") << key;
    }
    // Made small enough, it opens.
    editor_test::change(a, 0, "", int64_t(text.size()) - 10);
    EXPECT_EQ(pass(), std::vector<std::string>{"textDocument/didOpen 1"});
    // Too large once more after it was sent: said again.
    editor::editor_set_status(a, "");
    editor::status_popups = editor::Status_Popups{};
    editor_test::change(a, 0, text);
    EXPECT_EQ(pass(), std::vector<std::string>{});
    EXPECT_EQ(std::string(a->status.view()), status);
    EXPECT_EQ(editor::status_popups.count, 1);
}

TEST(SyncContent, LinesJoinedByLf) {
    editor_test::Editor_Ptr e("a\r\nb\n\nc");
    EXPECT_EQ(lsp::_editor_content(e, std::pmr::get_default_resource()), "a\nb\n\nc");
    editor_test::Editor_Ptr empty;
    EXPECT_EQ(lsp::_editor_content(empty, std::pmr::get_default_resource()), "");
}

TEST(SyncNames, PseudoBuffers) {
    for (const char* p : {"[references]", "[diff] a.c", "[x]"})
        EXPECT_TRUE(lsp::_is_pseudo_name(p)) << p;
    for (const char* p : {"", "a.c", "[x]y", "[unclosed"})
        EXPECT_FALSE(lsp::_is_pseudo_name(p)) << p;
}

} // namespace
