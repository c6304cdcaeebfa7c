#pragma once
#include <string>
#include <string_view>
#include <vector>

// The program's start-up: decides how to run, prepares the host and enters the terminal loop.
namespace windows {

// The process's arguments after the program name, as given.
extern std::vector<std::string> arguments;

// The hook slots, the plugins and the pane tree with its first editor, in their order: the
// slots that need a running front end are filled only after the first editor ran ~/.editor.
void create_front_end();

// Never returns: every way ends the process.
[[noreturn]] void main();

// The message window, the slots of both groups, the pane tree with its first editor: everything
// start-up prepares before the project and the files named. False when the window cannot be made.
bool prepare_front_end();

} // namespace windows
