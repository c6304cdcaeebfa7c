/*
 * Turns an edit script into line-numbered hunks in one walk: Common steps advance both line
 * counters, and a run of other steps grows the ranges of one hunk, whose ends become the counters
 * for what follows.
 */
#include "core/textdiff/textdiff.h"

namespace textdiff {

std::pmr::vector<Hunk> hunks_from_edits(std::span<const Edit_Kind> script, int64_t old_start,
                                        int64_t new_start, std::pmr::memory_resource* allocator) {
    std::pmr::vector<Hunk> hunks(allocator);
    hunks.reserve(8);
    int64_t old_line = old_start;
    int64_t new_line = new_start;
    size_t i = 0;
    while (i < script.size()) {
        if (script[i] == Edit_Kind::Common) {
            ++old_line;
            ++new_line;
            ++i;
            continue;
        }
        Hunk hunk{Hunk_Kind::Both, old_line, old_line, new_line, new_line};
        for (; i < script.size() && script[i] != Edit_Kind::Common; ++i) {
            if (script[i] == Edit_Kind::Delete)
                ++hunk.old_end;
            else
                ++hunk.new_end;
        }
        // The run has at least one step, so the two ranges are never both empty; an empty range
        // still marks the position in its sequence.
        if (hunk.old_end == hunk.old_start)
            hunk.kind = Hunk_Kind::New_Only;
        else if (hunk.new_end == hunk.new_start)
            hunk.kind = Hunk_Kind::Old_Only;
        old_line = hunk.old_end;
        new_line = hunk.new_end;
        hunks.push_back(hunk);
    }
    return hunks;
}

} // namespace textdiff
