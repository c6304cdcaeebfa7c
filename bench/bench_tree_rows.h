#pragma once
// A file tree of n generated rows for the tree benchmarks: every fifth a directory, the depth
// cycling through depth_cycle levels.
#include <cstdint>
#include <string>

#include "core/filetree/model.h"

namespace bench_support {

inline void fill_tree_rows(int64_t n, int64_t depth_cycle) {
    filetree::root = "/bench/root";
    filetree::rows.clear();
    for (int64_t i = 0; i < n; ++i) {
        filetree::Node node;
        node.name = "entry_" + std::to_string(i) + (i % 5 == 0 ? "" : ".cpp");
        node.path = "dir/" + node.name;
        node.depth = i % depth_cycle;
        node.is_dir = i % 5 == 0;
        filetree::rows.push_back(std::move(node));
    }
}

} // namespace bench_support
