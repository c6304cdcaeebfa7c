// Results panes, the space menu, shells, git and file associations.
#include <string>

#include "core/editor/editor.h"
#include "core/elog/elog.h"
#include "windows/action_services.h"
#include "windows/actions.h"
#include "windows/assoc.h"
#include "windows/base/files.h"

namespace windows {

using editor::Action;
using editor::Editor;

namespace {

// Serves two rows that differ only in the all flag. An empty word builds no results, so the
// current pane keeps its contents.
void open_search(App&, Editor* e, bool all) {
    std::string word = take_word(e);
    if (!word.empty()) search_build_search(e, word, all);
}

// The pattern arrives in the word argument, not in the text argument that shell commands use.
void open_grep(App&, Editor* e) {
    std::string pattern = take_word(e);
    if (!pattern.empty()) search_build_grep(e, pattern);
}

// The path comes from the editor itself and not from an argument, so a buffer without a name has
// nothing to compare and is skipped.
void gitdiff_refresh(App&, Editor* e) {
    std::string path(editor::editor_path(e));
    if (!path.empty()) git_diff_refresh(e, path);
}

// The empty last argument means there is no launch line to go with the command, unlike a build for
// the debugger.
void shell_exec(App& app, Editor* e) {
    std::string command = take_text(e);
    if (!command.empty()) shell_start(app, e, command, {});
}

// The same message goes to the log and to the status line; only the log level depends on r.ok.
void report_assoc(Editor* e, const Assoc_Result& r) {
    elog::write(r.ok ? elog::Level::Info : elog::Level::Error, "win/assoc", r.message);
    set_status_message(e, r.message);
}

// ShellStop acts on the focused editor and ignores the one it was dispatched with.
constexpr Action_Row rows[] = {
    {Action::OpenSearch, [](App& app, Editor* e) { open_search(app, e, false); }},
    {Action::OpenSearchAll, [](App& app, Editor* e) { open_search(app, e, true); }},
    {Action::OpenGrep, open_grep},
    {Action::OpenDiagnostics, [](App&, Editor* e) { search_build_diagnostics(e); }},
    {Action::OpenBreakpoints, [](App&, Editor* e) { search_build_breakpoints(e); }},
    {Action::OpenMarks, [](App&, Editor* e) { search_build_marks(e); }},
    {Action::OpenSpaceMenu, show_quickref},
    {Action::OpenRepoDiff, [](App&, Editor* e) { open_repo_diff_pane(e); }},
    {Action::GitdiffRefresh, gitdiff_refresh},
    {Action::ShellExec, shell_exec},
    {Action::ShellStop, [](App&, Editor*) { shell_close(focused_editor()); }},
    {Action::AssocRegister, [](App&, Editor* e) { report_assoc(e, register_assoc()); }},
    {Action::AssocRemove, [](App&, Editor* e) { report_assoc(e, unregister_assoc()); }},
};

} // namespace

std::span<const Action_Row> list_rows() {
    return rows;
}

} // namespace windows
