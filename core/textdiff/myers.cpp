/*
 * Computes a shortest edit script in two phases. The forward search keeps, for each diagonal k = x
 * - y, the furthest old index x reachable with d non-Common steps, and raises d until both
 * sequences are used up or the limit is passed. After a pass, _snapshot saves the diagonals of
 * that pass; backtrack then walks from the end to the start through those snapshots, repeating the
 * forward choices, and reverses the steps it collected.
 */
#include "core/textdiff/myers.h"

#include <algorithm>
#include <new>

#include "core/textdiff/myers_internal.h"

namespace textdiff {

void _snapshot(Trace& trace, std::span<const int64_t> v, int64_t offset, int64_t d) {
    std::pmr::vector<int64_t> slice(trace.get_allocator());
    slice.reserve(static_cast<size_t>(d + 1));
    // Pass d writes only diagonals of d's parity; the slots between them still hold values of pass
    // d - 1.
    for (int64_t k = -d; k <= d; k += 2) slice.push_back(v[static_cast<size_t>(k + offset)]);
    trace.push_back(std::move(slice));
}

namespace {

Edit_Script backtrack(const Trace& trace, int64_t last_pass, int64_t n, int64_t m,
                      std::pmr::memory_resource* allocator) {
    Edit_Script script(allocator);
    script.reserve(static_cast<size_t>(n + m));
    int64_t x = n;
    int64_t y = m;
    for (int64_t r = last_pass; r >= 1; --r) {
        // Pass r was built from the values of pass r - 1, so that snapshot decides the step. For r
        // = 3 its diagonals -2, 0, 2 sit at indexes 0, 1, 2.
        const std::pmr::vector<int64_t>& snap = trace[static_cast<size_t>(r - 1)];
        auto at = [&](int64_t diagonal) {
            return snap[static_cast<size_t>((diagonal + r - 1) / 2)];
        };
        const int64_t k = x - y;
        // Must match the choice in myers_greedy, ties included; testing k against -r and r first
        // also keeps at() inside the snapshot.
        const int64_t prev_k = (k == -r || (k != r && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
        const int64_t prev_x = at(prev_k);
        const int64_t prev_y = prev_x - prev_k;
        while (x > prev_x && y > prev_y) {
            script.push_back(Edit_Kind::Common);
            --x;
            --y;
        }
        if (x > prev_x) {
            script.push_back(Edit_Kind::Delete);
            --x;
        } else {
            script.push_back(Edit_Kind::Insert);
            --y;
        }
    }
    while (x > 0 && y > 0) {
        script.push_back(Edit_Kind::Common);
        --x;
        --y;
    }
    std::reverse(script.begin(), script.end());
    return script;
}

} // namespace

Myers_Result myers_greedy(std::span<const std::string_view> old_lines,
                          std::span<const std::string_view> new_lines,
                          std::pmr::memory_resource* allocator) {
    const int64_t n = static_cast<int64_t>(old_lines.size());
    const int64_t m = static_cast<int64_t>(new_lines.size());
    const int64_t max = n + m;
    // One spare slot at either end keeps diag[-1] and diag[1] in bounds when k is -max or max.
    const int64_t offset = max + 1;
    Myers_Result result{Edit_Script(allocator), false};
    try {
        std::pmr::vector<int64_t> v(static_cast<size_t>(2 * max + 3), 0, allocator);
        Trace trace(allocator);
        trace.reserve(16);
        const int64_t limit = std::min(max, max_edit_distance);
        int64_t last_pass = -1;
        for (int64_t d = 0; d <= limit && last_pass < 0; ++d) {
            for (int64_t k = -d; k <= d; k += 2) {
                int64_t* diag = v.data() + (k + offset);
                int64_t x = (k == -d || (k != d && diag[-1] < diag[1])) ? diag[1] : diag[-1] + 1;
                int64_t y = x - k;
                while (x < n && y < m &&
                       old_lines[static_cast<size_t>(x)] == new_lines[static_cast<size_t>(y)]) {
                    ++x;
                    ++y;
                }
                *diag = x;
                if (x >= n && y >= m) {
                    last_pass = d;
                    break;
                }
            }
            _snapshot(trace, v, offset, d);
        }
        if (last_pass < 0) return result;
        result.script = backtrack(trace, last_pass, n, m, allocator);
        result.ok = true;
    } catch (const std::bad_alloc&) {
        result.script.clear();
        result.ok = false;
    }
    return result;
}

} // namespace textdiff
