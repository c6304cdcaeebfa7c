/*
 * Decides each tool request the agent sends: denies it while the session is stopping, allows it at
 * once for a read-only tool or under auto-approval, else queues it for the user.
 * _permission_arrived fills the queue, show_permission writes the prompt for its head, and
 * resolve_permission or auto_allow_pending answers and removes heads, then has the next one shown.
 * The two pending flags describe the head, so they must be updated whenever it changes. The format
 * functions read questions and options straight from the input's JSON text.
 */
#include "core/chat/permissions.h"

#include <array>

#include "core/chat/json_text.h"
#include "core/chat/status.h"
#include "core/chat/wire.h"

namespace chat {

namespace {

constexpr std::string_view editor_tool_prefix = "mcp__editor__";

// Names match exactly, case included, and a match is allowed without asking the user. The array
// size must equal the number of names: a spare entry would be an empty string and match an empty
// tool name.
constexpr std::array<std::string_view, 9> read_only_tools = {
    "LS",        "Read",     "Grep",       "Glob",        "NotebookRead",
    "read_file", "ReadFile", "list_files", "search_files"};

// Listed without the prefix, which the tool's name must carry: mcp__editor__openFile matches, a
// bare openFile does not.
constexpr std::array<std::string_view, 13> read_only_editor_tools = {"getWorkspaceFolders",
                                                                     "getOpenEditors",
                                                                     "getCurrentSelection",
                                                                     "getLatestSelection",
                                                                     "getDiagnostics",
                                                                     "checkDocumentDirty",
                                                                     "readBuffer",
                                                                     "openFile",
                                                                     "openDiff",
                                                                     "close_tab",
                                                                     "closeAllDiffTabs",
                                                                     "apiList",
                                                                     "apiRead"};

// The array after the first "options" member, from its "[" to its matching "]"; empty when
// there is none or it is not closed.
std::string_view options_array(std::string_view input) {
    size_t at = input.find("\"options\"");
    if (at == std::string_view::npos) return {};
    size_t i = _skip_json_ws(input, at + 9);
    if (i >= input.size() || input[i] != ':') return {};
    i = _skip_json_ws(input, i + 1);
    if (i >= input.size() || input[i] != '[') return {};
    // One counter serves both bracket kinds: [{"a":[1]}] goes 1, 2, 3, 2, 1, 0, and the array ends
    // at 0.
    int64_t depth = 0;
    for (size_t k = i; k < input.size(); ++k) {
        char c = input[k];
        // Strings are jumped over whole, so a bracket inside an option's text is not counted.
        if (c == '"') {
            k = _json_string_end(input, k);
            if (k == std::string_view::npos) return {};
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            return input.substr(i, k + 1 - i);
        }
    }
    return {};
}

// The string value of every `label` member inside the array (escapes left as written).
std::vector<std::string_view> labels_of(std::string_view array) {
    // The views point into the input text, so they are valid only as long as it is.
    std::vector<std::string_view> out;
    for (size_t k = 1; k < array.size(); ++k) {
        if (array[k] != '"') continue;
        size_t end = _json_string_end(array, k);
        if (end == std::string_view::npos) break;
        std::string_view name = array.substr(k + 1, end - k - 1);
        k = end;
        if (name != "label") continue;
        size_t i = _skip_json_ws(array, end + 1);
        // String values pass through this loop too; a value that happens to read "label" has no
        // colon after it and is dropped here.
        if (i >= array.size() || array[i] != ':') continue;
        i = _skip_json_ws(array, i + 1);
        if (i >= array.size() || array[i] != '"') continue;
        size_t vend = _json_string_end(array, i);
        if (vend == std::string_view::npos) break;
        out.push_back(array.substr(i + 1, vend - i - 1));
        k = vend;
    }
    return out;
}

// Every string element of a flat array; nothing when an element is not a string.
std::vector<std::string_view> strings_of(std::string_view array) {
    std::vector<std::string_view> out;
    size_t i = _skip_json_ws(array, 1);
    while (i < array.size() && array[i] != ']') {
        // One element of another type discards those already collected, so a mixed list is not
        // shown in part.
        if (array[i] != '"') return {};
        size_t end = _json_string_end(array, i);
        if (end == std::string_view::npos) return {};
        out.push_back(array.substr(i + 1, end - i - 1));
        i = _skip_json_ws(array, end + 1);
        if (i < array.size() && array[i] == ',') i = _skip_json_ws(array, i + 1);
    }
    return out;
}

void allow(Session& s, const Permission& p) {
    _wire_permission(s, p.request_id, true, p.input, {});
}

} // namespace

bool _is_read_only_tool(std::string_view name) {
    for (std::string_view t : read_only_tools)
        if (name == t) return true;
    if (!name.starts_with(editor_tool_prefix)) return false;
    name.remove_prefix(editor_tool_prefix.size());
    for (std::string_view t : read_only_editor_tools)
        if (name == t) return true;
    return false;
}

bool _is_question_tool(std::string_view name) {
    return name == "AskUserQuestion" || name == "ask_followup_question";
}

bool _is_special_tool(std::string_view name) {
    return _is_question_tool(name) || name == "ExitPlanMode";
}

std::string format_permission_prompt(std::string_view tool_name, std::string_view input) {
    std::string out = "\n\n[?] tool request \xE2\x80\x94 ";
    out += tool_name;
    out += ":\n    ";
    out += input;
    out += "\n    :allow / :allowprompt / :allowsession / :deny\n";
    return out;
}

std::string format_question_prompt(std::string_view input) {
    std::string question = pluck_json_str(input, "question");
    if (question.empty()) question = "(no question text)";
    std::string out = "\n\n[?] Claude asks:\n    ";
    for (char c : question) {
        out += c;
        if (c == '\n') out += "    ";
    }
    std::string_view array = options_array(input);
    std::vector<std::string_view> options;
    // An input with a "questions" member has its options read as objects with labels, any other as
    // plain strings: {"question":"Q","options":["a","b"]} takes the second way and lists a and b.
    if (!array.empty())
        options = input.find("\"questions\"") != std::string_view::npos ? labels_of(array)
                                                                        : strings_of(array);
    if (!options.empty()) {
        out += "\n\n    Options:";
        for (std::string_view o : options) {
            out += "\n    - ";
            out += o;
        }
    }
    out += "\n\n    :answer <your response> / :deny\n";
    return out;
}

std::string format_plan_prompt(std::string_view plan) {
    std::string out = "\n\n#### Plan\n\n";
    out += plan.empty() ? std::string_view("(the agent sent no plan text)") : plan;
    out += "\n\n[?] plan ready:\n    :allow to proceed / :deny <feedback> to keep planning\n";
    return out;
}

void _permission_arrived(Session& s, const Event& request) {
    const std::string& input = request.text;
    const std::string& id = request.text2;
    const std::string& tool = request.text3;
    // Denied without touching the queue or the screen, so no prompt appears for a session that is
    // being stopped.
    if (s.stopping) {
        _wire_permission(s, id, false, {}, {});
        return;
    }
    if (s.stream_json && !s.streaming) s.assistant_heading_pending = true;
    _think_close(s, true);
    // The special test guards all three reasons to allow, so auto-approval does not answer a
    // question or approve a plan.
    if (!_is_special_tool(tool) &&
        (_is_read_only_tool(tool) || s.auto_allow_session || s.auto_allow_turn)) {
        _wire_permission(s, id, true, input, {});
        s.responded = true;
        return;
    }
    s.permissions.push_back(Permission{id, tool, input});
    // A size of 1 means the queue was empty before. With more, an earlier prompt is still waiting,
    // and this request is shown when it becomes the head.
    if (s.permissions.size() == 1) show_permission(s);
    s.responded = true;
}

namespace {

// Between turns nothing else refreshes the status line; during a turn the poll timer does.
void refresh_status(Session& s) {
    if (s.stream_json && !s.streaming && s.editor) _pane_status(s.editor, session_status(&s));
}

} // namespace

// Call it after each change of the head. An empty queue clears both flags; otherwise they are set
// even without an editor, and only the text is skipped.
void show_permission(Session& s) {
    if (s.permissions.empty()) {
        s.permission_pending = false;
        s.question_pending = false;
        refresh_status(s);
        return;
    }
    const Permission& head = s.permissions.front();
    s.permission_pending = true;
    std::string prompt;
    if (_is_question_tool(head.tool_name)) {
        s.question_pending = true;
        prompt = format_question_prompt(head.input);
    } else {
        s.question_pending = false;
        prompt = head.tool_name == "ExitPlanMode"
                     ? format_plan_prompt(_trim_space(pluck_json_str(head.input, "plan")))
                     : format_permission_prompt(head.tool_name, head.input);
    }
    if (s.editor) _text_append(s, prompt);
    refresh_status(s);
}

bool resolve_permission(Session* s, Verdict verdict, std::string_view text) {
    if (!s || !s->in_use || !s->stream_json || s->permissions.empty()) return false;
    // Moved out before the pop, because the request's id, input and tool name are still needed
    // after it has left the queue.
    Permission head = std::move(s->permissions.front());
    s->permissions.pop_front();
    // An answer goes out as a refusal whose message carries the user's words: "yes" is sent as
    // "The user answered in the editor: yes".
    if (verdict == Verdict::Answer) {
        _wire_permission(*s, head.request_id, false, {},
                         "The user answered in the editor: " + std::string(text));
    } else if (verdict == Verdict::Deny) {
        _wire_permission(*s, head.request_id, false, {}, text);
    } else {
        allow(*s, head);
        // Approving a plan also changes the mode: the pane returns to its remembered previous
        // mode, or to "default" when there are no prefs or none is remembered.
        if (head.tool_name == "ExitPlanMode") {
            Pane_Prefs* p = _pane_prefs(s->editor);
            std::string back = p && !p->previous_mode.empty() ? p->previous_mode : "default";
            pane_set_mode(s->editor, back);
        }
    }
    if (s->permissions.empty()) _text_append(*s, "\n");
    show_permission(*s);
    return true;
}

void auto_allow_pending(Session* s) {
    if (!s || !s->in_use || !s->stream_json) return;
    bool removed = false;
    // Stops at the first special request, and what is behind it stays queued: with Bash, Write,
    // AskUserQuestion, Bash the first two are allowed and the question becomes the head.
    while (!s->permissions.empty() && !_is_special_tool(s->permissions.front().tool_name)) {
        allow(*s, s->permissions.front());
        s->permissions.pop_front();
        removed = true;
    }
    // A head that stays is already on screen; its prompt is not written twice.
    if (removed || !s->permission_pending) show_permission(*s);
}

} // namespace chat
