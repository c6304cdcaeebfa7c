/*
 * Runs ':' command lines that come as text or from the picker by placing them in the editor's own
 * command line and calling _exec_command. run_command merely borrows that line and puts the user's
 * back, while cmdline_submit replaces it and either leaves it open for more typing or records it
 * in the history, leaves Command mode and runs it. Both refuse a text over cmdline_max before it
 * gets into the line, so no command runs cut short.
 */
#include "core/editor/run_command.h"

#include <cstdio>
#include <cstring>

#include "core/app_memory/app_memory.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/cmdline_pickers.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/host_slots.h"
#include "core/editor/status.h"
#include "core/float/float.h"
#include "core/panetree/panetree.h"

namespace editor {

namespace {

void refuse_too_long(Editor* e, size_t length) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "E: command too long (%zu bytes, max %lld)", length,
                  static_cast<long long>(cmdline_max));
    editor_set_status(e, msg);
}

// The command line as the user left it, put back after a command given as text ran.
struct Saved_Input {
    // Held by value, since the command about to run overwrites the line. The mode is not saved, so
    // a mode set by the command stays.
    decltype(Editor::cmdline) input;
    int64_t cursor = 0;
    Origin origin = Origin::User;

    explicit Saved_Input(const Editor* e)
        : input(e->cmdline), cursor(e->cmdline_cursor), origin(e->cmdline_origin) {}
    void restore(Editor* e) const {
        e->cmdline = input;
        e->cmdline_cursor = cursor;
        e->cmdline_origin = origin;
    }
};

// The flag is used up here; left set, a later command line begun in Normal mode would end in
// Results.
void leave_command_mode(Editor* e) {
    e->mode = e->cmdline_from_results ? Mode::Results : Mode::Normal;
    e->cmdline_from_results = false;
}

} // namespace

Action run_command(Editor* e, std::string_view text, std::pmr::memory_resource*) {
    if (!e) return Action::None;
    // A cut command could name another file or run another shell command than the one given.
    if (text.size() > static_cast<size_t>(cmdline_max)) {
        refuse_too_long(e, text.size());
        return Action::None;
    }
    Saved_Input saved(e);
    e->cmdline.set(text, static_cast<size_t>(cmdline_max));
    e->cmdline_cursor = e->cmdline.len;
    // A command given as text is its caller's, whatever the line held before.
    e->cmdline_origin = running_origin();
    // Has to exist before the command runs: afterwards e may be gone and cannot be asked itself.
    panetree::Open_Note ran_in(e);
    Action action = _exec_command(e);
    // A command that replaced every pane (a project switch) took this editor with it.
    if (!ran_in.closed()) saved.restore(e);
    return action;
}

void _run_command_no_action(Editor* e, std::string_view text,
                            std::pmr::memory_resource* allocator) {
    run_command(e, text, allocator);
}

Action cmdline_submit(Editor* e, bool tab) {
    if (!e || !float_::state.open || float_::state.kind != float_::Kind::CmdlinePicker)
        return Action::None;
    // Copied out while the float is still open, because the selection belongs to it. With an empty
    // payload the picker stays open.
    std::pmr::string payload = float_::accept_payload(app_memory::pool_resource());
    if (payload.empty()) return Action::None;
    float_::close();
    if (payload.size() > static_cast<size_t>(cmdline_max)) {
        leave_command_mode(e);
        refuse_too_long(e, payload.size());
        return Action::None;
    }
    e->cmdline.clear();
    e->cmdline_cursor = 0;
    cmdline_insert_text(e, payload);
    // The last byte decides. "e src/" and "tabe " only fill the line and refresh the picker, "cd
    // src/" runs on Return but not on Tab, and "vsplit" runs on either key.
    char last = payload.back();
    if (last == '/' && !tab) {
        // A directory picked with Return: ":cd" goes there at once, the others list it.
        std::string_view first_word = std::string_view(payload).substr(0, payload.find(' '));
        if (first_word != "cd") {
            _update_cmdline_float(e);
            return Action::None;
        }
    } else if (last == '/' || last == ' ') {
        _update_cmdline_float(e);
        return Action::None;
    }
    // History and mode are settled first, since the command may take the editor with it.
    cmdline_history_push(e);
    leave_command_mode(e);
    return _exec_command(e);
}

std::string still_indexing_message(std::string_view prefix, std::string_view what) {
    std::string out(prefix);
    out += ": still indexing ";
    out += what;
    out += " \xE2\x80\x94 try again in a moment";
    return out;
}

// A forced switch is let through before the search, so it leaves the status alone.
bool _project_switch_refused(Editor* e, std::string_view subcommand, bool forced) {
    if (forced) return false;
    Editor* unsaved = find_unsaved_editor(e, true);
    if (!unsaved) return false;
    std::string hint = ":project ";
    hint += subcommand;
    hint += "! to discard";
    editor_set_status(e, _unsaved_changes_message(unsaved, hint));
    return true;
}

std::string _quote_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Read as unsigned: where char is signed, bytes from 0x80 up would be negative, pass the
        // test for control bytes and break UTF-8 text into escapes.
        unsigned char b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

} // namespace editor
