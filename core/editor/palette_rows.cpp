#include "core/editor/palette_rows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/palettes.h"
#include "core/float/float.h"

namespace editor {

namespace {

struct Builder {
    uint64_t serial;
    std::atomic<bool> stop{false};
};

struct Handed_Rows {
    std::string root;
    uint64_t serial;
    float_::Ready_List* rows;
};

struct Hand_Over {
    std::mutex lock;
    std::vector<Builder*> building;
    std::vector<Handed_Rows> handed;
    // The lists whose rows the UI thread built itself lately, for a builder that starts after it.
    std::array<uint64_t, 8> built_here{};
    size_t built_here_next = 0;
    bool closed = false;
};

// Never destroyed: a builder may still run while the process ends, and must find its lock.
Hand_Over& hand_over() {
    static Hand_Over* h = new Hand_Over;
    return *h;
}

// Rows are appended this many at a time between looks at whether they are still wanted; the list
// itself is asked after every eighth slice, since that takes the cache's lock.
constexpr size_t rows_per_slice = 8192;
constexpr size_t slices_per_list_check = 8;

float_::Ready_List* build_rows(std::string_view root, uint64_t serial,
                               std::span<const std::pmr::string> paths, const Builder& builder) {
    auto wanted = [&](size_t slice) {
        if (builder.stop.load(std::memory_order_relaxed)) return false;
        return slice % slices_per_list_check != 0 || files::is_current(root, serial);
    };
    std::pmr::vector<float_::Item> items(app_memory::pool_resource());
    items.reserve(paths.size());
    for (size_t at = 0, slice = 0; at < paths.size(); at += rows_per_slice, slice++) {
        if (!wanted(slice)) return nullptr;
        _append_file_palette_items(items, root,
                                   paths.subspan(at, std::min(rows_per_slice, paths.size() - at)));
    }
    if (!wanted(0)) return nullptr;
    return float_::make_ready_list(std::move(items), &builder.stop);
}

} // namespace

bool _build_file_rows_ahead(std::string_view root, uint64_t serial, const files::File_List& paths) {
    Hand_Over& h = hand_over();
    Builder builder{serial};
    {
        std::lock_guard<std::mutex> guard(h.lock);
        if (h.closed ||
            std::find(h.built_here.begin(), h.built_here.end(), serial) != h.built_here.end())
            return false;
        h.building.push_back(&builder);
    }
    float_::Ready_List* rows = build_rows(root, serial, paths, builder);
    bool handed = false;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        h.building.erase(std::find(h.building.begin(), h.building.end(), &builder));
        if (rows != nullptr && !h.closed && !builder.stop.load(std::memory_order_relaxed)) {
            h.handed.push_back({std::string(root), serial, rows});
            handed = true;
        }
    }
    // Never handed over: still the builder's own.
    if (!handed) float_::free_ready_list(rows);
    return handed;
}

void _adopt_file_rows(bool opening) {
    Hand_Over& h = hand_over();
    std::vector<Handed_Rows> taken;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        taken.swap(h.handed);
    }
    if (taken.empty()) return;
    // A kept list that the float shows would take the kept place back when it closes, and throw
    // away rows kept now; a palette about to open takes them out of that place first.
    const float_::State& f = float_::state;
    const bool showing_kept = !opening && f.open && f.kept_key != 0;
    std::vector<Handed_Rows> later;
    for (Handed_Rows& r : taken) {
        if (!files::is_current(r.root, r.serial) || float_::has_list(r.serial)) {
            float_::free_ready_list(r.rows);
        } else if (showing_kept) {
            later.push_back(std::move(r));
        } else {
            float_::keep_ready(r.serial, r.rows);
        }
    }
    if (later.empty()) return;
    std::lock_guard<std::mutex> guard(h.lock);
    // Handed over before the newer ones that came meanwhile.
    h.handed.insert(h.handed.begin(), std::make_move_iterator(later.begin()),
                    std::make_move_iterator(later.end()));
}

void _file_rows_built_here(uint64_t serial) {
    Hand_Over& h = hand_over();
    std::lock_guard<std::mutex> guard(h.lock);
    h.built_here[h.built_here_next] = serial;
    h.built_here_next = (h.built_here_next + 1) % h.built_here.size();
    for (Builder* b : h.building)
        if (b->serial == serial) b->stop.store(true, std::memory_order_relaxed);
}

void _close_file_rows() {
    Hand_Over& h = hand_over();
    std::vector<Handed_Rows> taken;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        h.closed = true;
        for (Builder* b : h.building) b->stop.store(true, std::memory_order_relaxed);
        taken.swap(h.handed);
    }
    for (Handed_Rows& r : taken) float_::free_ready_list(r.rows);
}

void _reopen_file_rows() {
    Hand_Over& h = hand_over();
    std::lock_guard<std::mutex> guard(h.lock);
    h.closed = false;
}

int64_t _file_rows_waiting() {
    Hand_Over& h = hand_over();
    std::lock_guard<std::mutex> guard(h.lock);
    return int64_t(h.handed.size());
}

int64_t _file_rows_building() {
    Hand_Over& h = hand_over();
    std::lock_guard<std::mutex> guard(h.lock);
    return int64_t(h.building.size());
}

} // namespace editor
