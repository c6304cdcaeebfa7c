#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/filetree/model.h"

// What git says about the tree's files, as the rows show it: the records of one
// `git status --porcelain -z --untracked-files=normal --ignored`, the repository they belong to
// and the lookups the rows use. UI thread only.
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

struct Path_Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Kind_Map = std::unordered_map<std::string, Git_Kind, Path_Hash, std::equal_to<>>;

// A directory path that views the records' own copy of git's output, with its hash: every
// ancestor of a deep path is then marked at a cost and a size that follow the output, not the
// sum of the ancestors' lengths.
struct Dir_Key {
    std::string_view path;
    uint64_t hash = 0;
    bool operator==(const Dir_Key& o) const { return hash == o.hash && path == o.path; }
};
struct Dir_Key_Hash {
    size_t operator()(const Dir_Key& k) const { return static_cast<size_t>(k.hash); }
};
// The hash a Dir_Key of the path holds (FNV-1a, which extends byte by byte).
uint64_t dir_key_hash(std::string_view path);
using Dir_Marks = std::unordered_map<Dir_Key, Git_Kind, Dir_Key_Hash>;

struct Dir_Status {
    std::string path; // without its trailing "/"
    Git_Kind kind = Git_Kind::None;
};

// Paths relative to the repository root, "/"-separated, as git prints them.
struct Status_Records {
    Kind_Map file_status;
    std::vector<Dir_Status> dir_status; // whole directories, in output order
    Dir_Marks dir_marks;                // the most severe kind of anything below a directory
    std::vector<char> text;             // the output, which the keys of dir_marks view

    Status_Records() = default;
    Status_Records(Status_Records&&) = default;
    Status_Records& operator=(Status_Records&&) = default;
    // A copy's marks would view the original's text.
    Status_Records(const Status_Records&) = delete;
    Status_Records& operator=(const Status_Records&) = delete;
};
// The mark of a directory as the records name it; None when nothing below it counts.
Git_Kind dir_mark(const Status_Records& records, std::string_view dir);

// Status records of the tree's repository are loaded.
extern bool status_loaded;
// The repository root of the last result, as the job gave it; empty when none.
extern std::string repo_root;
// The tree root relative to the repository root; empty when they are the same or unrelated.
extern std::string repo_prefix;
// The repository's index file, which the file-watch check observes; empty when none was found.
extern std::string index_path;

Status_Records parse_porcelain(std::string_view output);
// Makes the records current for the repository at `root` and re-decorates the rows.
void status_install(Status_Records records, std::string_view root);
// Drops the records (the sidebar closed, its editor went, the job failed) and re-decorates.
void status_clear();
void status_free(Status_Records& records);
void _set_repo_root(std::string_view path);
// Marks the directories holding `path`, which must lie in the records' text; `cuts` is scratch.
void _mark_ancestors(Dir_Marks& marks, std::string_view path, Git_Kind kind,
                     std::vector<std::pair<size_t, uint64_t>>& cuts);
// A tree-root-relative path as the records name it.
std::string _repo_rel(std::string_view row_path);

// The kind of a tree-root-relative path.
Git_Kind status_for_path(std::string_view row_path);
// The kind a row shows: a directory's mark of the most severe entry below it, a file's own.
Git_Kind row_git_kind(const Node& node);

// The records now loaded (empty when none).
const Status_Records& current_status();

} // namespace filetree
