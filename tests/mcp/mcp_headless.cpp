// A headless editor for the MCP client tests: the MCP server and a UI loop over two editors, the
// first with a selection. The files live in the folder named by the first argument. It prints
// "ready" once the server listens and stops the server when its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/api/pane_fixture.h"
#include "core/app_memory/app_memory.h"
#include "core/mcpserver/server.h"
#include "core/mcpserver/test_ui_loop.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mcp_headless <folder>\n");
        return 2;
    }
    app_memory::initialize(1024);
    std::string folder = argv[1];
    mcp_fixture::Panes panes;
    // A Visual selection from "b" of "beta" through the emoji on line 1.
    editor::Editor* first =
        panes.make("alpha\nbeta \xF0\x9F\x98\x80 gamma\ndelta\n", folder + "/first.c");
    editor::Editor* second = panes.make("# notes\n\nsecond file\n", folder + "/second.md");
    second->modified = true;
    panes.tab(second);
    panes.tab(first);
    first->mode = editor::Mode::Visual;
    first->visual_anchor_line = 1;
    first->visual_anchor_col = 0;
    first->cursor->line = 1;
    first->cursor->col = 5;
    editor::Diagnostic_Row d;
    d.line = 1, d.col = 5, d.end_col = 9, d.severity = 2;
    std::snprintf(d.message.data(), d.message.size(), "%s", "unused emoji");
    first->diagnostics.push_back(d);
    {
        mcp_fixture::Ui_Loop ui;
        mcpserver::set_post_procedure(mcp_fixture::Ui_Loop::post);
        ui.call([] { mcpserver::service_step(true); });
        if (!mcpserver::running) {
            std::fprintf(stderr, "the server did not start\n");
            return 1;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        char buf[256];
        while (::read(0, buf, sizeof buf) > 0) {
        }
        ui.call([] { mcpserver::service_step(false); });
    }
    return 0;
}
