#pragma once

namespace windows {

// The orderly end, once, after the terminal was given back: saves the project session, stops the
// services, destroys the pane tree with every editor, logs "clean shutdown complete".
void shutdown();

} // namespace windows
