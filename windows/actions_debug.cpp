// The debugger and the run configuration.
#include <string>

#include "core/debug/memview.h"
#include "core/editor/cmd_debug.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/status.h"
#include "core/float/float.h"
#include "core/project/command_answers.h"
#include "core/run_cfg/run_cfg.h"
#include "tui/frame.h"
#include "windows/action_services.h"
#include "windows/actions.h"

namespace windows {

using editor::Action;
using editor::Editor;

namespace {

// Taking the text consumes the argument even when it turns out empty, so nothing is left over for
// a later action. An empty launch line starts no debugger.
void dbg_start(App& app, Editor* e) {
    std::string launch = take_text(e);
    if (!launch.empty()) dbg_proc_start(app, launch);
}

// Both arguments are taken before either is tested. If the word were taken only after a good text,
// a half-filled request would leave it behind in the editor.
void dbg_test_start(App& app, Editor* e) {
    std::string text = take_text(e);
    std::string word = take_word(e);
    if (!text.empty() && !word.empty()) dbg_test_build(app, text, word);
}

// A value that does not parse changes neither the run type nor the project file. The row for this
// action carries no Then_Save, since the save is made here and only after an accepted value.
void run_type_set(App&, Editor* e) {
    run_cfg::Parsed_Run_Type t = run_cfg::parse_run_type(take_text(e));
    if (t.ok)
        run_cfg::set_run_type(t.type);
    else
        return;
    save_project_if_loaded();
}

// The build command travels in the text argument and the launch command in the word argument. Both
// must be present, because shell_start receives the launch line along with the build; the plain
// ShellExec action passes an empty one in its place.
void run_build_debug(App& app, Editor* e) {
    std::string build = take_text(e);
    std::string launch = take_word(e);
    if (!build.empty() && !launch.empty()) shell_start(app, e, build, launch);
}

// Then_Save marks the rows that change breakpoints, watches or run commands. RunTypeSet is the
// exception and saves by itself.
constexpr Action_Row rows[] = {
    {Action::DbgStart, dbg_start},
    {Action::DbgStop, [](App& app, Editor*) { dbg_action_stop(app); }},
    {Action::DbgToggleBreakpoint, dbg_action_toggle_breakpoint, Then_Save},
    {Action::DbgContinue, [](App& app, Editor*) { dbg_action_continue(app); }},
    {Action::DbgStepOver, [](App& app, Editor*) { dbg_action_step_over(app); }},
    {Action::DbgStepIn, [](App& app, Editor*) { dbg_action_step_in(app); }},
    {Action::DbgStepOut, [](App& app, Editor*) { dbg_action_step_out(app); }},
    {Action::DbgStatus, [](App&, Editor*) { action_dbg_status(); }},
    {Action::DbgWatchAdd, dbg_action_watch_add, Then_Save},
    {Action::DbgWatchRemove, dbg_action_watch_remove, Then_Save},
    {Action::DbgEval, dbg_action_eval},
    {Action::DbgSelectFrame, dbg_action_select_frame},
    {Action::DbgExpandVar, dbg_action_expand_var},
    {Action::DbgTestStart, dbg_test_start},
    {Action::DbgSetConditionalBreakpoint, dbg_action_break_if, Then_Save},
    {Action::DbgRunToCursor, dbg_action_run_to_cursor},
    {Action::DbgRestart, [](App& app, Editor*) { dbg_action_restart(app); }},
    {Action::DbgTogglePanes, [](App&, Editor*) { debug::action_toggle_panes(); }},
    {Action::DbgShowOutput, [](App&, Editor*) { debug::action_show_output(); }},
    {Action::DbgActivateRow, dbg_action_activate_row},
    {Action::DbgSetValuePrompt, [](App&, Editor* e) { debug::action_set_value_prompt(e); }},
    {Action::DbgAddWatch, dbg_action_watch_selected, Then_Save},
    {Action::DbgSetValue, dbg_action_set_value},
    {Action::DbgToggleBreakpointEnabled, dbg_action_toggle_breakpoint_enabled, Then_Save},
    {Action::DbgTipExpand, dbg_action_tip_expand},
    {Action::DbgMemView, dbg_action_mem_view},
    {Action::DbgMemSetMode, [](App&, Editor* e) { debug::action_mem_set_mode(e); }},
    {Action::DbgMemPage, dbg_action_mem_page},
    {Action::DbgMemViewRow, dbg_action_mem_view_row},
    {Action::RunCmdSet, [](App&, Editor* e) { run_cfg::run_cmd_set(take_text(e)); }, Then_Save},
    {Action::RunDbgCmdSet, [](App&, Editor* e) { run_cfg::dbg_cmd_set(take_text(e)); }, Then_Save},
    {Action::RunBuildCmdSet, [](App&, Editor* e) { run_cfg::build_cmd_set(take_text(e)); },
     Then_Save},
    {Action::RunTypeSet, run_type_set},
    {Action::RunBuildDebug, run_build_debug},
};

} // namespace

// Returns false only when no question is open, so the caller can treat the key as ordinary input.
// While a question is open every key is taken, whether or not it answers, and none reaches the
// buffer. Esc counts as a no.
bool answer_command_prompt(App& app, editor::Key key, char32_t rune) {
    editor::Command_Prompt& prompt = editor::command_prompt;
    if (!prompt.open) return false;
    Editor* e = focused_editor();
    bool yes = key == editor::Key::Char && (rune == U'y' || rune == U'Y');
    bool no =
        key == editor::Key::Esc || (key == editor::Key::Char && (rune == U'n' || rune == U'N'));
    // Any other key, or an answer that user_answers() does not accept, puts the question up again
    // and leaves it open.
    if (!editor::user_answers() || (!yes && !no)) {
        editor::command_prompt_show(e);
        return true;
    }
    // This test comes before yes and no are told apart, so an answer to an outdated question is
    // not recorded either way. The question closes and the command has to be given again.
    if (!editor::command_prompt_current()) {
        editor::command_prompt_close();
        if (e) editor::editor_set_status(e, "E: not run: the project's commands changed meanwhile");
        return true;
    }
    // A yes counts only for the question as the last frame showed it, whole.
    if (yes && (!editor::command_prompt_in_float() || !tui::overlay.visible || tui::overlay.cut)) {
        // The question stays open, so the user can enlarge the window and press y again. A no
        // skips this test, since refusing does not depend on having read the whole command.
        editor::command_prompt_show(e);
        if (e)
            editor::editor_set_status(e, "E: the command does not fit on the screen \xE2\x80\x94 "
                                         "a larger window shows it whole (y/n)");
        return true;
    }
    // prompt refers to the shared question state, so the form and the kinds are copied out before
    // closing can reset them.
    editor::Run_Form form = prompt.form;
    std::vector<run_cfg::Command> kinds = prompt.kinds;
    editor::command_prompt_close();
    // The answer is stored for a no as well as a yes, and before the rerun below, which depends on
    // the project's commands having been answered.
    project::answer_commands(kinds, yes);
    if (!yes) {
        if (e) editor::editor_set_status(e, "project command not run");
        return true;
    }
    // The rerun turns the saved form back into an Action, which then goes through the normal
    // dispatch with its own checks.
    handle_action(app, e, editor::command_prompt_rerun(e, form));
    return true;
}

std::span<const Action_Row> debug_rows() {
    return rows;
}

} // namespace windows
