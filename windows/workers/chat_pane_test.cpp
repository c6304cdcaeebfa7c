// Chat panes in the started program: opened by :chat and :float chat through the terminal decoder,
// the key path and the action dispatcher; the chat pickers through the slot start-up fills.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/chat/pump.h"
#include "core/chat/session.h"
#include "core/editor/cmdline_pickers.h"
#include "core/editor/editor.h"
#include "core/editor/process_settings.h"
#include "core/float/float.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/plugin/plugin.h"
#include "platform/clipboard.h"
#include "platform/event_loop.h"
#include "tests/support/temp_dir.h"
#include "tui/input.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/base/post.h"
#include "windows/host_hooks.h"
#include "windows/main.h"
#include "windows/message_window.h"
#include "windows/tui_main.h"
#include "windows/workers/chat_proc.h"

namespace {

// Builds the front end, terminal slots, hooks and message window anew for each test, then drives
// them with typed bytes. The hook values are saved when the fixture is constructed, before SetUp
// replaces them.
struct Chat_Program : ::testing::Test {
    testsupport::Scoped_Home home;
    testsupport::Temp_Dir dir;

    // Start-up's group A fills these; later tests of this binary build trees without them.
    decltype(panetree::editor_created_hook) created = panetree::editor_created_hook;
    decltype(panetree::editor_closing_hook) closing = panetree::editor_closing_hook;
    decltype(plugin::editor_closed_hook) closed = plugin::editor_closed_hook;
    decltype(editor::chat_picker_items_hook) chat_items = editor::chat_picker_items_hook;

    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(256));
        windows::tui_mode = true;
        windows::create_front_end();
        windows::install_terminal_slots();
        windows::install_hook_group_a();
        ASSERT_TRUE(windows::create_message_window());
        chat::_lists_clear(); // what an earlier agent reported
        platform::clipboard::use_fake(true);
    }
    void TearDown() override {
        // Sessions point at editors, so they are freed before panetree::destroy takes the editors
        // away.
        for (chat::Session& s : chat::sessions)
            if (s.in_use) chat::session_free(&s);
        float_::close();
        panetree::destroy();
        platform::event_loop::destroy();
        windows::frontend_ready = false;
        tui::host_hooks = {};
        tui::running = false;
        platform::clipboard::use_fake(false);
        // The hooks go back only after the tree is gone, so the tree is torn down with the same
        // hooks it was built with.
        panetree::editor_created_hook = created;
        panetree::editor_closing_hook = closing;
        plugin::editor_closed_hook = closed;
        editor::chat_picker_items_hook = chat_items;
    }

    // Puts raw terminal bytes in the input queue and drains it in the same call, so a test can
    // check the outcome on the next line. A "\r" in the text stands for Enter.
    static void type(std::string_view bytes) {
        tui::running = true;
        tui::input_queue.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        tui::_drain(true, 1);
    }
    // A lone Esc: sent on its own so that it is not read as Alt with the next key.
    static void esc() { type("\x1b"); }
    static editor::Editor* focused() { return windows::focused_editor(); }
    static std::string text(editor::Editor* e) { return std::string(editor::_rope_text(e->rope)); }
    // Counts hidden chat floats too, since only the kind is compared. That lets a test tell a
    // hidden pane from a closed one.
    static int64_t chat_floats() {
        int64_t n = 0;
        for (int64_t i = 0; i < panetree::state->float_count; ++i)
            if (panetree::state->floats[size_t(i)].kind == 2) ++n;
        return n;
    }
    // Follows the visible index list, so the labels come out filtered and in display order. A
    // closed picker gives an empty list.
    static std::vector<std::string> picker_labels() {
        std::vector<std::string> out;
        if (!float_::state.open) return out;
        for (int64_t i : float_::state.visible)
            out.emplace_back(float_::state.items[size_t(i)].label);
        return out;
    }
    // A failed ASSERT in here returns from this helper only, not from the calling test.
    void open_file(const std::string& name, const std::string& body) {
        testsupport::write_text(dir / name, body);
        type(":e " + (dir / name) + "\r");
        ASSERT_EQ(editor::editor_path(focused()), dir / name);
    }
};

