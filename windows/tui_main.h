#pragma once
#include <string_view>

// The terminal host: takes the terminal over, runs the program's one main loop on the UI thread
// and gives the terminal back on the way out.
namespace windows {

// The script's interruptible slot: while the user's chunk runs, Ctrl+C interrupts it.
void lua_interruptible(bool running);

// The bytes written when the terminal is taken over, and when it is given back.
extern const std::string_view tui_setup_sequence;
extern const std::string_view tui_restore_sequence;

// The front end's slots the loop fills before it takes the terminal over.
void install_terminal_slots();

// Never returns: the process ends inside it.
[[noreturn]] void tui_main();

// Leaves through the exit path: the terminal given back, the orderly shutdown, the process end.
[[noreturn]] void tui_exit(int status);

} // namespace windows
