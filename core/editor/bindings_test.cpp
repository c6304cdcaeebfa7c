/*
 * Checks the path from key text to stored binding to printed listing: parsing tokens and
 * sequences, printing keys, looking up commands by name, binding keys per mode, running user
 * commands and listing the mappings. Tests that bind keys make their own editor and read its
 * tables directly, so a change to table layout or mode order shows up here. Some also set flags
 * and counters that live outside the editor, and must put them back before they end, or a later
 * test in the same run would see them.
 */
#include "core/editor/bindings.h"

#include <gtest/gtest.h>

#include "core/editor/command_names.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/exec_command.h"

using editor::Key;
using editor_test::Editor_Ptr;
using editor_test::text_of;

TEST(KeyText, TokensParseAsTheTableSays) {
    struct Case {
        const char* text;
        bool ok;
        // Rows with `ok` false carry filler here and in the next two fields; the loop moves on
        // before comparing them.
        Key key;
        char32_t rune;
        // Bytes consumed, not characters: U+00E9 takes two bytes in UTF-8, so its row says 2, and
        // "<Space>" says 7 for one space.
        size_t length;
    } cases[] = {
        {"a", true, Key::Char, U'a', 1},
        {"\xC3\xA9", true, Key::Char, U'\u00e9', 2},
        {"<CR>", true, Key::Return, 0, 4},
        {"<C-u>", true, Key::CtrlU, 0, 5},
        {"<C-U>", true, Key::CtrlU, 0, 5},
        {"<c-u>", false, Key::None, 0, 0},
        {"<esc>", false, Key::None, 0, 0},
        {"<PageUp>", false, Key::None, 0, 0},
        {"<", false, Key::None, 0, 0},
        {"<Space>", true, Key::Char, U' ', 7},
        {"<C-S-p>", true, Key::CtrlShiftP, 0, 7},
        {"<C-S-P>", true, Key::CtrlShiftP, 0, 7},
        {"<leader>", true, Key::Char, U'\\', 8},
        {"<S-Enter>", true, Key::ShiftEnter, 0, 9},
        {"\xFF", false, Key::None, 0, 0},
        {"", false, Key::None, 0, 0},
    };
    for (const Case& c : cases) {
        auto t = editor::parse_key_token(c.text, 0, Key::Char, U'\\');
        ASSERT_EQ(t.has_value(), c.ok) << c.text;
        if (!t) continue;
        EXPECT_EQ(t->key, c.key) << c.text;
        EXPECT_EQ(t->rune, c.rune) << c.text;
        EXPECT_EQ(t->length, c.length) << c.text;
    }
    // With no leader set, "<leader>" is not a token, though the same text parses in the table
    // above.
    EXPECT_FALSE(editor::parse_key_token("<leader>", 0, Key::None, 0).has_value());
}

TEST(KeyText, SequencesHoldOneToFourTokens) {
    EXPECT_FALSE(editor::parse_key_sequence("", Key::Char, U'\\'));
    // A fifth key makes the whole sequence fail; it is not cut to the first four.
    EXPECT_FALSE(editor::parse_key_sequence("abcde", Key::Char, U'\\'));
    auto four = editor::parse_key_sequence("abcd", Key::Char, U'\\');
    ASSERT_TRUE(four);
    EXPECT_EQ(four->count, 4);
    // Thirteen bytes but three tokens: 8 for "<leader>", 1 for "f" and 4 for "<CR>". The leader is
    // stored as the key it stands for.
    auto mixed = editor::parse_key_sequence("<leader>f<CR>", Key::Char, U'\\');
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->count, 3);
    EXPECT_EQ(mixed->keys[0].rune, U'\\');
    EXPECT_EQ(mixed->keys[2].key, Key::Return);
    // One bad token rejects the sequence, even after a good "a".
    EXPECT_FALSE(editor::parse_key_sequence("a<Nope>", Key::Char, U'\\'));
}

