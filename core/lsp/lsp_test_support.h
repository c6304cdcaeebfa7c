#pragma once
// Byte transcripts of a client: frames in, bodies out.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/editor/editor.h"
#include "core/editor/swap.h"
#include "core/lsp/client.h"
#include "core/lsp/registry.h"
#include "core/lsp/sync.h"
#include "core/panetree/panetree.h"

namespace lsp::testing {

inline std::string frame(std::string_view body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Every outgoing message body, in order.
inline std::vector<std::string> drain(Client* c) {
    std::string bytes;
    char buf[4096];
    for (size_t n; (n = pop_outbound(c, buf)) != 0;) bytes.append(buf, n);
    jsonrpc::Framer f;
    jsonrpc::framer_init(f);
    jsonrpc::feed(f, bytes);
    std::vector<std::string> bodies;
    for (;;) {
        jsonrpc::Frame fr = jsonrpc::_parse_frame(f);
        if (fr.status != jsonrpc::Parse_Status::Complete) break;
        bodies.emplace_back(fr.body);
        jsonrpc::consume(f, fr.consumed);
    }
    EXPECT_EQ(jsonrpc::buffered(f), 0u);
    jsonrpc::framer_destroy(f);
    return bodies;
}

// Initialize and answer it, leaving the client Ready with nothing queued.
inline void make_ready(Client* c, std::string_view result = R"({"capabilities":{}})") {
    initialize(c, "/src");
    drain(c);
    feed(c, frame(R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(result) + "}"));
    drain(c);
}

// The active tab split in two leaves, with editors the test opens in them; closed and destroyed
// after.
struct Tab_Of_Two {
    panetree::Pane_Tree tree;
    panetree::Pane left, right, root;
    std::vector<editor::Editor*> editors;

    Tab_Of_Two() {
        root.kind = panetree::Pane_Kind::VSplit;
        root.first = &left;
        root.second = &right;
        left.parent = right.parent = &root;
        tree.tabs[0].root = &root;
        tree.tabs[0].focus = &left;
        panetree::state = &tree;
    }
    ~Tab_Of_Two() {
        for (editor::Editor* e : editors) {
            close_editor(e);
            editor::_swap_remove(e);
            editor::editor_destroy(e);
        }
        panetree::state = nullptr;
    }
    editor::Editor* open(panetree::Pane& leaf, const std::string& path, std::string_view text) {
        editor::Editor* e = editor::editor_create();
        editor::editor_set_content(e, text, path);
        editors.push_back(e);
        leaf.editors[size_t(leaf.count++)] = e;
        return e;
    }
};

// The tab of two with LSP on and a client the test makes ready registered as "clangd"; all of it
// undone after.
struct Served_Tab : Tab_Of_Two {
    Client* c = create();
    Server_Entry* entry = nullptr;

    Served_Tab() { enabled = true; }
    ~Served_Tab() {
        for (editor::Editor* e : editors) close_editor(e);
        server_unregister("clangd");
        destroy(c);
        shutdown_globals();
        enabled = false;
    }
    // A ready client counting UTF-16 units unless the capabilities say otherwise.
    void ready(std::string_view caps = R"({"capabilities":{}})") {
        make_ready(c, caps);
        entry = server_register("clangd", c);
    }
};

} // namespace lsp::testing
