#include "core/files/files.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/app_memory/app_memory.h"
#include "core/elog/elog.h"
#include "core/files/files_internal.h"
#include "core/interrupt/interrupt.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "platform/vm.h"

namespace files {

Timing timing;
grep::Listed_Files (*_walk_hook)(std::string_view root, int64_t budget_ns) = _list_in_arena;
void (*list_walked_hook)(std::string_view root, uint64_t serial,
                         std::shared_ptr<const File_List> list) = nullptr;

namespace {

struct Cache {
    std::mutex lock;
    std::condition_variable cond;
    // Shared only with the walker that made a list, while it reads it after publishing it.
    std::unordered_map<std::string, std::shared_ptr<const File_List>> lists;
    // The serial of each root's cached list, and the last one given.
    std::unordered_map<std::string, uint64_t> serials;
    uint64_t last_serial = 0;
    // Roots being walked, and whether the walk's result is still wanted.
    std::map<std::string, bool, std::less<>> in_flight;
    File_List partial{app_memory::pool_resource()};
    // Set by shutdown: a walker that ends afterwards frees its own result.
    bool closed = false;
};

// Never destroyed: a walker may still run while the process ends, and must find its lock.
Cache& cache() {
    static Cache* c = new Cache;
    return *c;
}

std::shared_ptr<const File_List>* cached_list(Cache& c, std::string_view root) {
    auto it = c.lists.find(std::string(root));
    return it == c.lists.end() ? nullptr : &it->second;
}

void walker_proc(void* arg) {
    std::unique_ptr<std::string> root(static_cast<std::string*>(arg));
    grep::Listed_Files listed = _walk_hook(*root, 0);
    std::shared_ptr<const File_List> list = std::make_shared<File_List>(std::move(listed.files));
    Cache& c = cache();
    uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        auto it = c.in_flight.find(*root);
        bool wanted = it != c.in_flight.end() && it->second && !c.closed && !cached_list(c, *root);
        if (it != c.in_flight.end()) c.in_flight.erase(it);
        if (wanted) {
            c.lists.emplace(*root, list);
            serial = c.serials[*root] = ++c.last_serial;
        }
        c.cond.notify_all();
    }
    if (serial != 0 && list_walked_hook) list_walked_hook(*root, serial, std::move(list));
    // A list nobody wants any more is freed here, outside the lock.
}

// Blocks of address space for one walk's scratch, given back all at once.
class Walk_Arena final : public std::pmr::memory_resource {
  public:
    ~Walk_Arena() override {
        for (const Block& b : blocks_) platform::vm::release(b.base, b.size);
    }
    bool ok() const { return !failed_; }

  private:
    struct Block {
        void* base;
        size_t size;
    };
    static constexpr size_t block_size = size_t{1} << 20;

    void* do_allocate(size_t bytes, size_t alignment) override {
        size_t at = (used_ + alignment - 1) & ~(alignment - 1);
        if (blocks_.empty() || at + bytes > blocks_.back().size) {
            size_t size = std::max(block_size, (bytes + block_size - 1) & ~(block_size - 1));
            void* base = platform::vm::reserve(size);
            if (!base) {
                failed_ = true;
                throw std::bad_alloc();
            }
            blocks_.push_back({base, size});
            at = 0;
        }
        used_ = at + bytes;
        return static_cast<char*>(blocks_.back().base) + at;
    }
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    std::vector<Block> blocks_;
    size_t used_ = 0;
    bool failed_ = false;
};

} // namespace

namespace {
// What ends the walk of this thread besides its budget: Ctrl+C, for the walk the UI thread waits
// on; none for the background walkers.
thread_local const std::atomic<bool>* walk_stop = nullptr;
} // namespace

grep::Listed_Files _list_in_arena(std::string_view root, int64_t budget_ns) {
    std::pmr::memory_resource* pool = app_memory::pool_resource();
    try {
        Walk_Arena arena;
        return grep::list_project_files(root, budget_ns, pool, &arena, walk_stop);
    } catch (const std::bad_alloc&) {
        // Out of address space for the scratch: the thread's own heap serves instead.
        return grep::list_project_files(root, budget_ns, pool, std::pmr::new_delete_resource(),
                                        walk_stop);
    }
}

