#pragma once
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/editor/commands.h"
#include "core/float/float.h"

namespace editor {

struct Editor;

// The rows of the command palette built from the command card (entry lines without a command
// before its first "<" are not offered), in card order, allocated from `allocator`.
std::pmr::vector<float_::Item> _command_palette_items(std::string_view card,
                                                      std::pmr::memory_resource* allocator);

// The rows of the file palette and the `:files` picker: the path relative to the root as the
// label, "e <root>/<path>" as the payload.
std::pmr::vector<float_::Item> _file_palette_items(std::string_view root,
                                                   std::span<const std::pmr::string> paths,
                                                   std::pmr::memory_resource* allocator);
// The same rows appended to `items`, in the items' allocator.
void _append_file_palette_items(std::pmr::vector<float_::Item>& items, std::string_view root,
                                std::span<const std::pmr::string> paths);

// The command palette: a centred list of editor commands owned by the editor.
void _open_command_palette(Editor* e);
// The file palette: every file under the project root of the editor's file.
void _open_file_palette(Editor* e);
// The `:files` picker on the command line; a non-empty query presets the filter. While the
// picker is up, a further call only refilters it.
void _open_project_files_float(Editor* e, std::string_view query);

// Accepts the selected palette row: a command that wants more input is typed into the command
// line, any other runs (and the mode the palette was opened from comes back unless the command
// hands the host an action).
Action _accept_command_float_item(Editor* e);
// A click on a row of the open float of `kind` owned by the editor: `run` takes the row in one
// edit batch, then the editor's scratch arena is reset. None, running nothing, for another float.
Action _accept_float_click(Editor* e, float_::Kind kind, Action (*run)(Editor* e));
// A click on a palette row; None unless a command palette is open.
Action accept_palette_selection(Editor* e);

} // namespace editor