TEST_F(Chat_Program, ChatOpensASeededPaneInInsertMode) {
    open_file("notes.txt", "first line\nsecond\n");
    editor::Editor* source = focused();
    type(":chat\r");
    editor::Editor* chat = focused();
    ASSERT_NE(chat, source);
    ASSERT_EQ(chat_floats(), 1);
    EXPECT_EQ(panetree::state->floats[size_t(panetree::state->focused_float)].editor, chat);
    EXPECT_EQ(editor::editor_path(chat), "[chat]");
    EXPECT_TRUE(editor::is_chat_buffer(chat));
    EXPECT_EQ(chat->pane_family, editor::Pane_Family::Chat);
    EXPECT_EQ(text(chat),
              "```txt " + (dir / "notes.txt") + "\nfirst line\nsecond\n```\n\n### User\n\n");
    EXPECT_EQ(chat->mode, editor::Mode::Insert);
    EXPECT_EQ(chat->cursor->line, buffer::rope_newlines(chat->rope));
    EXPECT_EQ(chat->cursor->col, 0);
    EXPECT_EQ(text(source), "first line\nsecond\n") << "the source is left as it was";
    // The user types the prompt where the cursor stands; one undo takes it all back.
    type("explain it");
    EXPECT_TRUE(text(chat).ends_with("### User\n\nexplain it"));
    // Insert mode has to end first, or the "u" would be typed into the prompt instead of undoing
    // it.
    esc();
    type("u");
    EXPECT_EQ(text(chat),
              "```txt " + (dir / "notes.txt") + "\nfirst line\nsecond\n```\n\n### User\n\n");
}

TEST_F(Chat_Program, AnEmptyBufferOrASelection) {
    editor::Editor* empty = focused();
    type(":chat\r");
    EXPECT_EQ(text(focused()), "### User\n\n") << "nothing to seed";
    panetree::focus_editor(empty);
    open_file("a.c", "int a;\nint b;\nint c;\n");
    editor::Editor* source = focused();
    // The file was loaded into the editor that was empty before, so both pointers name the same
    // pane.
    ASSERT_EQ(source, empty);
    // From the first line, "j" moves to "int b;", "V" selects that whole line and the second "j"
    // extends the selection to "int c;". The first line must therefore be missing from the seed.
    type("jVj");
    ASSERT_EQ(source->mode, editor::Mode::Visual_Line);
    // The action is sent straight to the dispatcher while the line selection is still active, so
    // the selection is what gets extracted.
    windows::handle_action(windows::app, source, editor::Action::ChatOpen);
    EXPECT_EQ(text(focused()), "```c " + (dir / "a.c") + "\nint b;\nint c;\n```\n\n### User\n\n");
}

TEST_F(Chat_Program, FloatChatHidesShowsOrOpens) {
    editor::Editor* source = focused();
    type(":float chat\r");
    ASSERT_EQ(chat_floats(), 1) << "with no chat pane it opens one";
    editor::Editor* chat = focused();
    EXPECT_EQ(text(chat), "### User\n\n");
    // The new pane starts in insert mode, where the next ":" would be typed as text.
    esc();
    type(":float chat\r");
    // Hiding keeps the float in the table and moves the focus back to the source. The third
    // command must show that same editor again instead of adding a second one.
    EXPECT_TRUE(panetree::state->floats[0].hidden);
    EXPECT_EQ(focused(), source);
    type(":float chat\r");
    EXPECT_FALSE(panetree::state->floats[0].hidden);
    EXPECT_EQ(focused(), chat);
    EXPECT_EQ(chat_floats(), 1);
    // :chat always opens another.
    esc();
    type(":chat\r");
    EXPECT_EQ(chat_floats(), 2);
}

// An agent that reads the settings of the folder it works in, with no switch to stop it, is named
// on the pane as it opens, before anything is sent; the default agent is told to read the user's
// settings only, and nothing is said.
TEST_F(Chat_Program, ThePaneSaysWhenTheFoldersAgentSettingsWillBeUsed) {
    const std::string note =
        " will use this folder's agent settings (they can name programs it runs)";
    struct Case {
        const char* config;
        std::string status;
    } cases[] = {
        {"", ""},
        {"set chat_agent claude\n", ""},
        {"set chat_agent codex\n", "chat: codex" + note},
        {"set chat_agent gemini\n", "chat: gemini" + note},
        {"set chat_agent apple\n", ""},
    };
    // The five cases run in one program and each opens one more pane, which stays below the float
    // limit. The config file is rewritten before each ":chat", so a new agent choice has to take
    // effect without a restart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        testsupport::write_text(home.dir / ".editor", c.config);
        type(":chat\r");
        editor::Editor* chat = focused();
        ASSERT_EQ(editor::editor_path(chat), "[chat]");
        EXPECT_EQ(chat->status.view(), c.status);
        esc();
    }
}

