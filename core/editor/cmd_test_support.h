#pragma once
// Test helpers for the ':' commands: a private home folder for ~/.editor, the host slots the
// commands consult, the process-wide settings put back after each test, and the two ways a user
// reaches a command (typed, or given as text).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.h"
#include "core/editor/cmd_files.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/exec_command.h"
#include "core/editor/ghost.h"
#include "core/editor/host_slots.h"
#include "core/editor/key_test_support.h"
#include "core/editor/process_settings.h"
#include "core/editor/run_command.h"
#include "core/editor/status.h"
#include "core/elog/elog.h"
#include "core/float/float.h"
#include "tests/support/temp_dir.h"

namespace editor_test {

// The editors a test has "open", for the host's search of modified buffers.
inline std::vector<editor::Editor*>& open_editors() {
    static std::vector<editor::Editor*> list;
    return list;
}

inline editor::Editor* first_modified() {
    for (editor::Editor* e : open_editors())
        if (e->modified) return e;
    return nullptr;
}

struct Command_Fixture : ::testing::Test {
    testsupport::Temp_Dir home;
    testsupport::Scoped_Env profile{"USERPROFILE", home.path.c_str()};

    // Process-wide values the commands change.
    bool no_ligatures = editor::no_ligatures, shader_on = editor::shader_on,
         no_gpu = editor::no_gpu, mcp = editor::mcp_enabled,
         updatecheck = editor::updatecheck_enabled, chat_autoscroll = editor::chat_autoscroll;
    editor::Shader_Effect effect = editor::shader_effect;
    float intensity = editor::shader_intensity;
    int64_t font_size = editor::font_size, ai_max = editor::ai_suggestions_max_per_minute;
    std::string font_family{editor::font_family()};
    editor::Inline_Suggestions inline_mode = editor::inline_suggestions;
    elog::Level level = elog::min_level();

    void SetUp() override {
        open_editors().clear();
        editor::find_modified_hook = first_modified;
        std::fill(std::begin(editor::set_by_hand), std::end(editor::set_by_hand), false);
    }
    void TearDown() override {
        float_::close();
        open_editors().clear();
        editor::find_modified_hook = nullptr;
        editor::last_window_hook = nullptr;
        editor::ghost_model_hook = nullptr;
        editor::set_ghost_model_hook = nullptr;
        editor::ghost_cancel_hook = nullptr;
        editor::pending_mention = nullptr;
        editor::applying_config = false;
        std::fill(std::begin(editor::set_by_hand), std::end(editor::set_by_hand), false);
        editor::no_ligatures = no_ligatures;
        editor::shader_on = shader_on;
        editor::no_gpu = no_gpu;
        editor::mcp_enabled = mcp;
        editor::updatecheck_enabled = updatecheck;
        editor::chat_autoscroll = chat_autoscroll;
        editor::shader_effect = effect;
        editor::shader_intensity = intensity;
        editor::font_size = font_size;
        editor::ai_suggestions_max_per_minute = ai_max;
        editor::_set_font_family(font_family);
        editor::inline_suggestions = inline_mode;
        elog::set_min_level(level);
    }

    std::string config_text() const { return testsupport::read_text(home / ".editor"); }
    void set_config(const std::string& text) const {
        testsupport::write_text(home / ".editor", text);
    }
};

// Typed: ':' then the text then Return, each key as the front end delivers it.
inline editor::Action typed(editor::Editor* e, std::string_view text) {
    editor::Action a = editor::Action::None;
    EXPECT_TRUE(feed_keys(e, std::string(":") + std::string(text) + "<CR>", &a)) << text;
    return a;
}

// Typed and run as it stands: a picker that the line opened is closed with Esc before Return, so
// Return runs the typed line rather than the picker's row.
inline editor::Action typed_as_is(editor::Editor* e, std::string_view text) {
    editor::Action a = editor::Action::None;
    EXPECT_TRUE(feed_keys(e, std::string(":") + std::string(text))) << text;
    if (float_::state.open && float_::state.kind == float_::Kind::CmdlinePicker) {
        EXPECT_TRUE(feed_keys(e, "<Esc>")) << text;
    }
    EXPECT_TRUE(feed_keys(e, "<CR>", &a)) << text;
    return a;
}

// What a new pane does with ~/.editor: every line replayed on its editor.
inline void replay_config(editor::Editor* e) {
    for (const auto& line : config::read_apply_lines(std::pmr::get_default_resource())) {
        editor::applying_config = true;
        editor::_run_command_no_action(e, line);
        editor::applying_config = false;
    }
}

inline bool popup_shown(std::string_view text) {
    const editor::Status_Popups& t = editor::status_popups;
    for (int64_t i = 0; i < t.count; ++i)
        if (std::string_view(t.entries[i].text, t.entries[i].len) == text) return true;
    return false;
}

} // namespace editor_test
