/*
 * Chooses the popup list that goes with the typed command line and turns a chosen row back into
 * line text. _update_cmdline_float reads the line and hands it to the first opener that fits, in a
 * fixed order, or closes the list when none does. The openers build rows whose payload is the text
 * the line should become, open the one shared float_::state, and only then filter it or drop the
 * selection, since both act on the open list. accept_cmdline_picker writes a payload into the line
 * and runs the same decision again, so one choice can lead straight to the next list. The chat
 * slash popup, the desktop opener and the path helpers stand apart from that path.
 */
#include "core/editor/cmdline_pickers.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "core/app_memory/app_memory.h"
#include "core/completion/completion.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/dbg_test.h"
#include "core/editor/editor.h"
#include "core/editor/palettes.h"
#include "core/editor/process_settings.h"
#include "core/editor/trim.h"
#include "core/syntax/lang.h"
#include "core/sysfs/sysfs.h"

namespace editor {

std::pmr::vector<float_::Item> (*chat_picker_items_hook)(std::string_view,
                                                         std::pmr::memory_resource*) = nullptr;

bool open_chat_slash_picker(Editor* e) {
    // Cleared up front, so that each refusal below leaves it false; it turns true once the popup
    // is really open.
    e->chat_picker_active = false;
    if (!chat_picker_items_hook || !is_chat_buffer(e) || !e->cursors.empty()) return false;
    int64_t line = e->cursor->line;
    // Tests the length of the line and the cursor column, not the character itself, so the caller
    // has to call this just after a "/" was typed.
    if (buffer::rope_line_len(e->rope, line) != 1 || e->cursor->col != 1) return false;
    int64_t above = line - 1;
    std::pmr::memory_resource* pool = app_memory::pool_resource();
    // Blank lines between the heading and the slash are skipped; the first line with text decides.
    // Running out of lines leaves `above` at -1.
    for (; above >= 0; --above) {
        std::pmr::string text = buffer::rope_get_line(e->rope, above, pool);
        std::string_view t = _trim(text);
        if (t.empty()) continue;
        if (t != "### User") return false;
        break;
    }
    if (above < 0) return false;
    std::pmr::vector<float_::Item> items = chat_picker_items_hook("slash", pool);
    if (items.empty()) return false;
    // The popup is anchored at the slash, one byte before the cursor: in "### User\n/" the cursor
    // is at offset 10 and the anchor at 9.
    int64_t at = buffer::cursor_offset(e->cursor, e->rope);
    if (!float_::open(float_::Kind::Autocomplete, e, static_cast<int32_t>(line), 0, at - 1, items,
                      12, 0, float_::Anchor::CursorCell, float_::FilterKind::Substring))
        return false;
    e->chat_picker_active = true;
    return true;
}

namespace {

constexpr int32_t picker_rows = 12;
// Compared with the whole text before the first blank, so "e!" does not count as "e".
constexpr std::array<std::string_view, 6> e_family = {"e", "sp", "split", "tabe", "vsp", "vsplit"};
constexpr std::array<std::string_view, 5> builtin_themes = {"catppuccin-mocha", "tokyo-night",
                                                            "gruvbox", "nord", "one-dark"};

constexpr std::string_view chat_only[] = {
    "send",        "stop",         "deny",       "allow",       "revoke",    "answer",
    "allowprompt", "allowsession", "chat-model", "chat-effort", "chat-mode", "chat-plan"};
// Forms are compared exactly, trailing blank included, so a command that exists with and without
// an argument needs both entries, as "sym" and "sym " do. A form found in no table is offered in
// every pane.
constexpr std::string_view file_only[] = {"lsp",  "lsp on",     "lsp off", "diag",  "diagnostics",
                                          "refs", "references", "symbols", "syms",  "sym",
                                          "sym ", "wsym",       "wsym ",   "break", "b"};
constexpr std::string_view file_or_debug[] = {
    "cont",  "continue", "next", "step", "finish",  "watch ",  "unwatch", "unwatch ",
    "eval ", "frame ",   "mem",  "mem ", "mem hex", "mem bin", "dbg stop"};
constexpr std::string_view file_debug_or_run[] = {"run stop", "run restart"};
constexpr std::string_view file_or_run[] = {"run reload", "run devtools"};

template <size_t N> bool listed(const std::string_view (&list)[N], std::string_view form) {
    return std::find(std::begin(list), std::end(list), form) != std::end(list);
}

// The float is shared with other popups, such as the chat slash list of kind Autocomplete.
// Checking the kind keeps the command line from closing or accepting one that is not its own.
bool picker_open() {
    return float_::state.open && float_::state.kind == float_::Kind::CmdlinePicker;
}

void close_picker() {
    if (picker_open()) float_::close();
}

bool open_picker(Editor* e, std::span<const float_::Item> items) {
    return float_::open(float_::Kind::CmdlinePicker, e, 0, 0, 0, items, picker_rows, 0,
                        float_::Anchor::CommandLine, float_::FilterKind::Substring);
}

// Leaves the list open with no row chosen. The version moves only when the selection really
// changes.
void select_none() {
    if (float_::state.selected < 0) return;
    float_::state.selected = -1;
    ++float_::state.version;
}

void append_filter(std::string_view text) {
    for (char c : text) float_::filter_append(c);
}

// The input is the history line being browsed, not yet changed.
bool on_unchanged_history_line(const Editor* e) {
    if (e->history_index < 0 || e->history_count <= 0) return false;
    // The history is a ring, and index 0 is the newest line. With a count of 51 and 50 slots,
    // index 0 gives slot 0 and index 49 gives slot 1. The second modulo keeps the slot from going
    // negative when the index exceeds the count.
    int64_t slot =
        ((e->history_count - e->history_index - 1) % history_slots + history_slots) % history_slots;
    std::string_view entry(e->history[static_cast<size_t>(slot)].data(),
                           static_cast<size_t>(e->history_lens[static_cast<size_t>(slot)]));
    return entry == e->cmdline.view();
}

float_::Item item(std::string_view label, std::string_view payload, std::pmr::memory_resource* a) {
    // The values are given by position, so they must follow the field order of float_::Item; the
    // fourth one is the payload.
    float_::Item it{std::pmr::string(label, a),
                    std::pmr::string(a),
                    std::pmr::string(a),
                    std::pmr::string(payload, a),
                    std::pmr::string(a),
                    std::pmr::string(a),
                    false,
                    false,
                    0};
    return it;
}

} // namespace

Pane_Class _pane_class(const Editor* e) {
    std::string_view name = editor_path(e);
    if (name.empty()) return buffer::rope_len(e->rope) > 0 ? Pane_Class::File : Pane_Class::Empty;
    // Has to come before the bracket test, because "[chat]" also starts with a bracket and would
    // otherwise end up as Other.
    if (syntax::is_chat_name(name)) return Pane_Class::Chat;
    if (name[0] != '[') return Pane_Class::File;
    if (name == "[debug]" || name == "[value]" || name == "[memory]") return Pane_Class::Debug;
    if (name == "[flutter run]" || name == "[dart run]" || name == "[flutter devices]")
        return Pane_Class::Run;
    return Pane_Class::Other;
}

bool _command_shown_in(std::string_view form, Pane_Class c) {
    if (listed(chat_only, form)) return c == Pane_Class::Chat;
    if (listed(file_only, form)) return c == Pane_Class::File;
    if (listed(file_or_debug, form)) return c == Pane_Class::File || c == Pane_Class::Debug;
    if (listed(file_debug_or_run, form))
        return c == Pane_Class::File || c == Pane_Class::Debug || c == Pane_Class::Run;
    if (listed(file_or_run, form)) return c == Pane_Class::File || c == Pane_Class::Run;
    return true;
}

bool _open_command_float(Editor* e, std::string_view typed) {
    Pane_Class pc = _pane_class(e);
    std::pmr::monotonic_buffer_resource scratch(app_memory::pool_resource());
    std::pmr::vector<float_::Item> items(&scratch);
    bool exact = false;
    // Matching is by prefix and keeps the table's order; the float's own filter is not used here,
    // so the list is rebuilt for each typed word.
    for (std::string_view form : completion::command_names) {
        if (!form.starts_with(typed) || !_command_shown_in(form, pc)) continue;
        std::pmr::string label(form, &scratch);
        // A trailing blank marks a form that takes an argument. The row reads "e <args>" but its
        // payload stays "e ", so accepting it leaves the line ready for the argument.
        if (form.ends_with(' ')) label += "<args>";
        items.push_back(item(label, form, &scratch));
        exact = exact || form == typed;
    }
    // A list opened for an earlier state of the line may still be showing, so it is closed rather
    // than left with rows that no longer match.
    if (items.empty()) {
        close_picker();
        return false;
    }
    if (!open_picker(e, items)) return false;
    // A command typed out in full: Return runs it, not a longer form listed before it
    // ("tabnew" before "tabn"); a move down still picks a row.
    if (exact) select_none();
    return true;
}

// Lists the directory part of the argument and leaves the partial name to the filter. For "e
// src/ma" the rows come from src, "ma" becomes the filter, and the row "main.c" carries the
// payload "e src/main.c".
void _open_file_float(Editor* e, std::string_view command, std::string_view argument,
                      bool dirs_only) {
    std::string expanded = completion::_expand_tilde(argument);
    completion::Listing_Split s = completion::_split_for_listing(argument, expanded);
    if (!s.ok) {
        close_picker();
        return;
    }
    std::pmr::monotonic_buffer_resource scratch(app_memory::pool_resource());
    std::pmr::vector<sysfs::Dir_Entry> entries =
        completion::files_in_dir(s.dir, s.partial, dirs_only, &scratch);
    if (entries.empty()) {
        close_picker();
        return;
    }
    std::pmr::vector<float_::Item> items(&scratch);
    items.reserve(entries.size());
    for (const sysfs::Dir_Entry& d : entries) {
        std::pmr::string label(d.name, &scratch);
        if (d.is_dir) label += '/';
        std::pmr::string payload(command, &scratch);
        // The directory goes back in as the user typed it: "./src/f" leads to "./src/format.c".
        payload += s.typed_prefix;
        payload += label;
        items.push_back(item(label, payload, &scratch));
    }
    // Sorted by the finished label, slash included. Names that differ only in case compare equal
    // and keep the order of the listing.
    std::stable_sort(items.begin(), items.end(), [](const float_::Item& a, const float_::Item& b) {
        return completion::case_insensitive_less(a.label, b.label);
    });
    if (!open_picker(e, items)) return;
    append_filter(s.partial);
    // The line already names a directory: Return runs ":cd", Tab after a move drills in.
    if (dirs_only && argument.ends_with('/')) select_none();
    // A typed name may be a new file: Return opens what was typed, not some other entry that
    // merely contains it; a move down still picks a row.
    if (!s.partial.empty()) select_none();
}

void _open_theme_float(Editor* e, std::string_view typed) {
    std::pmr::monotonic_buffer_resource scratch(app_memory::pool_resource());
    std::pmr::vector<float_::Item> items(&scratch);
    for (std::string_view name : builtin_themes) {
        std::pmr::string payload("theme ", &scratch);
        payload += name;
        items.push_back(item(name, payload, &scratch));
    }
    if (open_picker(e, items)) append_filter(typed);
}

bool _open_chat_float(Editor* e, std::string_view line) {
    // The blank at the end of the prefix is what tells "chat-mode " from "chat-model ".
    for (std::string_view word : {"model", "effort", "mode"}) {
        std::string prefix = "chat-";
        prefix += word;
        prefix += ' ';
        if (!line.starts_with(prefix)) continue;
        if (!chat_picker_items_hook || !is_chat_buffer(e)) return false;
        std::pmr::monotonic_buffer_resource scratch(app_memory::pool_resource());
        std::pmr::vector<float_::Item> items = chat_picker_items_hook(word, &scratch);
        if (items.empty()) return false;
        // The hook supplies the bare value; with the prefix in front the payload is a whole line,
        // "low" becoming "chat-effort low".
        for (float_::Item& it : items) it.payload.insert(0, prefix);
        // True even though nothing opened: the line was recognised, and the caller should not try
        // another picker.
        if (!open_picker(e, items)) return true;
        append_filter(line.substr(prefix.size()));
        return true;
    }
    return false;
}

// The order matters: the more specific lines are tested first, and command names come last, while
// the line is still a single word. The two flags are cleared as soon as the line stops being a
// file or test list, so they do not outlast their picker.
void _update_cmdline_float(Editor* e) {
    if (!e) return;
    if (e->mode != Mode::Command || on_unchanged_history_line(e)) {
        close_picker();
        e->files_picker_open = false;
        e->dbg_test_picker_mode = 0;
        return;
    }
    std::string_view line = e->cmdline.view();
    if (line == "files" || line.starts_with("files ")) {
        // "files " is six bytes long, so only a longer line has a filter text.
        _open_project_files_float(e, line.size() > 6 ? line.substr(6) : std::string_view());
        return;
    }
    e->files_picker_open = false;
    Dbg_Test_List tests = _parse_dbg_test_list(line);
    if (tests.mode != 0) {
        _dbg_tests_picker_open(e, tests.mode, tests.filter, app_memory::pool_resource());
        return;
    }
    e->dbg_test_picker_mode = 0;
    size_t blank = line.find(' ');
    if (blank != std::string_view::npos) {
        std::string_view word = line.substr(0, blank);
        bool dirs_only = word == "cd";
        if (dirs_only || std::find(e_family.begin(), e_family.end(), word) != e_family.end()) {
            _open_file_float(e, line.substr(0, blank + 1), line.substr(blank + 1), dirs_only);
            return;
        }
    }
    if (line.size() > 5 && line.starts_with("theme ")) {
        _open_theme_float(e, line.substr(6));
        return;
    }
    // A false result falls through to close_picker: a chat line has a blank by then, so the
    // command names are not tried.
    if (_open_chat_float(e, line)) return;
    if (!line.empty() && blank == std::string_view::npos) {
        _open_command_float(e, line);
        return;
    }
    close_picker();
}

bool accept_cmdline_picker(Editor* e) {
    // Selection -1 means no row and 0 is the first row; both are refused, as is a list that
    // belongs to another editor.
    if (!e || e->mode != Mode::Command || !picker_open() || float_::state.owner != e ||
        float_::state.selected <= 0)
        return false;
    // Taken before the float is closed, since it comes from the selected row.
    std::pmr::string payload = float_::accept_payload(app_memory::pool_resource());
    float_::close();
    e->cmdline.clear();
    e->cmdline_cursor = 0;
    // Goes through the normal insertion into an emptied line, so the payload is filtered and
    // capped like typed text and the cursor ends behind it.
    cmdline_insert_text(e, payload);
    _update_cmdline_float(e);
    e->arena.rewind(0);
    return true;
}

bool (*default_app_launch_hook)(std::span<const std::string>) = nullptr;

bool open_with_default_app(std::string_view target) {
    if (target.empty()) return false;
    // The opener would read it as one of its own options.
    if (target[0] == '-') return false;
    if (!default_app_launch_hook) return false;
    // The target is one element of the list whatever blanks or semicolons it holds.
    const std::array<std::string, 2> argv = {"xdg-open", std::string(target)};
    return default_app_launch_hook(argv);
}

std::string _to_slash(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string _abs_path(std::string_view path) {
    std::string p = _to_slash(path);
    // A letter and a colon are enough, so "c:x" is also left without the working directory. The
    // cast is needed because isalpha is undefined for negative char values.
    bool drive = p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
    if (!(!p.empty() && p[0] == '/') && !drive) {
        char buf[4096];
        // An empty path becomes the working directory plus a slash, which cleaning removes. If
        // getcwd fails, a relative path stays relative.
        if (::getcwd(buf, sizeof buf) && buf[0] != '\0') p = _to_slash(buf) + "/" + p;
    }
    // Cleaning folds a leading "//" into one slash, so a network path is cleaned first and then
    // gets its extra slash back: "//srv/share/x/.." becomes "//srv/share".
    if (p.size() < 2 || !p.starts_with("//")) return sysfs::clean_path(p);
    std::string network(1, '/');
    network += sysfs::clean_path(p);
    return network;
}

} // namespace editor
