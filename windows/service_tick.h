#pragma once

namespace windows {

// The host's housekeeping, once per pass of the main loop: the editor API queue, the release
// check's schedule, and the MCP server's start, stop and protocol step.
void service_tick();

// The Unix time in seconds the tick reads; tests may replace it.
extern long long (*service_tick_now)();

} // namespace windows
