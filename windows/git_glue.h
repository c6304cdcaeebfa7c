#pragma once
// Reading git through the git program: the repository of a file and the file's text at a
// revision. Every call is an argument list; a revision is never read as an option.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace windows {

// The nearest directory at or above the file's directory that holds a ".git" entry; empty when
// there is none.
std::string git_find_repo_root(std::string_view file_path);

// `git show <revision>:<path>` with "--end-of-options" before the object, so that a revision
// beginning with '-' names an object (and fails) instead of passing an option.
std::vector<std::string> git_show_args(std::string_view revision, std::string_view rel_path);

// The text of `rel_path` (relative to `root`, '/' separators) at `revision` ("HEAD" when empty):
// none when git fails, takes longer than `timeout_ms` or prints more than `cap` bytes.
std::optional<std::string> git_show_file(std::string_view root, std::string_view revision,
                                         std::string_view rel_path, size_t cap = 16u << 20,
                                         int64_t timeout_ms = 5000);

// Stops a running git status job: its process ended, its reader waited for at most 2 s.
void git_status_shutdown();

} // namespace windows
