/*
 * Decides which directory counts as the project of a file. A set override answers first; otherwise
 * the search climbs from the file's own folder, testing each level for markers, and falls back to
 * the working directory when it finds none. Both public lookups share this search and differ in
 * whether an override or fallback directory is tested for markers too. The override text is
 * process-wide and lasts until it is set again.
 */
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/grep/grep.h"
#include "platform/fs.h"

namespace grep {

namespace {

constexpr size_t max_root_candidates = 256;

// Built on first use. The view root_override returns points into this string, so it goes stale at
// the next set_root_override.
std::pmr::string& override_text() {
    static std::pmr::string text(app_memory::pool_resource());
    return text;
}

// "/a" gives "/" and not an empty name. A name without a slash comes back unchanged, so a climbing
// caller must stop before that.
std::string_view parent_of(std::string_view dir) {
    size_t slash = dir.rfind('/');
    if (slash == 0) return "/";
    return dir.substr(0, slash);
}

} // namespace

std::pmr::string cwd_fallback(std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    std::array<char, 4096> buf{};
    if (::getcwd(buf.data(), buf.size())) out = buf.data();
    return out;
}

bool has_project_marker(std::string_view directory) {
    if (directory.empty()) return false;
    std::string probe;
    // The longest marker, "/pyproject.toml", has 15 characters, so one reservation serves every
    // probe.
    probe.reserve(directory.size() + 16);
    for (std::string_view marker : PROJECT_MARKERS) {
        probe.assign(directory);
        probe += marker;
        if (platform::fs::exists(probe)) return true;
    }
    return false;
}

// The views point into start, whose text must outlive the result.
std::vector<std::string_view> _root_candidates(std::string_view start) {
    std::vector<std::string_view> out;
    std::string_view dir = start;
    while (out.size() < max_root_candidates) {
        out.push_back(dir);
        if (dir == "/" || dir.find('/') == std::string_view::npos) break;
        dir = parent_of(dir);
    }
    return out;
}

namespace {

// One search: each directory is tested for markers at most once, the working directory of the
// fallback too when the climb already passed it.
Root_Found search_root(std::string_view path, std::pmr::memory_resource* allocator,
                       bool want_marked) {
    Root_Found out{std::pmr::string(allocator)};
    if (!override_text().empty()) {
        out.dir = override_text();
        out.marked = want_marked && has_project_marker(out.dir);
        return out;
    }
    // The search starts from the file's own folder, whatever name was typed for it.
    std::string identity = platform::fs::file_identity(path);
    // path and the climbed views now point into identity, so it has to live until the search
    // returns.
    if (!identity.empty()) path = identity;
    std::vector<std::string_view> climbed;
    size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) {
        climbed = _root_candidates(slash == 0 ? std::string_view("/") : path.substr(0, slash));
        for (std::string_view dir : climbed)
            if (has_project_marker(dir)) {
                out.dir = dir;
                out.marked = true;
                return out;
            }
    }
    out.dir = cwd_fallback(allocator);
    out.marked = want_marked &&
                 std::find(climbed.begin(), climbed.end(), out.dir) == climbed.end() &&
                 has_project_marker(out.dir);
    return out;
}

} // namespace

std::pmr::string find_project_root(std::string_view path, std::pmr::memory_resource* allocator) {
    return search_root(path, allocator, false).dir;
}

Root_Found find_marked_root(std::string_view path, std::pmr::memory_resource* allocator) {
    return search_root(path, allocator, true);
}

void set_root_override(std::string_view path) {
    std::pmr::string& text = override_text();
    text.clear();
    text.shrink_to_fit();
    if (path.empty()) return;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Nothing left here means only slashes were given, which names the top directory.
    text = path.empty() ? std::string_view("/") : path;
}

std::string_view root_override() {
    return override_text();
}

} // namespace grep
