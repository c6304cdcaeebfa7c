/*
 * Lists the files below a directory, level by level. A growing queue of directories drives it:
 * each turn reads one, and the callback appends its files to the result and its subdirectories to
 * the end of the queue, so files nearer the root come first. Time and stop flag are looked at
 * between directories, not in the middle of one. Every listed name is cut so that it starts below
 * the root.
 */
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include "core/grep/grep.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace grep {

namespace {

bool skipped_dir(std::string_view name) {
    if (!name.empty() && name[0] == '.') return true;
    return std::find(SKIP_DIRS.begin(), SKIP_DIRS.end(), name) != SKIP_DIRS.end();
}

struct Walk {
    Listed_Files& out;
    std::pmr::vector<std::pmr::string>& queue; // directories as joined from the root
    std::pmr::memory_resource* allocator;
    std::pmr::memory_resource* scratch;
    size_t dir = 0; // index of the directory being listed (the queue may move while it grows)
    size_t cut = 0; // length of the root and its "/" in every joined path below it
};

void take_entry(void* data, const platform::fs::Dir_Entry_View& entry) {
    Walk& w = *static_cast<Walk*>(data);
    // Tested per entry as well, since one directory can hold more files than the list has room
    // for.
    if (w.out.files.size() >= max_project_files) return;
    if (entry.is_dir && skipped_dir(entry.name)) return;
    // A view into a queued string: the push_back below may move that string, so base must not be
    // used after it.
    std::string_view base = w.queue[w.dir];
    if (entry.is_dir) {
        std::pmr::string joined(w.scratch);
        joined.reserve(base.size() + 1 + entry.name.size());
        joined += base;
        if (base != "/") joined += '/';
        joined += entry.name;
        // joined uses the queue's own memory resource, so the move can take over its buffer.
        w.queue.push_back(std::move(joined));
        return;
    }
    // With root "/p", cut is 3, so "/p/s" leaves "s" and a.c becomes "s/a.c". The root itself is
    // shorter than cut, and substr would throw on it.
    std::string_view below = w.dir == 0 ? std::string_view() : base.substr(w.cut);
    std::pmr::string& rel = w.out.files.emplace_back();
    rel.reserve(below.size() + 1 + entry.name.size());
    if (!below.empty()) {
        rel += below;
        rel += '/';
    }
    rel += entry.name;
}

std::string absolute_of(std::string_view path) {
    if (!path.empty() && path[0] == '/') return std::string(path);
    std::array<char, 4096> buf{};
    if (!::getcwd(buf.data(), buf.size())) return {};
    std::string out(buf.data());
    if (out.back() != '/') out += '/';
    out += path;
    return out;
}

} // namespace

Listed_Files list_project_files(std::string_view root, int64_t budget_ns,
                                std::pmr::memory_resource* allocator,
                                std::pmr::memory_resource* scratch, const std::atomic<bool>* stop) {
    Listed_Files out{std::pmr::vector<std::pmr::string>(allocator), true};
    out.files.reserve(1024);
    if (root.empty()) return out;
    int64_t start = platform::clock::monotonic_ns();

    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    std::pmr::vector<std::pmr::string> queue(scratch);
    queue.reserve(1024);
    queue.emplace_back(root);
    std::pmr::unordered_set<std::pmr::string> seen(1024, scratch);
    // Links are never followed, so the joined paths from an absolute root name every directory
    // once; the set still guards against a tree that reaches a directory twice.
    std::string abs_root = absolute_of(root);
    // "/" already ends in its slash, so its cut is 1 and "/a" leaves "a".
    Walk w{out, queue, allocator, scratch, 0, root == "/" ? 1 : root.size() + 1};
    std::string dir_path;
    for (size_t next = 0; next < queue.size(); ++next) {
        if (next > 0 && ((budget_ns > 0 && platform::clock::monotonic_ns() - start >= budget_ns) ||
                         (stop && stop->load(std::memory_order_relaxed)))) {
            out.completed = false;
            return out;
        }
        if (abs_root.empty()) continue;
        std::pmr::string abs(scratch);
        // For root "/p" this leaves "/s" of "/p/s", for root "/" it leaves "s" of "/s"; appended
        // to the absolute root, both give a well-formed path.
        std::string_view below =
            next == 0 ? std::string_view() : std::string_view(queue[next]).substr(root.size());
        abs.reserve(abs_root.size() + below.size());
        abs += abs_root;
        abs += below;
        if (!seen.insert(std::move(abs)).second) continue;
        // A copy, because take_entry may grow the queue and move its strings while this path is in
        // use.
        dir_path.assign(queue[next]);
        w.dir = next;
        platform::fs::read_dir_kinds(dir_path, take_entry, &w);
        // Ends with completed still true. The queue has the same limit, so a tree of directories
        // without files stops too.
        if (out.files.size() >= max_project_files || queue.size() >= max_project_files) break;
    }
    return out;
}

} // namespace grep
