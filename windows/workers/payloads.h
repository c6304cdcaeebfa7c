#pragma once
#include <cstdint>

// The worker results posted to the UI thread, released whole.
namespace windows {

// Releases a message's record and every buffer it holds; nothing for the messages whose lParam is
// not a record (a number, or a fixed job slot that its handler empties).
void free_app_payload(uint32_t msg, void* payload);

} // namespace windows
