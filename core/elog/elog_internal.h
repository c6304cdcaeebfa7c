#pragma once
#include <cstdint>
#include <string>

namespace elog {

// Opens the log at `path`; `as_stderr` also makes it the process's standard error.
bool _open_at(const std::string& path, bool as_stderr);
// Closes the log and forgets its path, as at process start.
void _reset();
// Records the process id shown in each line; 0 records nothing.
void _set_pid(int64_t pid);
// The open log's descriptor, -1 when none: for a writer that must not take the log's lock (a
// crash handler).
int _handle();

} // namespace elog