TEST_F(Chat_Program, AtSixteenFloatsNoPaneOpens) {
    editor::Editor* source = focused();
    while (panetree::state->float_count < panetree::max_floats)
        ASSERT_NE(panetree::open_float_pane(3, false), nullptr);
    // The error goes to the pane the command came from, so the source must have the focus again
    // before ":chat" is typed.
    panetree::focus_editor(source);
    type(":chat\r");
    EXPECT_EQ(focused(), source);
    EXPECT_EQ(chat_floats(), 0);
    EXPECT_EQ(source->status.view(), "E: chat pane failed");
}

TEST_F(Chat_Program, ThePickersComeFromTheChat) {
    type(":chat\r");
    esc();
    type(":chat-effort hi");
    // "hi" also matches inside "xhigh", so the filter isn't limited to the start of a label.
    EXPECT_EQ(picker_labels(), (std::vector<std::string>{"high", "xhigh"}));
    EXPECT_TRUE(std::string(float_::state.items[0].payload).starts_with("chat-effort "));
    esc();
    esc();
    type(":chat-mode ");
    EXPECT_EQ(picker_labels(),
              (std::vector<std::string>{"default", "plan", "acceptEdits", "auto"}));
    esc();
    esc();
    type(":chat-model ");
    EXPECT_EQ(picker_labels(), (std::vector<std::string>{"default", "opus", "sonnet", "haiku"}));
    esc();
    esc();
    // Enters insert mode again, so that the "/" that follows is typed into the buffer.
    type("a");
    // "/" alone under the user heading lists the slash commands; accepting one writes it.
    type("/");
    ASSERT_TRUE(float_::state.open);
    EXPECT_EQ(picker_labels().size(), 6u);
    EXPECT_EQ(picker_labels()[0], "/clear");
    // "eff" narrows the list to one command and Tab accepts it. The accepted text ends in a space,
    // ready for an argument.
    type("eff\t");
    EXPECT_TRUE(text(focused()).ends_with("### User\n\n/effort ")) << text(focused());
}

TEST_F(Chat_Program, PaneAndSlashCommandsBeforeAnyAgentRuns) {
    type(":chat\r");
    editor::Editor* chat = focused();
    esc();
    struct Case {
        const char* line;
        const char* status;
    } cases[] = {
        {":chat-effort high\r", "chat: effort high from the next send"},
        {":chat-effort extreme\r", "E: effort is low, medium, high, xhigh or max"},
        {":chat-mode bogus\r", "E: mode is default, plan, acceptEdits or auto"},
        {":chat-plan\r", "chat: mode plan"},
        {":chat-model\r", "chat: model default"},
        {":deny not now\r", "no pending tool request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Cleared before each line, so a message left by the previous case can't satisfy the
        // check.
        chat->status.clear();
        type(c.line);
        EXPECT_EQ(std::string(chat->status.view()), c.status);
    }
    // The rejected "extreme" came after "high" and must not have replaced it.
    EXPECT_EQ(chat::_pane_prefs(chat)->effort, "high");
    // A slash command sent with no agent running is the editor's own: it starts nothing.
    type("Go/effort\r"); // the slash picker's row
    esc();
    type(":send\r");
    EXPECT_EQ(windows::chat_proc_slot_for_pane(chat), nullptr);
    // "G" and "o" opened a line below the empty last one, which explains the third newline before
    // the command. With no argument the command reports the effort set earlier, then a fresh user
    // heading follows.
    EXPECT_EQ(text(chat), "### User\n\n\n/effort \n\n[effort high]\n\n### User\n\n");
    type("i/clear");
    esc();
    esc();
    type(":send\r");
    // "/clear" leaves only the heading, without the earlier command and its reply.
    EXPECT_EQ(text(chat), "### User\n\n");
    EXPECT_EQ(windows::chat_proc_slot_for_pane(chat), nullptr);
}

} // namespace
