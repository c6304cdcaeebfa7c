/*
 * Checks the process-wide settings through their setters, counters and saved form. Because that
 * state is shared between tests, counters are compared with a value read at the start, and the
 * changed flags and overrides are put back.
 */
#include "core/editor/process_settings.h"

#include <gtest/gtest.h>

#include "core/editor/editor_test_support.h"
#include "core/editor/exec_command.h"
#include "tests/support/temp_dir.h"

using editor_test::Editor_Ptr;

TEST(ProcessSettings, FontFamilyChangesCountEvenWhenCleared) {
    uint64_t n = editor::font_changes;
    editor::_set_font_family("Iosevka");
    EXPECT_EQ(editor::font_family(), "Iosevka");
    // An empty name is a change like any other, so the two calls add exactly 2.
    editor::_set_font_family("");
    EXPECT_EQ(editor::font_family(), "");
    EXPECT_EQ(editor::font_changes, n + 2);
}

TEST(ProcessSettings, OneOverridePerLanguageNamedByTheCommandsFileName) {
    uint64_t n = editor::lsp_server_override_changes;
    std::string_view args[] = {"--stdio"};
    editor::lsp_server_override_set("python", "/opt/bin/pylsp", args);
    // Same language again: this must replace the first entry, not add a second. The backslash path
    // also checks that name is cut at either kind of separator.
    editor::lsp_server_override_set("python", "C:\\tools\\pyright-langserver", args);
    ASSERT_EQ(editor::lsp_server_overrides().size(), 1u);
    EXPECT_EQ(editor::lsp_server_overrides()[0].name, "pyright-langserver");
    EXPECT_EQ(editor::lsp_server_overrides()[0].command, "C:\\tools\\pyright-langserver");
    EXPECT_EQ(editor::lsp_server_overrides()[0].args.size(), 1u);
    uint64_t after_sets = editor::lsp_server_override_changes;
    EXPECT_GT(after_sets, n);
    // Removing a language that has no override reports false and must leave the counter alone.
    EXPECT_FALSE(editor::lsp_server_override_clear("rust"));
    EXPECT_EQ(editor::lsp_server_override_changes, after_sets);
    EXPECT_TRUE(editor::lsp_server_override_clear("python"));
    EXPECT_TRUE(editor::lsp_server_overrides().empty());
}

TEST(ProcessSettings, ChatAndMarkdownBuffers) {
    struct Case {
        // Chat names count as Markdown whatever their ending. The extension is matched in either
        // case and only at the very end, so a.md.txt fails.
        const char* path;
        bool chat, markdown;
    } cases[] = {
        {"[chat]", true, true},     {"notes.chat.md", true, true}, {"README.MD", false, true},
        {"a.md.txt", false, false}, {".md", false, false},         {"x.md", false, true},
        {"", false, false},
    };
    for (const Case& c : cases) {
        Editor_Ptr e("", c.path);
        EXPECT_EQ(editor::is_chat_buffer(e), c.chat) << c.path;
        EXPECT_EQ(editor::is_markdown_buffer(e), c.markdown) << c.path;
    }
    EXPECT_FALSE(editor::is_chat_buffer(nullptr));
}

TEST(ProcessSettings, PersistedChatScrollStatesOnlyTheNonDefault) {
    testsupport::Temp_Dir home;
    testsupport::Scoped_Env profile("USERPROFILE", home.path.c_str());
    // Starts with both spellings present, so the toggle has to remove the stale one as well as
    // keep the unrelated line.
    testsupport::write_text(home / ".editor", "set chatscroll\nset nochatscroll\nset nu\n");
    Editor_Ptr e;
    editor::chat_scroll_toggle(e, false, true, true);
    EXPECT_FALSE(editor::chat_autoscroll);
    // Both old lines are gone and the off state is added at the end.
    EXPECT_EQ(testsupport::read_text(home / ".editor"), "set nu\nset nochatscroll\n");
    EXPECT_EQ(e->status.view(), "chat autoscroll off (persisted)");
    editor::chat_scroll_toggle(e, true, true, true);
    // Going back to the default leaves no chatscroll line at all.
    EXPECT_EQ(testsupport::read_text(home / ".editor"), "set nu\n");
    EXPECT_TRUE(editor::set_by_hand[static_cast<size_t>(editor::Hand_Set::Chat_Autoscroll)]);
    // The flag is global, so it is reset for whatever runs next.
    editor::set_by_hand[static_cast<size_t>(editor::Hand_Set::Chat_Autoscroll)] = false;
    e->status.clear();
    // Without persist the setting changes silently: the status stays empty.
    editor::chat_scroll_toggle(e, true, false, false);
    EXPECT_EQ(e->status.len, 0);
}
