/*
 * Turns the command card and the project's cached file list into rows for the shared float, and
 * carries out the row the user accepts. Both kinds of row carry a payload that is the text of a
 * ':' command, so one accept path serves the command palette, the file palette and the `:files`
 * picker. File rows are first looked for in the float under the list's serial and built only when
 * none are kept there. Accepting closes the float before the payload runs, and a command may close
 * the editor, so the code after a run checks for that before touching it.
 */
#include "core/editor/palettes.h"

#include <string>

#include "core/app_memory/app_memory.h"
#include "core/editor/arena.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/cmdline_pickers.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/palette_rows.h"
#include "core/editor/palette_text.h"
#include "core/editor/run_command.h"
#include "core/editor/status.h"
#include "core/editor/trim.h"
#include "core/editor/undo.h"
#include "core/files/files.h"
#include "core/panetree/panetree.h"

namespace editor {

namespace {

// The separator includes the colon, so the text after it is the bare command: "  Save   :w" gives
// the label "Save" and the command "w".
constexpr std::string_view card_separator = "  :";
constexpr int32_t palette_rows = 15;
constexpr int32_t files_picker_rows = 12;

bool open_list(Editor* e, float_::Kind kind, std::span<const float_::Item> items, int32_t rows,
               float_::Anchor anchor) {
    return float_::open(kind, e, 0, 0, 0, items, rows, 0, anchor, float_::FilterKind::Fuzzy);
}

// The rows of the project's files: those the float kept from the last opening of the same cached
// list, else built anew (and kept in their turn when the list is complete).
bool open_file_rows(Editor* e, float_::Kind kind, std::string_view root,
                    const files::Project_Files& found, int32_t rows, float_::Anchor anchor) {
    // Rows built ahead since the walk ended are taken first.
    _adopt_file_rows(true);
    if (float_::reopen_kept(found.serial, kind, e, 0, 0, 0, rows, 0, anchor,
                            float_::FilterKind::Fuzzy))
        return true;
    // Not built ahead yet: they are built here at once, rather than showing fewer rows than the
    // list holds, and a builder still at it stops.
    if (found.serial != 0) _file_rows_built_here(found.serial);
    // Built in the pool, so that the float takes the rows instead of copying them.
    std::pmr::vector<float_::Item> items =
        _file_palette_items(root, found.paths, app_memory::pool_resource());
    if (!float_::open_taking(kind, e, 0, 0, 0, std::move(items), rows, 0, anchor,
                             float_::FilterKind::Fuzzy))
        return false;
    // A list cut short by the time limit is not kept, so a later opening cannot reuse its partial
    // rows as if they were the whole project.
    if (found.finished && found.serial != 0) float_::keep_on_close(found.serial);
    return true;
}

std::string too_big_message(std::string_view prefix, std::string_view root, size_t count) {
    std::string out(prefix);
    out += ": ";
    out += root;
    out += " is too big to list in time \xE2\x80\x94 showing the first ";
    out += std::to_string(count);
    // The count is that of the rows listed, not of the files in the project, which an unfinished
    // walk does not know.
    out += " files (:cd into a project for all)";
    return out;
}

// The project root of the editor's file (from `allocator`) and the files under it (borrowed from
// the project file cache).
struct Listing {
    // Lives in the caller's scratch memory, so a Listing must not outlive the resource given to
    // list_project.
    std::pmr::string root;
    files::Project_Files files;
};
Listing list_project(Editor* e, std::pmr::memory_resource* allocator) {
    std::pmr::string root = grep::find_project_root(editor_path(e), allocator);
    // Constructed, not assigned, so the list keeps the allocator instead of being copied.
    files::Project_Files found = files::ensure_sync(root);
    return Listing{std::move(root), found};
}

} // namespace

// Lines without a separator, such as the empty ones between groups, are skipped. "  Open file
// :e <path>" becomes label "Open file", detail ":e <path>", payload "e " and match text "Open file
// e <path>".
std::pmr::vector<float_::Item> _command_palette_items(std::string_view card,
                                                      std::pmr::memory_resource* allocator) {
    std::pmr::vector<float_::Item> items(allocator);
    while (!card.empty()) {
        size_t eol = card.find('\n');
        std::string_view line = card.substr(0, eol);
        // The last line may lack a newline. Without the npos case, eol + 1 would wrap to 0 and the
        // same line would be read forever.
        card = eol == std::string_view::npos ? std::string_view() : card.substr(eol + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        size_t sep = line.find(card_separator);
        if (sep == std::string_view::npos) continue;
        std::string_view label = _trim(line.substr(0, sep), " ");
        std::string_view command = _trim(line.substr(sep + card_separator.size()), " \t\r\n");
        if (label.empty() || command.empty()) continue;
        // The command was trimmed before this cut, so the blank in front of "<" survives in the
        // payload. That trailing blank later tells _accept_command_float_item to prefill instead
        // of run. With no "<", lt is npos and substr takes the whole command.
        size_t lt = command.find('<');
        if (lt == 0) continue;
        float_::Item& it = items.emplace_back();
        it.label = label;
        it.detail.push_back(':');
        it.detail += command;
        it.payload = command.substr(0, lt);
        // The command is part of the matched text, so typing "tabe" finds "Open file in new tab".
        it.match_text = label;
        it.match_text += ' ';
        it.match_text += command;
    }
    return items;
}

std::pmr::vector<float_::Item> _file_palette_items(std::string_view root,
                                                   std::span<const std::pmr::string> paths,
                                                   std::pmr::memory_resource* allocator) {
    std::pmr::vector<float_::Item> items(allocator);
    items.reserve(paths.size());
    _append_file_palette_items(items, root, paths);
    return items;
}

void _append_file_palette_items(std::pmr::vector<float_::Item>& items, std::string_view root,
                                std::span<const std::pmr::string> paths) {
    std::pmr::memory_resource* allocator = items.get_allocator().resource();
    for (const std::pmr::string& rel : paths) {
        // The row's strings live in `allocator` too: tens of thousands of rows are built at once.
        std::pmr::string payload(allocator);
        // Room for "e ", the root, one '/' and the path, so that appending does not reallocate: a
        // root of 10 bytes and a path of 5 need 18.
        payload.reserve(2 + root.size() + 1 + rel.size());
        payload += "e ";
        payload += root;
        payload += '/';
        payload += rel;
        items.push_back(float_::Item{
            std::pmr::string(rel, allocator), {}, {}, std::move(payload), {}, {}, false, false, 0});
    }
}

void _open_command_palette(Editor* e) {
    if (!e) return;
    Arena_Region region = arena_begin(&e->arena);
    {
        // The inner block destroys the rows before arena_end gives back the memory they were
        // allocated from.
        std::pmr::vector<float_::Item> items = _command_palette_items(palette_text, &e->arena);
        if (!items.empty())
            open_list(e, float_::Kind::CommandPalette, items, palette_rows, float_::Anchor::Center);
    }
    arena_end(region);
}

void _open_file_palette(Editor* e) {
    if (!e) return;
    // Holds the root and what finding it allocates, and is freed on return. The rows cannot live
    // here because they outlast this call, so open_file_rows builds them in the pool.
    std::pmr::monotonic_buffer_resource scratch(size_t{1} << 20, app_memory::pool_resource());
    Listing list = list_project(e, &scratch);
    if (list.root.empty()) {
        editor_set_status(e, "palette: no project root");
        return;
    }
    // Tested before the empty list, so that an interrupted walk that found nothing is not reported
    // as an empty project or as still indexing.
    if (list.files.interrupted) {
        editor_set_status(e, "palette: interrupted");
        return;
    }
    if (list.files.paths.empty()) {
        editor_set_status(e, list.files.finished ? "palette: no files under project root"
                                                 : still_indexing_message("palette", list.root));
        return;
    }
    // File rows open under the command palette's kind, so Enter or a click runs their "e
    // <root>/<path>" payload as it would a command's.
    bool opened = open_file_rows(e, float_::Kind::CommandPalette, list.root, list.files,
                                 palette_rows, float_::Anchor::Center);
    if (opened && !list.files.finished)
        editor_set_status(e, too_big_message("palette", list.root, list.files.paths.size()));
}

void _open_project_files_float(Editor* e, std::string_view query) {
    if (!e) return;
    float_::State& f = float_::state;
    // The flag is tested along with the kind because other command-line pickers share that kind.
    // An empty query is passed on too, which clears the filter when the user deletes the text.
    if (e->files_picker_open && f.open && f.kind == float_::Kind::CmdlinePicker) {
        float_::set_filter(query);
        return;
    }
    std::pmr::monotonic_buffer_resource scratch(size_t{1} << 20, app_memory::pool_resource());
    Listing list = list_project(e, &scratch);
    if (list.root.empty()) return;
    if (list.files.interrupted) {
        // A picker left from an earlier query is closed, and the flag cleared, so that the next
        // call lists the project again instead of refiltering.
        if (f.open && f.kind == float_::Kind::CmdlinePicker) float_::close();
        e->files_picker_open = false;
        editor_set_status(e, "files: interrupted");
        return;
    }
    if (list.files.paths.empty()) {
        if (f.open && f.kind == float_::Kind::CmdlinePicker) float_::close();
        e->files_picker_open = false;
        if (!list.files.finished) editor_set_status(e, still_indexing_message("files", list.root));
        return;
    }
    if (!open_file_rows(e, float_::Kind::CmdlinePicker, list.root, list.files, files_picker_rows,
                        float_::Anchor::CommandLine))
        return;
    // A picker opened here starts unfiltered, so an empty query needs no call.
    if (!query.empty()) float_::set_filter(query);
    e->files_picker_open = true;
    if (!list.files.finished)
        editor_set_status(e, too_big_message("files", list.root, list.files.paths.size()));
}

Action _accept_command_float_item(Editor* e) {
    // The payload is fetched while the float is still open and outlives the close. With no row
    // selected it is empty, and accepting merely closes the float.
    std::pmr::string payload = float_::accept_payload(app_memory::pool_resource());
    float_::close();
    if (!e || payload.empty()) return Action::None;
    // "e " and "s/" wait for more input and go to the command line, while "w" or "e /p/README"
    // runs at once.
    if (payload.back() == ' ' || payload.back() == '/') {
        enter_cmdline_with(e, payload);
        _update_cmdline_float(e);
        return Action::None;
    }
    // Storing a longer payload in the command line would cut it, and a cut path could name another
    // file. run_command gets it whole, and the line and mode are not touched here.
    if (payload.size() > static_cast<size_t>(cmdline_max)) return run_command(e, payload);
    // The row runs as if typed. A command that opened the command line (a picker on it) keeps
    // the line it wrote and its mode; otherwise the line and the mode are put back.
    const auto saved_line = e->cmdline;
    const int64_t saved_cursor = e->cmdline_cursor;
    const Origin saved_origin = e->cmdline_origin;
    Mode before = e->mode;
    // Starting from Normal makes the later tests meaningful: Command mode afterwards means that
    // the command itself opened the command line.
    e->mode = Mode::Normal;
    e->cmdline.set(payload, static_cast<size_t>(cmdline_max));
    e->cmdline_cursor = e->cmdline.len;
    e->cmdline_origin = running_origin();
    panetree::Open_Note ran_in(e);
    Action a = _exec_command(e);
    // closed() comes first because the editor may no longer exist, in which case its mode must not
    // be read.
    if (ran_in.closed() || e->mode == Mode::Command) return a;
    e->cmdline = saved_line;
    e->cmdline_cursor = saved_cursor;
    e->cmdline_origin = saved_origin;
    // The line is already restored, but the mode stays as the command left it: "Save" accepted
    // from Insert returns SaveFile in Normal mode.
    if (a != Action::None) return a;
    // A mode the command chose itself is kept. "Relative line numbers" leaves Normal, so a palette
    // opened from Insert returns there.
    if (e->mode == Mode::Normal) e->mode = before;
    return Action::None;
}

Action _accept_float_click(Editor* e, float_::Kind kind, Action (*run)(Editor* e)) {
    const float_::State& f = float_::state;
    if (!e || !f.open || f.kind != kind || f.owner != e) return Action::None;
    buffer::Rope_Tag before = editor_begin_edit(e);
    panetree::Open_Note ran_in(e);
    Action a = run(e);
    // When the command closed the editor, both its edit batch and its arena are gone, so neither
    // may be finished or rewound.
    if (ran_in.closed()) return a;
    editor_end_edit(e, before);
    e->arena.rewind(0);
    return a;
}

// Serves the file palette as well, since its float has the same kind.
Action accept_palette_selection(Editor* e) {
    return _accept_float_click(e, float_::Kind::CommandPalette, _accept_command_float_item);
}

} // namespace editor
