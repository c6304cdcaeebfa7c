#pragma once
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/float/float.h"

namespace editor {

struct Editor;

// The chat service's picker rows of one kind ("model", "effort", "mode", "slash"); the caller owns
// the array. Empty: the chat pickers are off.
extern std::pmr::vector<float_::Item> (*chat_picker_items_hook)(std::string_view kind,
                                                                std::pmr::memory_resource* alloc);

// Right after a "/" typed alone on the first line after a "### User" heading of a chat pane:
// the list of slash commands. True when it opened.
bool open_chat_slash_picker(Editor* e);

// What kind of pane owns a command line; it decides which commands the picker offers.
enum class Pane_Class { Empty, File, Chat, Debug, Run, Other };
Pane_Class _pane_class(const Editor* e);
// Whether the command-name picker offers a form of the completion table in a pane of this class.
bool _command_shown_in(std::string_view form, Pane_Class c);

// Decides after a key which picker follows the typed command line: project files, the test
// picker, directory entries, themes, chat controls or command names; closes it outside Command
// mode and on an unchanged history line.
void _update_cmdline_float(Editor* e);
// The command-name picker for the typed first word; false when nothing is offered.
bool _open_command_float(Editor* e, std::string_view typed);
// The directory picker of the `:e` family (`command` with its blank) and of `:cd` (directories
// only); the partial name typed becomes the filter.
void _open_file_float(Editor* e, std::string_view command, std::string_view argument,
                      bool dirs_only);
void _open_theme_float(Editor* e, std::string_view typed);
// The chat model, effort and mode pickers; false when the line is none of theirs or nothing came.
bool _open_chat_float(Editor* e, std::string_view line);

// Tab on a command-line picker: a row below the first one replaces the typed line. False when no
// row was chosen (the front end completes instead).
bool accept_cmdline_picker(Editor* e);

// Hands a path or URL to the desktop's opener. The host installs the launcher; it is given an
// argument list and runs no shell.
extern bool (*default_app_launch_hook)(std::span<const std::string> argv);
bool open_with_default_app(std::string_view target);

std::string _to_slash(std::string_view path);
// Absolute and cleaned, with "/" separators; a leading "//" (a network path) is kept.
std::string _abs_path(std::string_view path);

} // namespace editor
