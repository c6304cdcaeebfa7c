// Language-server, debugger and run commands: their rows of the ':' chain.
#include "core/editor/cmd_debug.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/cmdline/parse_int.h"
#include "core/editor/cmd_rows.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/cmdline_pickers.h"
#include "core/editor/dbg_test.h"
#include "core/editor/editor.h"
#include "core/editor/exec_chain.h"
#include "core/editor/process_settings.h"
#include "core/editor/status.h"
#include "core/editor/trim.h"
#include "core/float/float.h"
#include "core/flutter_cfg/flutter_cfg.h"
#include "core/run_cfg/run_cfg.h"

namespace editor {

// Changed by `:lsp on` and `:lsp off` along with the action they return, so the choice outlasts
// the one start or stop.
bool lsp_autostart = false;
// The one pending question about project commands. `stop_for_unseen` fills it, and
// `command_prompt_close` puts it back to its empty state.
Command_Prompt command_prompt;

namespace {

// `s` with a tab and every control byte written as an escape; with `quote_marks` also " and \,
// and with `ascii_only` every byte of a character outside ASCII, so that nothing in the text (a
// direction override, a blank that is no space) shows other than its bytes are.
std::string escaped(std::string_view s, bool quote_marks, bool ascii_only) {
    std::string out;
    // Read as unsigned, so that bytes from 0x80 up compare as 128 to 255. As negative values they
    // would pass the `c < 0x20` test and be escaped even without `ascii_only`.
    for (unsigned char c : s) {
        if (quote_marks && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f || (ascii_only && c > 0x7f)) {
            // An escape is four characters and the terminator: byte 0x1b becomes `\x1b`. With
            // `ascii_only` a two-byte character gives two of them, such as `\xc3\xa9`.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Opens the prompt for the commands not yet seen among `kinds`, or refuses them when the user
// refused one before; false when all of them may run.
bool stop_for_unseen(Editor* e, Run_Form form, std::initializer_list<run_cfg::Command> kinds) {
    using run_cfg::Seen;
    // Collected apart from the global prompt, so that a refusal, or nothing to ask, leaves
    // `command_prompt` as it was.
    Command_Prompt asked;
    asked.form = form;
    for (run_cfg::Command kind : kinds) {
        std::string_view cmd = run_cfg::command(kind);
        // An unset command will not run, so there is nothing to ask about it.
        if (cmd.empty()) continue;
        // One refused command stops the whole start, even when another of `kinds` has still to be
        // asked about.
        if (run_cfg::seen(kind) == Seen::Refused) {
            std::string line = "E: not run: the project file's " +
                               std::string(run_cfg::command_name(kind)) +
                               " command was refused \xE2\x80\x94 :run set names one of yours";
            editor_set_status(e, line);
            return true;
        }
        if (run_cfg::seen(kind) != Seen::Ask) continue;
        // `kinds` and `shown` grow together and are paired by index. The text is kept as it was
        // when asked, which lets `command_prompt_current` notice a later change.
        asked.kinds.push_back(kind);
        asked.shown.emplace_back(cmd);
    }
    if (asked.kinds.empty()) return false;
    command_prompt = std::move(asked);
    // Set before the call below, because `command_prompt_show` returns false for a prompt that is
    // not open.
    command_prompt.open = true;
    if (!command_prompt_show(e)) {
        command_prompt_close();
        editor_set_status(e, "E: not run: the project file's command cannot be shown");
    }
    // True even when the prompt could not be shown: the callers then return no action, so a
    // command nobody could read does not run.
    return true;
}

} // namespace

namespace chain {

namespace {

using K = Exec_Entry::Kind;
// Space and tab alone, for arguments that are trimmed with this narrower set instead of
// `white_space`.
constexpr std::string_view blanks = " \t";

// The argument as a quoted string with escapes, as the error messages show it.
std::string quoted(std::string_view s) {
    return "\"" + escaped(s, true, false) + "\"";
}

// Splits at runs of white space without producing empty words. The results are views into `s` and
// last no longer than its text does.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        i = s.find_first_not_of(white_space, i);
        if (i == std::string_view::npos) break;
        size_t end = s.find_first_of(white_space, i);
        if (end == std::string_view::npos) end = s.size();
        out.push_back(s.substr(i, end - i));
        i = end;
    }
    return out;
}

// ---- language server

Action lsp_on(Editor*, std::string_view) {
    lsp_autostart = true;
    return Action::LspStart;
}

Action lsp_off(Editor*, std::string_view) {
    lsp_autostart = false;
    return Action::LspStop;
}

// Lists the overrides on one status line, each as the language, an arrow and the server's name.
Action lsp_server_list(Editor* e, std::string_view) {
    const auto& list = lsp_server_overrides();
    if (list.empty()) {
        editor_set_status(e, "lsp server: no overrides (built-in map; see :help)");
        return Action::None;
    }
    std::string msg = "lsp server:";
    for (const Lsp_Server_Override& o : list) {
        msg += ' ';
        msg += o.language;
        msg += "\xE2\x86\x92";
        msg += o.name;
    }
    editor_set_status(e, msg);
    return Action::None;
}

// The number of words decides: none gives the usage, one shows the setting for that language, and
// two or more set it. `zig default` clears the override, but `default` followed by further words
// is taken as the command to run.
Action lsp_server(Editor* e, std::string_view rest) {
    std::vector<std::string_view> w = words(rest);
    if (w.empty()) {
        editor_set_status(e, "E: usage: :lsp server <lang> <cmd> [args\xE2\x80\xA6] | default");
        return Action::None;
    }
    if (w.size() == 2 && w[1] == "default") {
        if (lsp_server_override_clear(w[0]))
            status_with(e, "lsp server %.*s: built-in default (takes effect on next spawn)", w[0]);
        else
            status_with(e, "lsp server %.*s: no override set", w[0]);
        return Action::None;
    }
    if (w.size() == 1) {
        for (const Lsp_Server_Override& o : lsp_server_overrides()) {
            if (o.language != w[0]) continue;
            status_with2(e, "lsp server %.*s: %.*s", w[0], o.command);
            return Action::None;
        }
        status_with(e, "lsp server %.*s: built-in default", w[0]);
        return Action::None;
    }
    // At least two words are left here, so the span from index 2 is valid and is empty when the
    // command has no arguments.
    lsp_server_override_set(w[0], w[1], std::span<const std::string_view>(w).subspan(2));
    status_with2(e, "lsp server %.*s: %.*s (takes effect on next spawn)", w[0], w[1]);
    return Action::None;
}

// `lsp server` without an argument and `lsp server ` with one are separate rows; the blank at the
// end of the prefix tells them apart.
const Exec_Entry lsp_rows[] = {
    {K::Exact, "lsp on", false, lsp_on},
    {K::Exact, "lsp off", false, lsp_off},
    {K::Exact, "lsp", false, just<Action::LspStatus>},
    {K::Exact, "lsp server", false, lsp_server_list},
    {K::Prefix, "lsp server ", true, lsp_server},
};

const Exec_Entry debug_pane_rows[] = {
    {K::Exact, "dbg", false, just<Action::DbgStatus>},
    {K::Exact, "dbg stop", false, just<Action::DbgStop>},
    {K::Exact, "dbg restart", false, just<Action::DbgRestart>},
    {K::Exact, "dbg panes", false, just<Action::DbgTogglePanes>},
    {K::Exact, "dbg output", false, just<Action::DbgShowOutput>},
    {K::Exact, "dbg inline", false, just<Action::DbgToggleInlineValues>},
};

// ---- breakpoints, stepping, watches, evaluation, memory, frames

// The file and cursor line that a breakpoint command acts on; false (and the message) without a
// file name.
bool at_cursor(Editor* e) {
    // An action carries no arguments of its own, so the path and the line, counted from 0, travel
    // in the editor's action fields. Without a path those fields keep their old values.
    std::string_view path = editor_path(e);
    if (path.empty()) {
        editor_set_status(e, "E: no filename \xE2\x80\x94 save the buffer first");
        return false;
    }
    e->action_text.set(path);
    e->action_line = e->cursor ? e->cursor->line : 0;
    return true;
}

// Makes a row function for each action that needs nothing but the file and line; without a file
// name it gives no action.
template <Action A> Action on_line(Editor* e, std::string_view) {
    return at_cursor(e) ? A : Action::None;
}

// The expression is checked before `at_cursor`, so a usage error leaves the action fields alone.
// The path takes `action_text`, which is why the condition goes in `action_text2`.
Action break_if(Editor* e, std::string_view rest) {
    std::string_view expr = _trim(rest, blanks);
    if (expr.empty()) {
        editor_set_status(e, "E: usage: :break if <expr>");
        return Action::None;
    }
    if (!at_cursor(e)) return Action::None;
    e->action_text2.set(expr);
    return Action::DbgSetConditionalBreakpoint;
}

// `usage` is the message for an empty expression.
Action with_expr(Editor* e, std::string_view rest, const char* usage, Action a) {
    // Shared by `:watch` and `:eval`: the trimmed expression goes in `action_text`, and an empty
    // one gives the usage and no action.
    std::string_view expr = _trim(rest, blanks);
    if (expr.empty()) {
        editor_set_status(e, usage);
        return Action::None;
    }
    e->action_text.set(expr);
    return a;
}

Action watch(Editor* e, std::string_view rest) {
    return with_expr(e, rest, "E: usage :watch <expr>", Action::DbgWatchAdd);
}

Action eval(Editor* e, std::string_view rest) {
    return with_expr(e, rest, "E: usage :eval <expr>", Action::DbgEval);
}

// -1 marks the removal as not being about one watch; `unwatch` cannot produce it.
Action unwatch_all(Editor* e, std::string_view) {
    e->action_line = -1;
    return Action::DbgWatchRemove;
}

// The user counts from 1 and the action from 0, so `:unwatch 3` sends 2. Refusing anything below 1
// also keeps `:unwatch 0` from turning into -1, the value that `unwatch_all` sends.
Action unwatch(Editor* e, std::string_view rest) {
    std::string_view n = _trim(rest);
    std::optional<int64_t> index = cmdline::parse_int(n);
    if (!index || *index < 1) {
        status_with(e, "E: invalid watch index: %.*s", n);
        return Action::None;
    }
    e->action_line = *index - 1;
    return Action::DbgWatchRemove;
}

// Both fields are reset, so that text or a line left by an earlier command is not read as an
// expression and a count.
Action mem_view(Editor* e, std::string_view) {
    e->action_text.clear();
    e->action_line = 0;
    return Action::DbgMemView;
}

// The mode travels in `action_line`: the rows below pass 0 for `mem hex` and 1 for `mem bin`.
template <int64_t Mode> Action mem_mode(Editor* e, std::string_view) {
    e->action_line = Mode;
    return Action::DbgMemSetMode;
}

// A last word that is a number is the count, unless the text before it ends in an operator. `:mem
// buf 64` gives `buf` and 64, while `:mem a + 4` stays one expression, because `a +` still needs
// its operand. A count of 0 in the action means that none was given.
Action mem(Editor* e, std::string_view rest) {
    std::string_view a = _trim(rest);
    if (a.empty()) {
        editor_set_status(e, "E: usage :mem <expr> [<count>]");
        return Action::None;
    }
    std::string_view expr = a;
    int64_t count = 0;
    size_t i = a.find_last_of(blanks);
    if (i != std::string_view::npos && i >= 1) {
        std::string_view head = a.substr(0, i);
        // When nothing but white space is left, the search returns npos, adding 1 wraps to 0, and
        // `head` becomes empty. Otherwise its last character is now the one to test for an
        // operator.
        head = head.substr(0, head.find_last_not_of(white_space) + 1);
        std::string_view tail = _trim(a.substr(i + 1));
        std::optional<int64_t> n = cmdline::parse_int(tail);
        // The emptiness test comes first because `back()` needs at least one character.
        bool operator_before =
            !head.empty() &&
            std::string_view("+-*/%&|^(,<>=").find(head.back()) != std::string_view::npos;
        if (!head.empty() && !operator_before && n) {
            // Checked once the number is known to be a count, so `:mem x 0` is an error while
            // `:mem x + 0` is a valid expression.
            if (*n < 1) {
                editor_set_status(e, "E: :mem count must be positive");
                return Action::None;
            }
            expr = head;
            count = *n;
        }
    }
    e->action_text.set(expr);
    e->action_line = count;
    return Action::DbgMemView;
}

// Frames count from 0 for the user too, so unlike in `unwatch` the number is passed on unchanged.
Action frame(Editor* e, std::string_view rest) {
    std::string_view n = _trim(rest);
    std::optional<int64_t> index = cmdline::parse_int(n);
    if (!index || *index < 0) {
        status_with(e, "E: invalid frame index: %.*s", n);
        return Action::None;
    }
    e->action_line = *index;
    return Action::DbgSelectFrame;
}

// `mem hex` and `mem bin` also begin with the prefix `mem `, so their exact rows have to win over
// it, or the words would be read as expressions. They are listed ahead of it.
const Exec_Entry debug_control_rows[] = {
    {K::Prefix, "break if ", true, break_if},
    {K::Prefix, "b if ", true, break_if},
    {K::Exact, "break toggle", false, on_line<Action::DbgToggleBreakpointEnabled>},
    {K::Exact, "b toggle", false, on_line<Action::DbgToggleBreakpointEnabled>},
    {K::Exact, "break", false, on_line<Action::DbgToggleBreakpoint>},
    {K::Exact, "b", false, on_line<Action::DbgToggleBreakpoint>},
    {K::Exact, "runto", false, on_line<Action::DbgRunToCursor>},
    {K::Exact, "cont", false, just<Action::DbgContinue>},
    {K::Exact, "continue", false, just<Action::DbgContinue>},
    {K::Exact, "next", false, just<Action::DbgStepOver>},
    {K::Exact, "step", false, just<Action::DbgStepIn>},
    {K::Exact, "finish", false, just<Action::DbgStepOut>},
    {K::Prefix, "watch ", false, watch},
    {K::Exact, "unwatch", false, unwatch_all},
    {K::Prefix, "unwatch ", false, unwatch},
    {K::Prefix, "eval ", false, eval},
    {K::Exact, "mem", false, mem_view},
    {K::Exact, "mem hex", false, mem_mode<0>},
    {K::Exact, "mem bin", false, mem_mode<1>},
    {K::Prefix, "mem ", false, mem},
    {K::Prefix, "frame ", false, frame},
};

// ---- run configuration and control

template <std::string_view (*Get)(), const char* Shown, const char* Unset>
Action show_cmd(Editor* e, std::string_view) {
    // The getter and both messages are template arguments, so one body serves three rows. `Shown`
    // must contain a `%.*s` for the value.
    std::string_view v = Get();
    if (v.empty())
        editor_set_status(e, Unset);
    else
        status_with(e, Shown, v);
    return Action::None;
}

// `set` and `cleared` are the two messages; the host stores the command.
Action set_cmd(Editor* e, std::string_view rest, const char* set, const char* cleared, Action a) {
    // An argument of nothing but white space clears the setting. The action is returned in that
    // case too, with an empty text, since the stored command has to be replaced either way.
    std::string_view cmd = _trim(rest);
    if (cmd.empty())
        editor_set_status(e, cleared);
    else
        status_with(e, set, cmd);
    e->action_text.set(cmd);
    return a;
}

// Named arrays and not literals in the table, because a string literal cannot be a template
// argument.
constexpr char run_shown[] = "run command: %.*s";
constexpr char run_unset[] = "run command: (not set)";
constexpr char dbg_shown[] = "debug command: %.*s";
constexpr char dbg_unset[] = "debug command: (not set \xE2\x80\x94 falls back to the run command)";
constexpr char build_shown[] = "build command: %.*s";
constexpr char build_unset[] = "build command: (not set)";

Action run_set(Editor* e, std::string_view rest) {
    return set_cmd(e, rest, "run command set to: %.*s", "run command cleared", Action::RunCmdSet);
}
Action run_debug_set(Editor* e, std::string_view rest) {
    return set_cmd(e, rest, "debug command set to: %.*s", "debug command cleared",
                   Action::RunDbgCmdSet);
}
Action run_build_set(Editor* e, std::string_view rest) {
    return set_cmd(e, rest, "build command set to: %.*s", "build command cleared",
                   Action::RunBuildCmdSet);
}

// A command for the shell goes in the action text whole or not at all: a cut command is another
// command.
bool set_shell_command(Editor* e, std::string_view command) {
    // One byte of the buffer is kept for the terminator: 4095 bytes fit and 4096 are refused. The
    // message repeats that number, so it has to change with the buffer's size.
    if (command.size() > sizeof(e->action_text.bytes) - 1) {
        editor_set_status(e, "E: command too long to run (at most 4095 bytes)");
        return false;
    }
    e->action_text.set(command);
    return true;
}

// The question comes before the action text is written, so a build that is waiting for an answer
// leaves no command behind in it. After the answer `command_prompt_rerun` comes through here
// again.
Action run_build(Editor* e, std::string_view) {
    if (run_cfg::build_cmd().empty()) {
        editor_set_status(e, "E: no build command set \xE2\x80\x94 :run build set <cmd>");
        return Action::None;
    }
    if (stop_for_unseen(e, Run_Form::Build, {run_cfg::Command::Build})) return Action::None;
    if (!set_shell_command(e, run_cfg::build_cmd())) return Action::None;
    return Action::ShellExec;
}

Action run_type_show(Editor* e, std::string_view) {
    status_with(e, "run type: %.*s", run_cfg::run_type_name(run_cfg::run_type()));
    return Action::None;
}

// Parsing here only validates; the name itself is sent on as text. The rejected word is quoted
// with escapes, so an empty one is still visible as a pair of quotes.
Action run_type_set(Editor* e, std::string_view rest) {
    std::string_view t = _trim(rest);
    if (!run_cfg::parse_run_type(t).ok) {
        std::string q = quoted(t);
        status_with(e, "E: run type must be native|flutter|dart (got %.*s)", q);
        return Action::None;
    }
    status_with(e, "run type set to: %.*s", t);
    e->action_text.set(t);
    return Action::RunTypeSet;
}

// The row's prefix has no blank at its end, so a bare `:run flavor` arrives here as well and sends
// an empty flavor.
Action run_flavor(Editor* e, std::string_view rest) {
    e->action_text.set(_trim(rest));
    return Action::FlutterSetFlavor;
}

// An empty mode means that none was chosen, and is shown as the default `unhandled`.
Action run_exceptions_show(Editor* e, std::string_view) {
    std::string_view mode = flutter_cfg::run_exception_mode();
    status_with(e, "exceptions: %.*s", mode.empty() ? "unhandled" : mode);
    return Action::None;
}

Action run_exceptions_set(Editor* e, std::string_view rest) {
    std::string_view m = _trim(rest);
    if (m != "off" && m != "unhandled" && m != "all") {
        std::string q = quoted(m);
        status_with(e, "E: exceptions must be off|unhandled|all (got %.*s)", q);
        return Action::None;
    }
    e->action_text.set(m);
    return Action::FlutterSetExceptions;
}

// Starts the project by its run type. Dart and Flutter return from within the switch; Native
// leaves it for the code below, where a run needs a run command and a debug start may fall back to
// it. A command from the project file passes `stop_for_unseen` before it is put in the action, so
// an open question or a refusal ends in no action.
template <bool Debug> Action run_start(Editor* e, std::string_view) {
    using run_cfg::Command;
    using run_cfg::Run_Type;
    constexpr Run_Form form = Debug ? Run_Form::Debug : Run_Form::Run;
    switch (run_cfg::run_type()) {
    case Run_Type::Dart:
        if (stop_for_unseen(e, form, {Debug ? Command::Dbg : Command::Run})) return Action::None;
        if (Debug) {
            e->action_text.set(run_cfg::dbg_cmd());
            return Action::DartLaunch;
        }
        // `dart run` stands in for an unset command. It raises no question, because
        // `stop_for_unseen` passes over empty commands.
        if (!set_shell_command(e, run_cfg::run_cmd().empty() ? "dart run" : run_cfg::run_cmd()))
            return Action::None;
        return Action::ShellExec;
    case Run_Type::Flutter:
        // Without a chosen device the devices are listed first, and nothing is launched by this
        // call.
        if (flutter_cfg::run_device().empty()) return Action::FlutterEnumerate;
        e->action_text.set(flutter_cfg::run_device());
        return Action::FlutterLaunch;
    case Run_Type::Native: break;
    }
    if (!Debug) {
        if (run_cfg::run_cmd().empty()) {
            editor_set_status(e, "E: no run command set \xE2\x80\x94 :run set <cmd>");
            return Action::None;
        }
        if (stop_for_unseen(e, form, {Command::Run})) return Action::None;
        if (!set_shell_command(e, run_cfg::run_cmd())) return Action::None;
        return Action::ShellExec;
    }
    // The debug command wins, with the run command as its substitute. With `./app` as the run
    // command and no debug command, the program is `./app`.
    std::string_view program = run_cfg::dbg_cmd().empty() ? run_cfg::run_cmd() : run_cfg::dbg_cmd();
    if (program.empty()) {
        editor_set_status(e, "E: no debug command set \xE2\x80\x94 :run debug set <program>");
        return Action::None;
    }
    // Build and program are asked about in one prompt. The choice between Run and Dbg must follow
    // the same test as `program` above, or the question would be about a command other than the
    // one started.
    if (stop_for_unseen(e, form,
                        {Command::Build, run_cfg::dbg_cmd().empty() ? Command::Run : Command::Dbg}))
        return Action::None;
    // With a build command two texts have to travel: the build goes in `action_text`, after the
    // length check for shell commands, and the program to debug afterwards in `action_word`.
    if (!run_cfg::build_cmd().empty()) {
        if (!set_shell_command(e, run_cfg::build_cmd())) return Action::None;
        e->action_word.set(program);
        return Action::RunBuildDebug;
    }
    e->action_text.set(program);
    return Action::DbgStart;
}

// Dart and Flutter share the `Project` action, so `:run stop` gives `DbgStop` for a native project
// and `FlutterStop` for the other two.
template <Action Project, Action Native> Action by_run_type(Editor*, std::string_view) {
    return run_cfg::run_type() == run_cfg::Run_Type::Native ? Native : Project;
}

// A setting's exact row shows its value, and the prefix row, with a blank at its end, changes it.
// `run debug` and `run build` are starts of their own, apart from the `set` forms that share their
// beginning.
const Exec_Entry run_rows[] = {
    {K::Exact, "run set", false, show_cmd<run_cfg::run_cmd, run_shown, run_unset>},
    {K::Prefix, "run set ", true, run_set},
    {K::Exact, "run debug set", false, show_cmd<run_cfg::dbg_cmd, dbg_shown, dbg_unset>},
    {K::Prefix, "run debug set ", true, run_debug_set},
    {K::Exact, "run build set", false, show_cmd<run_cfg::build_cmd, build_shown, build_unset>},
    {K::Prefix, "run build set ", true, run_build_set},
    {K::Exact, "run build", false, run_build},
    {K::Exact, "run type", false, run_type_show},
    {K::Prefix, "run type ", true, run_type_set},
    {K::Prefix, "run flavor", true, run_flavor},
    {K::Exact, "run exceptions", false, run_exceptions_show},
    {K::Prefix, "run exceptions ", true, run_exceptions_set},
    {K::Exact, "run pick", false, just<Action::FlutterPickDevice>},
    {K::Exact, "run", false, run_start<false>},
    {K::Exact, "run debug", false, run_start<true>},
    {K::Exact, "run stop", false, by_run_type<Action::FlutterStop, Action::DbgStop>},
    {K::Exact, "run restart", false, by_run_type<Action::FlutterHotRestart, Action::DbgRestart>},
    {K::Exact, "run reload", false, just<Action::FlutterHotReload>},
    {K::Exact, "run devtools", false, just<Action::FlutterDevTools>},
};

// ---- lists and pane prompts

const Exec_Entry list_rows[] = {
    {K::Exact, "diag", false, just<Action::OpenDiagnostics>},
    {K::Exact, "diagnostics", false, just<Action::OpenDiagnostics>},
    {K::Exact, "breaks", false, just<Action::OpenBreakpoints>},
    {K::Exact, "breakpoints", false, just<Action::OpenBreakpoints>},
};

// The value is meant for what the debug pane has selected, so the command is refused while any
// other list, or none, is open.
Action dbg_set(Editor* e, std::string_view rest) {
    if (e->picker != PickerKind::Debug) {
        editor_set_status(e, "E: :dbg-set only works in the debug pane");
        return Action::None;
    }
    e->action_text.set(_trim(rest, blanks));
    return Action::DbgSetValue;
}

const Exec_Entry prompt_rows[] = {
    {K::Prefix, "dbg-set ", false, dbg_set},
};

// Serves both the bare commands and those with an argument; an empty argument becomes an empty
// query.
Action workspace_symbols(Editor* e, std::string_view rest) {
    e->action_text.set(_trim(rest, blanks));
    return Action::LspWorkspaceSymbols;
}

const Exec_Entry symbol_rows[] = {
    {K::Exact, "refs", false, just<Action::LspReferences>},
    {K::Exact, "references", false, just<Action::LspReferences>},
    {K::Exact, "symbols", false, just<Action::LspDocumentSymbols>},
    {K::Exact, "syms", false, just<Action::LspDocumentSymbols>},
    {K::Exact, "sym", false, workspace_symbols},
    {K::Exact, "wsym", false, workspace_symbols},
    {K::Prefix, "sym ", false, workspace_symbols},
    {K::Prefix, "wsym ", false, workspace_symbols},
};

// ---- the test picker and test starts

Action dbg_test_here(Editor* e, std::string_view) {
    // Three things are needed in turn: a source path, a test at the cursor and the package's name.
    // The last two form the full name, so test `adds` in package `calc` starts as `calc.adds`.
    std::optional<std::string_view> source = _dbg_test_source_path(e);
    if (!source) return Action::None;
    std::pmr::memory_resource* mem = app_memory::pool_resource();
    std::optional<std::pmr::string> test = _find_test_at_cursor(e, mem);
    if (!test) {
        editor_set_status(e, "E: no @(test) procedure at cursor");
        return Action::None;
    }
    std::optional<std::pmr::string> package = _buffer_package_name(e->rope, mem);
    if (!package) {
        editor_set_status(e, "E: cannot find `package <name>` in this buffer");
        return Action::None;
    }
    std::string name = std::string(*package) + "." + std::string(*test);
    // The path is only a view, so it is copied into a string of its own before the start.
    std::string path(*source);
    return _dbg_test_start(e, path, name, mem);
}

Action dbg_test_last(Editor* e, std::string_view) {
    // An empty name means that no test start has been recorded yet.
    if (last_dbg_test.name.empty()) {
        editor_set_status(e, "E: no previous :dbg-test");
        return Action::None;
    }
    // Copies: the start replaces the stash.
    std::string path = last_dbg_test.path, name = last_dbg_test.name;
    return _dbg_test_start(e, path, name, app_memory::pool_resource());
}

// The parser wants the whole command, so the prefix that the row took off is put back. Mode 0 is
// its answer for text that is no list command, 1 is the plain list, and other modes are the list
// of all.
Action dbg_test_list(Editor* e, std::string_view rest) {
    std::string text = "dbg-test list";
    text += rest;
    Dbg_Test_List list = _parse_dbg_test_list(text);
    if (list.mode == 0) {
        status_with(e, "E: unknown command ':%.*s'", text);
        return Action::None;
    }
    // The command line is refilled with the matching command only when the picker has opened, so
    // that further typing continues from it.
    if (_dbg_tests_picker_open(e, list.mode, {}, app_memory::pool_resource()))
        enter_cmdline_with(e, list.mode == 1 ? "dbg-test list " : "dbg-test list all ");
    return Action::None;
}

// Takes `package.test` and an optional path after the first space. Without a path the test is
// looked for in the source of the current buffer.
Action dbg_test_named(Editor* e, std::string_view rest) {
    std::string_view arg = _trim(rest, blanks);
    size_t blank = arg.find(' ');
    std::string_view name = arg.substr(0, blank);
    std::string_view path =
        blank == std::string_view::npos ? std::string_view{} : _trim(arg.substr(blank + 1), blanks);
    // The search starts at index 1, so a dot needs at least one character before it: `calc.adds`
    // passes and `.adds` does not. An empty name is refused too, since a start past its end finds
    // nothing.
    if (name.find('.', 1) == std::string_view::npos) {
        status_with(e, "E: unknown command ':%.*s'", std::string("dbg-test ") + std::string(rest));
        return Action::None;
    }
    std::pmr::memory_resource* mem = app_memory::pool_resource();
    if (path.empty()) {
        std::optional<std::string_view> source = _dbg_test_source_path(e);
        if (!source) return Action::None;
        std::string own(*source);
        return _dbg_test_start(e, own, name, mem);
    }
    // A path may name the current buffer, whose unsaved text is not in the file. Both sides are
    // made absolute, so that a relative spelling of the same file is recognised.
    if (e->modified && _abs_path(path) == _abs_path(editor_path(e))) {
        editor_set_status(e, "E: unsaved changes \xE2\x80\x94 :w first");
        return Action::None;
    }
    return _dbg_test_start(e, path, name, mem);
}

// `dbg-test last` and `dbg-test list` also begin with the prefix `dbg-test `, so they have to win
// over the named form, which would refuse them for having no dot.
const Exec_Entry dbg_test_rows[] = {
    {K::Exact, "dbg-test", false, dbg_test_here},
    {K::Exact, "dbg-test last", false, dbg_test_last},
    {K::Prefix, "dbg-test list", true, dbg_test_list},
    {K::Prefix, "dbg-test ", false, dbg_test_named},
};

} // namespace

// The row tables stay in the unnamed namespace, and these groups are what the command chain takes
// them by.
const Group lsp{lsp_rows};
const Group debug_panes{debug_pane_rows};
const Group dbg_test{dbg_test_rows};
const Group debug_control{debug_control_rows};
const Group run{run_rows};
const Group lists_debug{list_rows};
const Group debug_prompts{prompt_rows};
const Group refs_symbols{symbol_rows};

} // namespace chain

namespace {

// Gives the heading, one line for each command, and the question. `command_prompt_show` displays
// these lines and `command_prompt_in_float` compares against them, so the result must depend on
// the prompt alone.
std::vector<std::string> prompt_lines(const Command_Prompt& p) {
    std::vector<std::string> lines{"The project names a command that has not run here before:"};
    // Bounded by both lists, since they are paired by index. The command is shown with control
    // bytes and non-ASCII bytes as escapes, so that what is approved is what the bytes say.
    for (size_t i = 0; i < p.kinds.size() && i < p.shown.size(); ++i)
        lines.push_back(std::string(run_cfg::command_name(p.kinds[i])) + ": " +
                        escaped(p.shown[i], false, true));
    lines.emplace_back("Run it? (y/n)");
    return lines;
}

} // namespace

// False when no prompt is open, the editor is null or the float does not open; `stop_for_unseen`
// then drops the prompt. Nothing is closed before the first two are ruled out.
bool command_prompt_show(Editor* e) {
    const Command_Prompt& p = command_prompt;
    if (!p.open || !e) return false;
    std::vector<float_::Item> items;
    for (const std::string& line : prompt_lines(p)) {
        items.emplace_back();
        items.back().label.assign(line);
    }
    // The question goes over whatever list is open: it is answered before anything else.
    float_::State& f = float_::state;
    // The owner of a custom float is told of the cancel before the close, while the state still
    // names it.
    if (f.open && f.kind == float_::Kind::Custom && f.owner && f.owner->float_cancel_hook)
        f.owner->float_cancel_hook(f.owner);
    float_::close();
    if (!float_::open(float_::Kind::Hover, e, 0, 0, 0, items, 32, 0, float_::Anchor::Center,
                      float_::FilterKind::Substring))
        return false;
    editor_set_status(e, "run the project file's command? (y/n)");
    return true;
}

// Other features can use a hover float too, so the kind alone proves nothing. The float counts as
// the prompt when its items equal the prompt's lines in number and text.
bool command_prompt_in_float() {
    const float_::State& f = float_::state;
    if (!command_prompt.open || !f.open || f.kind != float_::Kind::Hover) return false;
    std::vector<std::string> lines = prompt_lines(command_prompt);
    if (f.items.size() != lines.size()) return false;
    for (size_t i = 0; i < lines.size(); ++i)
        if (std::string_view(f.items[i].label) != lines[i]) return false;
    return true;
}

// Compares the commands as configured now with the texts that were shown. One changed since then
// makes this false, so that an answer is not applied to a command the user has not read.
bool command_prompt_current() {
    const Command_Prompt& p = command_prompt;
    if (!p.open || p.kinds.size() != p.shown.size()) return false;
    for (size_t i = 0; i < p.kinds.size(); ++i)
        if (run_cfg::command(p.kinds[i]) != p.shown[i]) return false;
    return true;
}

void command_prompt_close() {
    // A hover float is closed only while a prompt is open, so calling this without one leaves
    // another feature's float alone.
    if (command_prompt.open && float_::state.open && float_::state.kind == float_::Kind::Hover)
        float_::close();
    // Form, kinds and texts go together with the open flag, so nothing of an old question is left
    // for the next.
    command_prompt = Command_Prompt{};
}

// Runs the command that was held back through its usual entry, so its checks are made again on the
// settings as they are now. `form` is a copy, so it stays valid when the prompt has been closed
// before this call.
Action command_prompt_rerun(Editor* e, Run_Form form) {
    if (!e) return Action::None;
    switch (form) {
    case Run_Form::Debug: return chain::run_start<true>(e, {});
    case Run_Form::Build: return chain::run_build(e, {});
    case Run_Form::Run: break;
    }
    return chain::run_start<false>(e, {});
}

} // namespace editor
