#pragma once
// Ctrl+C for the long work the UI thread does on the user's behalf (a project-wide grep, a
// substitution over a big file, a walk of a project, Lua the editor calls): the terminal's
// interrupt sets a flag off the UI thread, and the work reads it at its own steps and stops,
// leaving the editor as the work's own rules say.
#include <atomic>

namespace interrupt {

// Set by the terminal's interrupt while some Scope is open (or Lua the editor called runs).
extern std::atomic<bool> requested;
// Filled at start-up: told when such work starts (true) and ends (false), nested ones too, so
// that Ctrl+C reaches `requested` meanwhile.
extern void (*hook)(bool running);

// One piece of interruptible work: the outermost clears an earlier request when it begins.
class Scope {
  public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    bool interrupted() const { return requested.load(std::memory_order_relaxed); }
};

} // namespace interrupt
