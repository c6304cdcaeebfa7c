// End to end with the real clangd: it reaches Ready and publishes diagnostics for a file with an
// error, while its own requests to us stay unanswered.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.h"
#include "tests/support/temp_dir.h"
#include "windows/lsp_stubs.h"
#include "windows/lsp_test_support.h"

namespace {

using windows::testing::client_named;
using windows::testing::Lsp_Host;
using windows::testing::ready;

struct Seen {
    static std::vector<std::pair<std::string, size_t>>& diagnostics() {
        static std::vector<std::pair<std::string, size_t>> v;
        return v;
    }
    static std::string& first_message() {
        static std::string s;
        return s;
    }
    static void observe(const char*, const void* event) {
        const auto& e = *static_cast<const lsp::Event*>(event);
        if (const auto* d = std::get_if<lsp::Event_Diagnostics>(&e)) {
            diagnostics().emplace_back(std::string(d->uri), d->items.size());
            if (!d->items.empty() && first_message().empty())
                first_message() = std::string(d->items[0].message);
        }
    }
};

TEST(LspClangd, ReadyThenDiagnosticsForABrokenFile) {
    if (platform::process::find_executable("clangd").empty())
        GTEST_SKIP() << "clangd is not installed (Debian package clangd)";
    testsupport::Temp_Dir dir;
    std::string path = dir / "broken.c";
    const std::string text = "int main(void) {\n    return undefined_name;\n}\n";
    std::ofstream(path) << text;
    Seen::diagnostics().clear();
    windows::lsp_event_observer = Seen::observe;
    {
        Lsp_Host host;
        host.open(path, text);
        host.pump();
        ASSERT_TRUE(host.dispatch_for(30000, [] { return ready("clangd"); })) << lsp::status_line();
        std::string status = lsp::status_line();
        EXPECT_EQ(status.rfind("lsp: clangd ready (", 0), 0u) << status;
        EXPECT_NE(status.find("clangd"), std::string::npos);

        lsp::Client* c = client_named("clangd");
        std::string uri = "file://" + path;
        std::string params = "{\"textDocument\":{\"uri\":";
        lsp::_write_json_string(params, uri);
        params += ",\"languageId\":\"c\",\"version\":1,\"text\":";
        lsp::_write_json_string(params, text);
        params += "}}";
        lsp::_send_notification_heap(c, "textDocument/didOpen", params);
        windows::lsp_flush_all();
        ASSERT_TRUE(host.dispatch_for(30000, [&] {
            for (auto& [u, n] : Seen::diagnostics())
                if (u == uri && n > 0) return true;
            return false;
        }));
        EXPECT_NE(Seen::first_message().find("undefined_name"), std::string::npos)
            << Seen::first_message();
        EXPECT_EQ(c->state, lsp::State::Ready);

        pid_t pid = windows::testing::slot_named("clangd")->process.pid;
        windows::lsp_stop_all();
        EXPECT_TRUE(windows::testing::process_gone(pid));
    }
    windows::lsp_event_observer = nullptr;
}

} // namespace