void prefetch(std::string_view root) {
    if (root.empty()) return;
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        if (c.closed || cached_list(c, root) || c.in_flight.count(root)) return;
        c.in_flight.emplace(std::string(root), true);
    }
    auto* copy = new std::string(root);
    if (platform::threads::spawn_detached(walker_proc, copy)) return;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        auto it = c.in_flight.find(root);
        if (it != c.in_flight.end()) c.in_flight.erase(it);
        c.cond.notify_all();
    }
    delete copy;
    elog::write(elog::Level::Warn, "core/files",
                "prefetch: worker spawn failed; :files will walk synchronously");
}

void prefetch_for_path(std::string_view path) {
    if (path.empty()) return;
    // A root from the working directory or the override counts only when it is a project itself.
    grep::Root_Found root = grep::find_marked_root(path, app_memory::pool_resource());
    if (root.marked && !root.dir.empty()) prefetch(root.dir);
}

Project_Files ensure_sync(std::string_view root) {
    if (root.empty()) return {};
    int64_t deadline = platform::clock::monotonic_ns() + timing.wait_ns;
    // Ctrl+C ends the wait for a walk in flight and the walk made here, as the deadline does.
    interrupt::Scope scope;
    Cache& c = cache();
    std::unique_lock<std::mutex> lk(c.lock);
    if (c.closed) return {};
    for (;;) {
        if (std::shared_ptr<const File_List>* list = cached_list(c, root))
            return {**list, true, c.serials[std::string(root)]};
        if (!c.in_flight.count(root)) break;
        int64_t left = deadline - platform::clock::monotonic_ns();
        if (scope.interrupted()) return {{}, false, 0, true};
        if (left < 1) return {{}, false};
        // In slices, so that Ctrl+C is seen while the walker works.
        int64_t slice = std::min<int64_t>(left, int64_t{20} * 1000 * 1000);
        c.cond.wait_for(lk, std::chrono::milliseconds((slice + 999'999) / 1'000'000));
    }
    std::string key(root);
    c.in_flight.emplace(key, true);
    lk.unlock();
    int64_t budget = std::max(deadline - platform::clock::monotonic_ns(),
                              std::max<int64_t>(timing.min_walk_ns, 1));
    walk_stop = &interrupt::requested;
    grep::Listed_Files listed = _walk_hook(root, budget);
    walk_stop = nullptr;
    lk.lock();
    c.in_flight.erase(key);
    c.cond.notify_all();
    if (listed.completed) {
        auto& slot = c.lists[key];
        slot = std::make_shared<File_List>(std::move(listed.files));
        uint64_t serial = c.serials[key] = ++c.last_serial;
        return {*slot, true, serial};
    }
    // Not cached: the next request walks again, and usually further with the disk cache warm.
    c.partial = std::move(listed.files);
    return {c.partial, false, 0, scope.interrupted()};
}

void invalidate(std::string_view root) {
    if (root.empty()) return;
    Cache& c = cache();
    std::shared_ptr<const File_List> dropped;
    File_List partial{app_memory::pool_resource()};
    {
        std::lock_guard<std::mutex> guard(c.lock);
        auto it = c.in_flight.find(root);
        if (it != c.in_flight.end()) it->second = false;
        partial.swap(c.partial);
        auto cached = c.lists.find(std::string(root));
        if (cached != c.lists.end()) {
            dropped = std::move(cached->second);
            c.lists.erase(cached);
        }
    }
}

void shutdown() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.closed = true;
    c.lists.clear();
    File_List none{app_memory::pool_resource()};
    none.swap(c.partial);
}

bool is_current(std::string_view root, uint64_t serial) {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.closed || serial == 0 || !cached_list(c, root)) return false;
    auto it = c.serials.find(std::string(root));
    return it != c.serials.end() && it->second == serial;
}

bool _in_flight(std::string_view root) {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.in_flight.count(root) > 0;
}

bool _cached(std::string_view root) {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    return cached_list(c, root) != nullptr;
}

void _reopen() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.closed = false;
}

} // namespace files
