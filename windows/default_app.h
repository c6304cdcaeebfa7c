#pragma once
#include <span>
#include <string>

namespace windows {

// Starts the desktop's opener with the given argument list (no shell) and reaps it in the
// background; true when it started.
bool launch_default_app(std::span<const std::string> argv);

} // namespace windows
