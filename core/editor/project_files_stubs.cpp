/*
 * Finds the project a path belongs to and lists the files under a root. The root search climbs
 * from the path's directory until a marker exists, falling back to the working directory. The
 * listing walks breadth-first in the calling thread, bounded by time and by count, and returns
 * paths relative to the root.
 */
#include "core/editor/project_files_stubs.h"

#include <unistd.h>

#include <array>
#include <string>
#include <unordered_set>

#include "platform/clock.h"
#include "platform/fs.h"

namespace grep {

namespace {

constexpr std::array<std::string_view, 11> project_markers = {
    "/.hg",    "/.svn",           "/.pijul",       "/.fslckout",   "/Cargo.toml", "/package.json",
    "/go.mod", "/pyproject.toml", "/pubspec.yaml", "/pubspec.yml", "/.git",
};

constexpr size_t max_root_candidates = 256;

std::pmr::string cwd_fallback(std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    std::array<char, 4096> buf{};
    // If getcwd fails the result stays empty.
    if (::getcwd(buf.data(), buf.size())) out = buf.data();
    return out;
}

std::string_view parent_of(std::string_view dir) {
    size_t slash = dir.rfind('/');
    // The parent of /a is the root itself, not an empty string. Callers must pass a directory
    // containing a slash, or the same text comes back.
    if (slash == 0) return "/";
    return dir.substr(0, slash);
}

} // namespace

bool has_project_marker(std::string_view directory) {
    if (directory.empty()) return false;
    std::string probe;
    for (std::string_view marker : project_markers) {
        probe.assign(directory);
        probe += marker;
        if (platform::fs::exists(probe)) return true;
    }
    return false;
}

std::pmr::string find_project_root(std::string_view path, std::pmr::memory_resource* allocator) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return cwd_fallback(allocator);
    // The last component is dropped as a file name: /a/b/c.txt tries /a/b, then /a, then /.
    std::string_view dir = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    for (size_t n = 0; n < max_root_candidates; ++n) {
        if (has_project_marker(dir)) return std::pmr::string(dir, allocator);
        // A relative path ends here: src/x/a.c tries src/x and src, then uses the working
        // directory.
        if (dir == "/" || dir.find('/') == std::string_view::npos) break;
        dir = parent_of(dir);
    }
    return cwd_fallback(allocator);
}

} // namespace grep

namespace files {

// One second, in nanoseconds.
int64_t walk_budget_ns = int64_t{1000} * 1000 * 1000;

namespace {

bool skipped_dir(std::string_view name) {
    if (!name.empty() && name[0] == '.') return true;
    for (std::string_view s : grep::SKIP_DIRS)
        if (name == s) return true;
    return false;
}

} // namespace

Project_Files ensure_sync(std::string_view root, std::pmr::memory_resource* allocator) {
    Project_Files out{std::pmr::vector<std::pmr::string>(allocator), true};
    if (root.empty()) return out;
    int64_t start = platform::clock::monotonic_ns();
    std::vector<std::string> queue{std::string(root)};
    std::unordered_set<std::string> seen;
    std::string base(root);
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    // Indexed because the callback appends to queue during the walk, which would invalidate
    // iterators.
    for (size_t next = 0; next < queue.size(); ++next) {
        // The root is read whatever the budget, since the clock is first checked at the second
        // directory.
        if (next > 0 && platform::clock::monotonic_ns() - start >= walk_budget_ns) {
            out.finished = false;
            return out;
        }
        // A copy, not a reference: push_back in the callback may move the queue's strings.
        std::string dir = queue[next];
        std::array<char, 4096> real{};
        // Resolved paths identify directories, so a symlink cycle or a second route to one is
        // walked once. Paths that cannot be resolved are skipped.
        if (!::realpath(dir.c_str(), real.data()) || !seen.insert(real.data()).second) continue;
        platform::fs::read_dir(dir, [&](const platform::fs::Dir_Entry_View& entry) {
            // The callback has no way to stop the read, so entries past the limit are just
            // ignored.
            if (out.paths.size() >= max_project_files) return;
            // Applies to entries only; a root whose own name starts with a dot is still walked.
            if (entry.is_dir && skipped_dir(entry.name)) return;
            std::string joined = dir == "/" ? "/" : dir + "/";
            joined += entry.name;
            if (entry.is_dir) {
                queue.push_back(std::move(joined));
                return;
            }
            // With root /p, /p/src/a.c becomes src/a.c. The slash check stops /p from matching
            // inside a longer name such as /pq.
            std::string_view rel = joined;
            if (base == "/")
                rel.remove_prefix(1);
            else if (rel.starts_with(base) && rel.size() > base.size() && rel[base.size()] == '/')
                rel.remove_prefix(base.size() + 1);
            out.paths.emplace_back(rel);
        });
        if (out.paths.size() >= max_project_files || queue.size() >= max_project_files) break;
    }
    return out;
}

// Each ensure_sync call walks afresh and keeps nothing, so there is nothing to drop.
void invalidate(std::string_view) {}

} // namespace files
