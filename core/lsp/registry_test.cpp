/*
 * Checks the server registry through its process-wide tables: language lookup over built-in and
 * override rows, registration up to the table's capacity, what unregistering does to bound
 * editors, and the status line. No server process is started; where a lookup depends on a client's
 * state, the test sets that state by hand. Because the tables outlive a test, the fixture's
 * destructor empties them and drops the overrides, so the tests can run in any order.
 */
#include "core/lsp/registry.h"

#include <gtest/gtest.h>

#include "core/editor/editor.h"
#include "core/editor/process_settings.h"
#include "tests/support/log_capture.h"

namespace {

// Owns the clients that the tests register. Registry entries hold only raw pointers to them, so
// the destructor unregisters the servers first and destroys the clients afterwards; the other way
// round the entries would point at freed clients.
struct Registry_Fixture : testing::Test {
    std::vector<lsp::Client*> clients;
    ~Registry_Fixture() override {
        // The name is copied first, so the argument does not point into the entry that is being
        // released.
        for (lsp::Server_Entry& e : lsp::servers)
            if (e.used) lsp::server_unregister(std::string(e.name).c_str());
        for (lsp::Client* c : clients) lsp::destroy(c);
        for (lsp::Editor_Binding& b : lsp::editor_bindings) b = lsp::Editor_Binding{};
        // Walks a copy of the override list, because each clear changes the list that the loop
        // would otherwise be iterating.
        for (auto& o : std::vector<editor::Lsp_Server_Override>(
                 editor::lsp_server_overrides().begin(), editor::lsp_server_overrides().end()))
            editor::lsp_server_override_clear(o.language);
        lsp::server_limit_warned = false;
    }
    // The pointer is borrowed: the client stays in `clients` and is destroyed with the fixture,
    // also when its registration was refused.
    lsp::Client* client() {
        clients.push_back(lsp::create());
        return clients.back();
    }
};

// Several languages may share one server, as "c" and "cpp" share clangd, and an unserved or empty
// id gives an empty name rather than an error.
TEST_F(Registry_Fixture, BuiltInLanguages) {
    struct Case {
        const char* language;
        const char* server;
    } cases[] = {
        {"c", "clangd"},
        {"cpp", "clangd"},
        {"javascriptreact", "typescript-language-server"},
        {"python", "pyright"},
        {"gpr", "ada_language_server"},
        {"", ""},
        {"C", ""}, // language ids compare exactly
        {"markdown", ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(lsp::config_for_language(k.language), k.server) << k.language;
    // Adding or removing a built-in row means changing this number too.
    EXPECT_EQ(lsp::builtin_servers().size(), 14u);
    const lsp::Server_Config* clangd = lsp::config_by_name("clangd");
    ASSERT_NE(clangd, nullptr);
    EXPECT_EQ(clangd->command, "clangd");
    EXPECT_EQ(clangd->args, (std::vector<std::string_view>{"--log=error"}));
    // A row's name and its command are separate: "pyright" is the lookup key, "pyright-langserver"
    // the program that is run.
    const lsp::Server_Config* pyright = lsp::config_by_name("pyright");
    ASSERT_NE(pyright, nullptr);
    EXPECT_EQ(pyright->command, "pyright-langserver");
    EXPECT_EQ(lsp::config_by_name("nothing"), nullptr);
}

// A user's row is named after the last component of its command, and that name is what the
// language lookup returns.
TEST_F(Registry_Fixture, OverridesShadowAndGoAway) {
    editor::lsp_server_override_set("python", "pylsp", {});
    EXPECT_EQ(lsp::config_for_language("python"), "pylsp");
    const lsp::Server_Config* row = lsp::config_by_name("pylsp");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->command, "pylsp");
    EXPECT_TRUE(row->args.empty());

    std::string_view args[] = {"--stdio"};
    // A second override for a language replaces the first. The space in the path stays part of the
    // command and does not split off an argument.
    editor::lsp_server_override_set("python", "/opt/x y/bin/basedpyright-langserver", args);
    EXPECT_EQ(lsp::config_for_language("python"), "basedpyright-langserver");
    row = lsp::config_by_name("basedpyright-langserver");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->command, "/opt/x y/bin/basedpyright-langserver");
    EXPECT_EQ(row->args, (std::vector<std::string_view>{"--stdio"}));

    // An override named like a built-in server shadows that row by name.
    editor::lsp_server_override_set("c", "/usr/local/bin/clangd", {});
    // The override was set for "c" alone, yet "cpp" still maps to the name "clangd", and that name
    // now finds the user's row. So both languages end up with /usr/local/bin/clangd.
    EXPECT_EQ(lsp::config_by_name("clangd")->command, "/usr/local/bin/clangd");
    EXPECT_EQ(lsp::config_for_language("cpp"), "clangd");

    editor::lsp_server_override_clear("python");
    EXPECT_EQ(lsp::config_for_language("python"), "pyright");
}

// The TypeScript server is told to run its own TypeScript, and rust-analyzer is kept from the
// workspace's toolchain and build code, also when the user's row starts it.
TEST_F(Registry_Fixture, RowsThatStartAGuardedServerGetItsGuard) {
    // The guard follows the exact last path component of the command: a directory in front of it
    // does not matter, but "typescript-language-server-next" is a different program and gets none.
    struct Case {
        const char* language;
        const char* command;
        bool own_typescript;
        bool own_rust_toolchain;
    } cases[] = {
        {"typescript", "typescript-language-server", true, false},
        {"javascript", "/opt/ts tools/bin/typescript-language-server", true, false},
        {"typescript", "/opt/bin/typescript-language-server-next", false, false},
        {"typescript", "deno", false, false},
        {"c", "clangd", false, false},
        {"rust", "rust-analyzer", false, true},
        {"rust", "/home/u/.cargo/bin/rust-analyzer", false, true},
        {"rust", "ra-multiplex", false, false},
    };
    for (const Case& k : cases) {
        editor::lsp_server_override_set(k.language, k.command, {});
        const lsp::Server_Config* row = lsp::config_by_name(lsp::config_for_language(k.language));
        ASSERT_NE(row, nullptr) << k.command;
        EXPECT_EQ(row->command, k.command);
        EXPECT_EQ(row->own_typescript, k.own_typescript) << k.command;
        EXPECT_EQ(row->own_rust_toolchain, k.own_rust_toolchain) << k.command;
        // Cleared before the next case, so that each case sees just its own override.
        editor::lsp_server_override_clear(k.language);
    }
    // With the overrides gone, the same names find the built-in rows, which must carry the guards
    // themselves.
    EXPECT_TRUE(lsp::config_by_name("typescript-language-server")->own_typescript);
    EXPECT_TRUE(lsp::config_by_name("rust-analyzer")->own_rust_toolchain);
    EXPECT_FALSE(lsp::config_by_name("pyright")->own_typescript);
    EXPECT_FALSE(lsp::config_by_name("pyright")->own_rust_toolchain);
}

TEST_F(Registry_Fixture, RegisterTwiceKeepsTheFirstClient) {
    lsp::Client* a = client();
    lsp::Client* b = client();
    lsp::Server_Entry* e = lsp::server_register("clangd", a);
    ASSERT_NE(e, nullptr);
    // The second call returns the existing entry and leaves its client alone, so a caller must
    // compare `client` to learn whether its own was taken.
    EXPECT_EQ(lsp::server_register("clangd", b), e);
    EXPECT_EQ(e->client, a);
    EXPECT_EQ(lsp::server_register("", a), nullptr);
    EXPECT_EQ(lsp::server_register("x", nullptr), nullptr);
    // Names compare byte for byte.
    EXPECT_NE(lsp::server_register("Clangd", b), e);
}

TEST_F(Registry_Fixture, SeventeenthServerIsRefusedAndLogged) {
    testsupport::Log_Capture log;
    for (int i = 0; i < 16; i++)
        ASSERT_NE(lsp::server_register(("s" + std::to_string(i)).c_str(), client()), nullptr);
    EXPECT_EQ(lsp::server_register("late", client()), nullptr);
    // Counted before "late" is tried again below; the refusal itself must log exactly one line.
    EXPECT_EQ(log.count("server_register: table full (16); late not registered"), 1u);
    // Set by hand to show that freeing a slot resets the flag, so that a later full table can be
    // warned about again.
    lsp::server_limit_warned = true;
    lsp::server_unregister("s3");
    EXPECT_FALSE(lsp::server_limit_warned);
    EXPECT_NE(lsp::server_register("late", client()), nullptr);
}

TEST_F(Registry_Fixture, UnregisterUnbindsEditorsAndServerForEditor) {
    editor::Editor ed;
    ed.sem_tokens.push_back({});
    ed.sem_tokens_version = 5;
    lsp::Client* c = client();
    lsp::Server_Entry* e = lsp::server_register("clangd", c);
    // A slot in the middle of the table: the lookup has to search for the editor instead of
    // relying on the first slot.
    lsp::Editor_Binding& b = lsp::editor_bindings[3];
    b.used = true;
    b.editor = &ed;
    lsp::_set_str(b.uri, "file:///x.c");
    lsp::_set_str(b.server, "clangd");
    b.synced_generation = 4;
    b.tokens_request_id = 9;

    EXPECT_EQ(lsp::server_for_editor(&ed), nullptr); // not Ready yet
    c->state = lsp::State::Ready;
    EXPECT_EQ(lsp::server_for_editor(&ed), e);
    EXPECT_EQ(lsp::server_for_editor(nullptr), nullptr);

    lsp::server_unregister("clangd");
    EXPECT_FALSE(e->used);
    // The binding stays with its editor and loses only its document and server. The counters
    // return to their unset values, and the editor's tokens are dropped with the server that
    // produced them.
    EXPECT_TRUE(b.used);
    EXPECT_TRUE(b.uri.empty());
    EXPECT_TRUE(b.server.empty());
    EXPECT_EQ(b.synced_generation, -1);
    EXPECT_EQ(b.tokens_request_id, 0);
    EXPECT_TRUE(ed.sem_tokens.empty());
    EXPECT_EQ(ed.sem_tokens_version, 0);
    EXPECT_EQ(lsp::server_for_editor(&ed), nullptr);
}

TEST_F(Registry_Fixture, StatusLine) {
    lsp::enabled = false;
    EXPECT_EQ(lsp::status_line(), "lsp: off");
    lsp::enabled = true;
    EXPECT_EQ(lsp::status_line(), "lsp: enabled (no server spawned yet)");
    lsp::Client* a = client();
    lsp::Client* b = client();
    a->state = lsp::State::Ready;
    lsp::_set_str(a->server_info, "clangd version 14.0.6");
    b->state = lsp::State::Initializing;
    lsp::server_register("clangd", a);
    lsp::server_register("ols", b);
    // Servers appear in the order they were registered here, and the parentheses are left out
    // while a server has not given its version text.
    EXPECT_EQ(lsp::status_line(), "lsp: clangd ready (clangd version 14.0.6); ols initializing");
    // The fixture does not restore `enabled`, so the test switches it off itself.
    lsp::enabled = false;
}

} // namespace
