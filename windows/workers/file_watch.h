#pragma once
#include <cstdint>

// The check of open files against the disk, every 2 seconds on the file-watch timer.
namespace windows {

struct App;

// The 2-second check of open files against the disk.
void file_watch_check(App& app);
// The file tree's index time at the previous check; 0 before the first read.
extern int64_t watch_index_stamp;

} // namespace windows