TEST(KeyText, PrintedFormsRoundTripAndTheLeaderPrintsAsItself) {
    // Walks the Key values by number, so a key added past 35 is not covered until this bound is
    // raised.
    for (int k = 0; k <= 35; ++k) {
        Key key = static_cast<Key>(k);
        std::string text = editor::_key_token_str(key, key == Key::Char ? U'x' : 0);
        if (key == Key::None) {
            EXPECT_EQ(text, "");
            continue;
        }
        // Parsed without a leader, so the key that comes back can only be due to its own printed
        // form.
        auto back = editor::parse_key_token(text, 0, Key::None, 0);
        if (key == Key::PageUp || key == Key::PageDown) {
            EXPECT_FALSE(back) << text << " has no token to parse";
            continue;
        }
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->key, key) << text;
        EXPECT_EQ(back->length, text.size()) << text;
    }
    EXPECT_EQ(editor::_key_token_str(Key::Char, U' '), "<Space>");
    EXPECT_EQ(editor::_key_token_str(static_cast<Key>(99), 0), "?");
    editor::Key_Stroke leader{Key::Char, U'\\'};
    EXPECT_EQ(editor::_key_token_str(Key::Char, U'\\', &leader), "<leader>");
    EXPECT_EQ(editor::_key_token_str(Key::Char, U'x', &leader), "x");
    // For keys other than Char the rune plays no part in the comparison with the leader: 7 against
    // 0 still prints "<leader>".
    editor::Key_Stroke f5{Key::F5, 0};
    EXPECT_EQ(editor::_key_token_str(Key::F5, 7, &f5), "<leader>");
}

TEST(CommandNames, EveryBindableMemberAndNoOther) {
    size_t bindable = 0;
    for (size_t i = 0; i < editor::command_name_count; ++i) {
        const editor::Command_Name& n = editor::command_names[i];
        // The table is indexed by the command's numeric value, so entries must stay in enum order.
        EXPECT_EQ(static_cast<size_t>(n.command), i);
        auto c = editor::command_from_name(n.name);
        EXPECT_EQ(c.has_value(), n.bindable) << n.name;
        if (n.bindable) ++bindable;
    }
    // Adding or removing a command changes these totals. The gap, 218 - 209 = 9, is the entries
    // that have a name but cannot be bound.
    EXPECT_EQ(editor::command_name_count, 218u);
    EXPECT_EQ(bindable, 209u);
    // None is a real result here; an empty optional would not compare equal to it.
    EXPECT_EQ(editor::command_from_name("None"), editor::Command::None);
    EXPECT_FALSE(editor::command_from_name("PageUp"));
    // Names are matched with their case.
    EXPECT_FALSE(editor::command_from_name("moveleft"));
    EXPECT_EQ(editor::command_name(editor::Command::MoveLineStart), "MoveLineStart");
}

TEST(MapKey, BindsKeysAndChordsPerMode) {
    Editor_Ptr e;
    EXPECT_TRUE(editor::editor_map_key(e, "n", "j", "MoveUp"));
    // "n" and "normal" reach the same table, and the second binding of "j" replaces the first,
    // leaving one entry.
    EXPECT_TRUE(editor::editor_map_key(e, "normal", "j", "MoveDown"));
    ASSERT_EQ(e->user_keys[0].size(), 1u);
    EXPECT_EQ(e->user_keys[0][0].command, editor::Command::MoveDown);

    EXPECT_TRUE(editor::editor_map_key(e, "n", "<leader>f", "MoveFileEnd"));
    // The leader is resolved when the binding is made. The first chord therefore keeps its
    // backslash, and the same text now yields a second chord that starts with a space.
    e->leader = {Key::Char, U' '};
    EXPECT_TRUE(editor::editor_map_key(e, "n", "<leader>f", "MoveLineEnd"));
    ASSERT_EQ(e->user_chords[0].size(), 2u);
    EXPECT_EQ(e->user_chords[0][0].keys[0].rune, U'\\');
    EXPECT_EQ(e->user_chords[0][1].keys[0].rune, U' ');
    EXPECT_TRUE(editor::editor_map_key(e, "ft", "x", "None"));
    EXPECT_EQ(e->pane_bindings[4].keys.size(), 1u);

    // An unknown mode, five keys, an unknown command and a mode without binding tables are each
    // refused.
    EXPECT_FALSE(editor::editor_map_key(e, "normalmode", "j", "MoveUp"));
    EXPECT_FALSE(editor::editor_map_key(e, "n", "abcde", "MoveUp"));
    EXPECT_FALSE(editor::editor_map_key(e, "n", "j", "NoSuchCommand"));
    EXPECT_FALSE(editor::editor_map_key(e, "align", "j", "MoveUp"));
}

// Each of the three conditions is raised alone, showing that any one of them is enough to bind a
// chat command. The checks use EXPECT, which carries on after a failure, so the reset that follows
// still runs; ASSERT would leave the test with the flag raised.
TEST(MapKey, ChatKeysNeedARealKeyPressOrAReplay) {
    Editor_Ptr e;
    EXPECT_FALSE(editor::editor_map_key(e, "n", "<C-Enter>", "ChatSendKey"));
    EXPECT_TRUE(e->user_keys[0].empty());
    EXPECT_EQ(e->status.view(), "E: only a key press or click in the editor can do that");
    editor::applying_config = true;
    EXPECT_TRUE(editor::editor_map_key(e, "n", "<C-Enter>", "ChatSendKey"));
    editor::applying_config = false;
    editor::key_press_depth() = 1;
    EXPECT_TRUE(editor::editor_map_key(e, "i", "<C-Enter>", "ChatPlanToggle"));
    editor::key_press_depth() = 0;
    editor::lua_startup_depth() = 1;
    EXPECT_TRUE(editor::editor_map_key(e, "v", "<C-Enter>", "ChatSendKey"));
    editor::lua_startup_depth() = 0;
}

