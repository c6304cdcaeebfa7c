#pragma once
#include <cstdint>

#include "core/filetree/model.h"

// What git says about the tree's files, as the rows show it.
namespace filetree {

// A larger value is more severe.
enum class Git_Kind : uint8_t {
    None = 0,
    Ignored = 1,
    Untracked = 2,
    Added = 3,
    Modified = 4,
    Deleted = 5,
    Conflict = 6,
};

// Status records of the tree's repository are loaded.
extern bool status_loaded;

// Drops the records (the sidebar closed, its editor went, the job failed) and re-decorates.
void status_clear();
// The kind a row shows: a directory's mark of the most severe entry below it, a file's own.
Git_Kind row_git_kind(const Node& node);

} // namespace filetree
