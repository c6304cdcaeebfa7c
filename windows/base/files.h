#pragma once
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

#include "core/elog/elog.h"
#include "core/sysfs/sysfs.h"
#include "tui/tui.h"

namespace editor {
struct Editor;
}

// The host's file layer: reading a file into an editor, writing an editor's text back, showing a
// path in a pane, the editor's path and status fields, and the system clipboard's text.
namespace windows {

struct App;

// Files above this size are not opened (exactly this size is).
constexpr int64_t max_file_size = sysfs::max_open_file_bytes;

// The bytes read from a file at a time while loading it (small in tests, to cut texts anywhere).
extern size_t _load_piece_size;

// Reads the file into the editor; a missing or unreadable file changes nothing, a refused one
// says why on the status line.
void load_file_into_editor(editor::Editor* e, std::string_view path);
// Opens a file the user named (on the command line, with :e, :sp, :vsp or :tabe). A path with
// nothing on disk yet gives an empty buffer under that path, so that :w makes the file; one that
// is there but cannot be read says so and changes nothing.
void edit_named_file(editor::Editor* e, std::string_view path);
// Replaces the editor's content and path with the bytes as they are.
void load_bytes_into_editor(editor::Editor* e, std::string_view bytes, const char* path);
// Shows the path in a pane (the one already showing it, else a new tab, else the focused editor
// unless it holds unsaved changes) and returns its editor; nullptr when none could.
editor::Editor* open_path(std::string_view path);
// The file tree's opening of a file in the pane it chose: the file replaces what the editor
// showed, unless that holds unsaved changes (then the status says so and nothing changes).
void open_file_in_pane(editor::Editor* e, const char* path);
// True, with the reason as the editor's status, when loading another file into the editor would
// throw its unsaved changes away.
bool refuse_replacing_unsaved(editor::Editor* e, std::string_view path);
// Writes the editor's text to the path atomically: 1 when the file was written, 0 otherwise (the
// old file is then untouched).
int32_t save_editor_to(editor::Editor* e, const char* path);
// The bytes a save writes: the lines joined by LF, or CR LF when the editor's format is dos.
std::pmr::string file_bytes(editor::Editor* e, std::pmr::memory_resource* allocator);

void set_path_field(editor::Editor* e, std::string_view path);
void set_status_cstring(editor::Editor* e, const char* text);
void set_status_message(editor::Editor* e, std::string_view text);
void log_cstring(elog::Level level, const char* text);

// The system clipboard's text: (text, true), or (empty, false) when there is none to read.
tui::Clipboard_Text read_clipboard_text(std::pmr::memory_resource* allocator);

// Called once a file was loaded into an editor, and once one was saved (the project's file list,
// the diff gutter's base and the file tree's git status follow them). Empty: nothing follows.
extern void (*file_loaded_hook)(editor::Editor* e, std::string_view path);
extern void (*file_saved_hook)(editor::Editor* e, std::string_view path);

} // namespace windows
