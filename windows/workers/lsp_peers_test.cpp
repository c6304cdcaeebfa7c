// End to end with the real servers: each reaches Ready and publishes diagnostics for a file with
// an error, opened by the program's own document sync, while its requests to us stay unanswered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/process.h"
#include "tests/support/temp_dir.h"
#include "windows/workers/lsp_test_support.h"

namespace {

using windows::testing::Lsp_Host;
using windows::testing::ready;

struct Peer {
    const char* name;    // the server's registry name
    const char* command; // what is looked up on the search path
    const char* file;
    const char* text;
    const char* undeclared; // a name the diagnostic must mention
};

// The npm servers live where the setup script installs them.
void put_npm_peers_on_path() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string path = std::string(LSP_PEERS_BIN) + ":" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
}

void run_peer(const Peer& p) {
    put_npm_peers_on_path();
    if (platform::process::find_executable(p.command).empty())
        GTEST_SKIP() << p.command << " is not installed (scripts/setup installs it)";
    testsupport::Temp_Dir dir;
    std::string path = dir / p.file;
    std::ofstream(path) << p.text;
    Lsp_Host host;
    editor::Editor* e = host.open(path, p.text);
    host.pump();
    ASSERT_TRUE(host.dispatch_for(60000, [&] { return ready(p.name); })) << lsp::status_line();
    std::string status = lsp::status_line();
    EXPECT_EQ(status.rfind(std::string("lsp: ") + p.name + " ready (", 0), 0u) << status;
    ASSERT_TRUE(host.dispatch_for(60000,
                                  [&] {
                                      for (const editor::Diagnostic_Row& d : e->diagnostics)
                                          if (std::string(d.message.data()).find(p.undeclared) !=
                                              std::string::npos)
                                              return true;
                                      return false;
                                  }))
        << "no diagnostic naming " << p.undeclared;
    EXPECT_TRUE(ready(p.name));
    pid_t pid = windows::testing::slot_named(p.name)->process.pid;
    windows::lsp_stop_all();
    EXPECT_TRUE(windows::testing::process_gone(pid));
}

TEST(LspPeers, Clangd) {
    run_peer({"clangd", "clangd", "broken.c", "int main(void) {\n    return undefined_name;\n}\n",
              "undefined_name"});
}

TEST(LspPeers, Pyright) {
    run_peer({"pyright", "pyright-langserver", "broken.py", "print(undefined_name)\n",
              "undefined_name"});
}

TEST(LspPeers, TypescriptLanguageServer) {
    run_peer({"typescript-language-server", "typescript-language-server", "broken.ts",
              "const x: number = undefined_name;\nexport { x };\n", "undefined_name"});
}

} // namespace
