#pragma once
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

#include "core/grep/grep.h"

// The cache of project file lists: walked once per root in the background as soon as a file of
// the project is opened, so that the pickers answer at once. UI thread only, but for the walkers.
namespace files {

using File_List = std::pmr::vector<std::pmr::string>;

struct Project_Files {
    // Borrowed from the cache: valid until the next call into this package.
    std::span<const std::pmr::string> paths;
    bool finished = true; // false: a partial list (the walk ran out of time)
    // Names a cached list while it is cached: every list that enters the cache gets a number of
    // its own. 0 for a partial list.
    uint64_t serial = 0;
    bool interrupted = false; // Ctrl+C ended the wait or the walk (the list is then partial)
};

// How long `ensure_sync` may take in all, and the least budget of its own walk (tests shorten
// them).
struct Timing {
    int64_t wait_ns = int64_t{1000} * 1000 * 1000;
    int64_t min_walk_ns = int64_t{100} * 1000 * 1000;
};
extern Timing timing;

// Called on the walker's thread once its list is cached under `serial`, the list shared with the
// cache (it stays valid while held, even once the cache forgets it). Empty: nothing more is done.
extern void (*list_walked_hook)(std::string_view root, uint64_t serial,
                                std::shared_ptr<const File_List> list);

// Whether the root's cached list is the one numbered `serial`.
bool is_current(std::string_view root, uint64_t serial);

// Starts the background walk of the project that holds the file, when that is a project
// directory.
void prefetch_for_path(std::string_view path);
// Starts the background walk of the root unless its list is cached or being walked.
void prefetch(std::string_view root);
// The root's list: cached, or waited for (a walk in flight), or walked here within the time left.
Project_Files ensure_sync(std::string_view root);
// Forgets the root's list; a walk of it in flight is thrown away when it ends.
void invalidate(std::string_view root);
// Frees every list. Walkers still running free their own results when they end.
void shutdown();

// The walk with a private scratch arena, released when it ends.
grep::Listed_Files _list_in_arena(std::string_view root, int64_t budget_ns);

} // namespace files
