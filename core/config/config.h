#pragma once
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ~/.editor: one ":" command line per line, replayed on every new editor, rewritten in place by
// the bang forms of the settings commands.
namespace config {

// The home folder + "/.editor"; empty without a home folder.
std::string file_path();

// The `memorylimit` directive in MiB, clamped to 64..3072; 1024 when absent or unreadable.
int64_t read_memory_limit();
int64_t memory_limit_of(std::string_view text);

// The command lines to replay: comments, blank lines and start-up directives skipped.
std::pmr::vector<std::pmr::string> read_apply_lines(std::pmr::memory_resource* allocator);
std::pmr::vector<std::pmr::string> apply_lines_of(std::string_view text,
                                                  std::pmr::memory_resource* allocator);

// The lines of a file as a replay applies them, one line break after each: what a replay runs.
std::string joined_lines(std::span<const std::pmr::string> lines);

// One rewrite of the file by this thread: the applied lines before and after it.
struct Rewrite {
    std::string before;
    std::string after;
};
// The rewrites since the last call (the latest few), oldest first.
std::vector<Rewrite> take_rewrites();

// While raised, the calling thread writes nothing to the file: each persist below refuses and
// counts the refusal (whoever runs may not change what the user keeps).
struct Writes_Refused {
    int64_t saved_refusals;
    Writes_Refused();
    ~Writes_Refused();
    // The persists this scope refused.
    int64_t refused() const;
    Writes_Refused(const Writes_Refused&) = delete;
    Writes_Refused& operator=(const Writes_Refused&) = delete;
};

// Each returns true only when the new file is on disk.
bool persist_line(std::string_view key, std::string_view value);
bool persist_raw_line(std::string_view key, std::string_view line);
bool persist_line_dropping(std::string_view key, std::string_view value,
                           const std::vector<std::string_view>& further_keys);

bool _rewrite_locked(const std::string& path, const std::vector<std::string_view>& keys,
                     std::string_view new_line);
// The text step of a rewrite: drops every line of the keys, appends the new line.
std::string rewrite_content(std::string_view old_text, const std::vector<std::string_view>& keys,
                            std::string_view new_line);
// Opens or creates the lock file; -1 when that fails.
int _open_lock_file(const std::string& path);

// True when `line`, after its leading blanks and tabs, starts with `key` followed by the end,
// a blank or a tab.
bool line_matches_key(std::string_view line, std::string_view key);

} // namespace config
