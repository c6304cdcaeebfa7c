// The file tree.
#include "core/editor/editor.h"
#include "tui/clipboard.h"
#include "windows/action_services.h"
#include "windows/actions.h"

namespace windows {

using editor::Action;
using editor::Editor;

namespace {

// Fits a function without parameters to the handler signature. F is a template argument, not a
// captured value, so each instantiation is an ordinary function that can sit in the constexpr
// table.
template <void (*F)()> void plain(App&, Editor*) {
    F();
}
// The same for commands that need the editor; the pointer is handed on exactly as received.
template <void (*F)(Editor*)> void with_editor(App&, Editor* e) {
    F(e);
}

// Has a function of its own because this action takes two calls, in this order.
void yank_path(App&, Editor*) {
    filetree::yank_path();
    tui::clipboard_set();
}

// Binds each tree action to one handler. The two find rows share find_step and differ only in the
// sign of the step.
constexpr Action_Row rows[] = {
    {Action::TreeToggle, plain<filetree::toggle>},
    {Action::TreeActivate, plain<filetree::_open_into_target>},
    {Action::TreeExpand, plain<filetree::expand_at_cursor>},
    {Action::TreeCollapse, plain<filetree::collapse_or_parent>},
    {Action::TreeRefresh, plain<filetree::refresh>},
    {Action::TreeAddPrompt, plain<filetree::prompt_add>},
    {Action::TreeRenamePrompt, plain<filetree::prompt_rename>},
    {Action::TreeDeletePrompt, plain<filetree::prompt_delete>},
    {Action::TreeAddDirPrompt, plain<filetree::prompt_add_dir>},
    {Action::TreeAdd, with_editor<filetree::do_add>},
    {Action::TreeRename, with_editor<filetree::do_rename>},
    {Action::TreeDelete, with_editor<filetree::do_delete>},
    {Action::TreeMkdir, with_editor<filetree::do_mkdir>},
    {Action::TreeSetRoot, plain<filetree::set_root_to_cursor>},
    {Action::TreeUpDir, plain<filetree::cd_up>},
    {Action::TreeCollapseAll, plain<filetree::collapse_all>},
    {Action::TreeYankPath, yank_path},
    {Action::TreeFindPrompt, plain<filetree::prompt_find>},
    {Action::TreeFind, with_editor<filetree::do_find>},
    {Action::TreeFindNext, [](App&, Editor*) { filetree::find_step(1); }},
    {Action::TreeFindPrev, [](App&, Editor*) { filetree::find_step(-1); }},
};

} // namespace

// The span views the static table, so it stays valid for the whole run and callers need no copy.
std::span<const Action_Row> tree_rows() {
    return rows;
}

} // namespace windows
