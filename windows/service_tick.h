#pragma once

namespace windows {

// The host's housekeeping, once per pass of the main loop: the editor API queue, the release
// check's schedule, and the MCP server's start, stop and protocol step.
void service_tick();
// The same pass in two parts: the queue and the release check, then the MCP server's step. The
// main loop's first pass runs the second part only once the first frame is out, since listening
// and writing the discovery files is nothing that frame shows.
void service_tick_before_mcp();
void service_tick_mcp();

// The Unix time in seconds the tick reads; tests may replace it.
extern long long (*service_tick_now)();

} // namespace windows
