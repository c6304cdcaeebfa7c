#pragma once
// Keys for a test as the terminal delivers them: decoded by the front end's own input decoder and
// dispatched through the program's key and paste hooks.
#include <cstdint>
#include <string_view>

#include "tui/input.h"
#include "tui/tui.h"
#include "windows/actions.h"

namespace windows_test {

// Bytes as the terminal sends them (keys, mouse reports), through the decoder and the slots the
// program has installed.
inline void feed_terminal(std::string_view bytes) {
    tui::running = true;
    tui::input_queue.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    tui::_drain(true, 1);
}

inline void type_keys(std::string_view bytes) {
    tui::host_hooks.on_key = windows::_tui_on_key;
    tui::host_hooks.on_paste = windows::_tui_paste;
    tui::host_hooks.native_clipboard = true; // no OSC 52 on the test's output
    feed_terminal(bytes);
    tui::host_hooks = {};
}

} // namespace windows_test