namespace {
// Kept at file scope because a plugin procedure is a plain function pointer, so the lambdas passed
// for it cannot capture.
int g_plugin_calls = 0;
std::string g_lua_name;
} // namespace

TEST(UserCommands, PluginCommandsWinOverLuaAndUnknownOnesAreReported) {
    Editor_Ptr e;
    EXPECT_EQ(editor::RegisterCommand(
                  nullptr, "x", [](editor::Editor*, void*) {}, nullptr),
              0);
    EXPECT_EQ(editor::RegisterCommand(
                  e, "", [](editor::Editor*, void*) {}, nullptr),
              0);
    EXPECT_EQ(editor::RegisterCommand(e, "x", nullptr, nullptr), 0);
    g_plugin_calls = 0;
    EXPECT_EQ(editor::RegisterCommand(
                  e, "fmt", [](editor::Editor*, void*) { ++g_plugin_calls; }, nullptr),
              1);
    // Registering a name again succeeds and replaces the procedure: the run below gives 10, where
    // keeping both would give 11.
    EXPECT_EQ(editor::RegisterCommand(
                  e, "fmt", [](editor::Editor*, void*) { g_plugin_calls += 10; }, nullptr),
              1);
    EXPECT_EQ(e->user_commands.size(), 1u);
    e->script_command_hook = [](editor::Editor*, const char* name) {
        g_lua_name = name;
        return true;
    };
    editor::run_user_command(e, "fmt");
    EXPECT_EQ(g_plugin_calls, 10);
    // No plugin registered this name, so it is passed on to the script hook.
    editor::run_user_command(e, "lua_only");
    EXPECT_EQ(g_lua_name, "lua_only");
    e->script_command_hook = nullptr;
    editor::run_user_command(e, "nowhere");
    EXPECT_EQ(e->status.view(), "user command 'nowhere' not found");

    // Two keys go to the chord table and a single key to the key table. Binding "Q" twice leaves
    // one entry, and "ft" is refused because only the primary modes have user-command tables.
    EXPECT_TRUE(editor::_upsert_user_cmd_chord(e, "n", "<leader>q", "fmt"));
    EXPECT_TRUE(editor::_upsert_user_cmd_chord(e, "normal", "Q", "fmt"));
    EXPECT_TRUE(editor::_upsert_user_cmd_chord(e, "normal", "Q", "other"));
    EXPECT_FALSE(editor::_upsert_user_cmd_chord(e, "ft", "Q", "fmt"));
    EXPECT_EQ(e->user_cmd_keys[0].size(), 1u);
    EXPECT_EQ(e->user_cmd_chords[0].size(), 1u);
}

TEST(MapListing, ListsEveryModeWithBindingsOrSaysThereAreNone) {
    Editor_Ptr e("modified text\n", "/tmp/somefile.txt");
    e->modified = true;
    editor::_show_map_listing(e);
    EXPECT_EQ(text_of(e), "(no user mappings defined)\n");
    EXPECT_EQ(editor::editor_path(e), "mappings");
    EXPECT_TRUE(e->read_only);
    EXPECT_FALSE(e->modified);

    Editor_Ptr m;
    ASSERT_TRUE(editor::editor_map_key(m, "n", "H", "MoveLineStart"));
    // Only the first key of a chord prints as "<leader>"; the second prints in its own form, hence
    // the backslash in the listing.
    ASSERT_TRUE(editor::editor_map_key(m, "n", "<leader><leader>", "MoveFileEnd"));
    ASSERT_TRUE(editor::editor_map_key(m, "fd", "<Space>", "None"));
    ASSERT_TRUE(editor::_upsert_user_cmd_chord(m, "i", "<C-t>", "fmt"));
    editor::_show_map_listing(m);
    // Modes appear under their canonical names, and those without bindings are left out. The arrow
    // marks a user command. Its literal is split before "fmt" because "f" is a hex digit and would
    // be read as part of the \x92 escape.
    EXPECT_EQ(text_of(m), "normal\n"
                          "  H  MoveLineStart\n"
                          "  <leader>\\  MoveFileEnd\n"
                          "insert\n"
                          "  <C-t>  \xE2\x86\x92"
                          "fmt\n"
                          "flutter-device\n"
                          "  <Space>  None\n");
}
