#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/completion/command_names.h"
#include "core/sysfs/sysfs.h"

namespace editor {
struct Editor;
}

// Tab completion of the `:` command line: command names while the first word is typed, paths
// after a command that takes a file. Each Tab writes the next candidate. UI thread only.
namespace completion {

// Commands whose argument completes to files and directories; "cd" completes to directories.
constexpr std::array<std::string_view, 7> file_arg_commands = {"e",   "sp",     "split", "tabe",
                                                               "vsp", "vsplit", "w"};
constexpr size_t candidate_cap = 1000;

// Held by the front end between Tab presses; everything in it comes from `alloc`.
struct State {
    std::pmr::memory_resource* alloc;
    std::pmr::string prefix; // the line up to and including the blank before the argument
    std::pmr::vector<std::pmr::string> candidates;
    int64_t index = 0; // the candidate the next Tab writes

    explicit State(std::pmr::memory_resource* a) : alloc(a), prefix(a), candidates(a) {}
};

// The candidates for a whole command line, or nullptr when there are none.
State* create(std::string_view line, std::pmr::memory_resource* alloc);
std::string_view current(const State* s);
// One Tab on an editor in Command mode: makes the state when none is held, writes the current
// candidate into the command line and advances. A lone directory candidate ends the cycle (the
// state is destroyed) so that the next Tab lists inside it.
void complete_in_cmdline(State*& held, editor::Editor* e);
// Frees the state and forgets it; nullptr is fine.
void destroy(State*& s);

// ASCII letters folded; a prefix sorts before the longer text.
bool case_insensitive_less(std::string_view a, std::string_view b);

std::pmr::vector<std::pmr::string> _match_command(std::string_view typed,
                                                  std::pmr::memory_resource* alloc);
std::pmr::vector<std::pmr::string> _match_files(std::string_view argument, bool dirs_only,
                                                std::pmr::memory_resource* alloc);

// "~" alone or "~/..." with the home folder in front; anything else unchanged.
std::string _expand_tilde(std::string_view argument);

struct Listing_Split {
    bool ok = false; // false: the working directory could not be read
    std::string dir; // the directory to list, ending in "/" unless it is the working directory
    std::string typed_prefix; // put in front of every name in the candidates
    std::string partial;      // the start of the name being typed
};
Listing_Split _split_for_listing(std::string_view typed, std::string_view expanded);

// The entries of `dir`, from the one-entry cache when `dir` was the last directory listed. Valid
// until the next call. A directory that cannot be read gives none and keeps the cache.
std::span<const sysfs::Dir_Entry> _list_dir_cached(std::string_view dir);
void _drop_listing_cache();

// The entries of `dir` the `:e` picker shows (at most 1000): hidden ones only for a partial name
// that starts with "."; directories only when asked. The partial name does not select otherwise.
std::pmr::vector<sysfs::Dir_Entry> files_in_dir(std::string_view dir, std::string_view partial,
                                                bool dirs_only, std::pmr::memory_resource* alloc);

} // namespace completion
