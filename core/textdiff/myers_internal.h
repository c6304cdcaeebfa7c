#pragma once
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

namespace textdiff {

// One snapshot per pass d: the d + 1 values V[-d], V[-d + 2], ..., V[d].
using Trace = std::pmr::vector<std::pmr::vector<int64_t>>;

// Appends the pass-d slice of `v` (diagonal k stored at k + offset) to the trace.
void _snapshot(Trace& trace, std::span<const int64_t> v, int64_t offset, int64_t d);

} // namespace textdiff
