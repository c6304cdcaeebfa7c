#pragma once
#include <string_view>

// The terminal host: takes the terminal over, runs the program's one main loop on the UI thread
// and gives the terminal back on the way out.
namespace windows {

// The interruptible slot of the script and of the UI thread's other long work: while it runs,
// Ctrl+C interrupts it.
void ui_interruptible(bool running);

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
