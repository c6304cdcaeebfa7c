// Chat panes. Sending, approving and answering need a real key press or click behind them.
#include "core/editor/editor.h"
#include "core/panetree/ops.h"
#include "windows/action_services.h"
#include "windows/actions.h"

namespace windows {

using editor::Action;
using editor::Editor;

namespace {

// A false result from the float toggle falls through to opening a chat from e, the same call the
// ChatOpen row makes.
void toggle_chat(App& app, Editor* e) {
    if (!panetree::toggle_float_family(1)) editor_chat_open(app, e);
}

// The rows marked Needs_User also carry their name as text. ChatStop has no mark, so a script can
// halt a chat without a key press. The lambdas drop an unused app or fix the verdict, which gives
// the handlers one common signature.
constexpr Action_Row rows[] = {
    {Action::ChatOpen, editor_chat_open},
    {Action::ChatSend, chat_proc_send_for_pane, Needs_User, "ChatSend"},
    {Action::ChatStop, [](App&, Editor* e) { chat_proc_stop_for_pane(e); }},
    {Action::ChatAllow, [](App& app, Editor* e) { chat_proc_verdict_for_pane(app, e, true); },
     Needs_User, "ChatAllow"},
    {Action::ChatDeny, [](App& app, Editor* e) { chat_proc_verdict_for_pane(app, e, false); },
     Needs_User, "ChatDeny"},
    {Action::ChatAllowSession, chat_proc_allow_session_for_pane, Needs_User, "ChatAllowSession"},
    {Action::ChatAllowPrompt, chat_proc_allow_turn_for_pane, Needs_User, "ChatAllowPrompt"},
    {Action::ChatRevoke, [](App&, Editor* e) { chat_proc_revoke_for_pane(e); }, Needs_User,
     "ChatRevoke"},
    {Action::ChatAnswer, chat_proc_answer_for_pane, Needs_User, "ChatAnswer"},
    {Action::ChatCommand, chat_proc_command_for_pane, Needs_User, "ChatCommand"},
    {Action::FloatToggleChat, toggle_chat},
};

} // namespace

// The span points into a constexpr array with static storage, so it stays valid for the whole run.
std::span<const Action_Row> chat_rows() {
    return rows;
}

} // namespace windows
