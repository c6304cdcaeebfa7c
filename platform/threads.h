#pragma once

// Threads started without an exception path: a failure to start is a return value.
namespace platform::threads {

// Runs proc(arg) on a new detached thread; false when the thread could not be created.
bool spawn_detached(void (*proc)(void* arg), void* arg);

} // namespace platform::threads
