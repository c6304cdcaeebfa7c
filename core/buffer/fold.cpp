/*
 * Keeps a sorted list of closed folds and answers which lines they hide. The line queries go
 * through hiding(), which relies on the order by start, so code that adds or moves folds has to
 * preserve it. After an edit batch, folds_track_edits passes journal records to
 * folds_apply_record, which moves the folds itself or gives folds_shift a line range and a delta.
 * Neither of those two touches `changes`; folds_track_edits counts for them.
 */
#include "core/buffer/fold.h"

#include <algorithm>
#include <set>

namespace buffer {

namespace {

// The first fold (in list order) with start < line ≤ end, or nullptr.
const Fold* hiding(const Fold_List* list, int64_t line) {
    if (!list) return nullptr;
    for (const Fold& f : list->folds) {
        // Starts never decrease from here on, so no later fold can hide the line.
        if (f.start >= line) break;
        if (f.end >= line) return &f;
    }
    return nullptr;
}

} // namespace

bool folds_close(Fold_List* list, int64_t start, int64_t end, Fold_Kind kind) {
    if (start >= end || start < 0) return false;
    auto& v = list->folds;
    size_t at = 0;
    for (; at < v.size(); ++at) {
        // Equal starts sit together, so a duplicate is met before the break below ends the scan.
        // The kind plays no part in the match.
        if (v[at].start == start && v[at].end == end) return false;
        if (v[at].start > start) break;
    }
    v.insert(v.begin() + std::ptrdiff_t(at), Fold{start, end, kind});
    ++list->changes;
    return true;
}

int64_t folds_close_many(Fold_List* list, std::span<const Fold> add) {
    std::pmr::memory_resource* r = list->folds.get_allocator().resource();
    std::pmr::vector<Fold> fresh(r);
    fresh.reserve(add.size());
    for (const Fold& f : add)
        if (f.start < f.end && f.start >= 0) fresh.push_back(f);
    if (fresh.empty()) return 0;
    // One by one, a fold goes after every fold whose start is not greater than its own.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const Fold& a, const Fold& b) { return a.start < b.start; });
    const std::pmr::vector<Fold>& old = list->folds;
    // Uses the list's own memory resource, so the final move can take over the storage instead of
    // moving element by element.
    std::pmr::vector<Fold> out(r);
    out.reserve(old.size() + fresh.size());
    std::pmr::set<int64_t> ends_at_start(r); // the ends already listed for the current start
    int64_t group = -1, added = 0;
    auto take = [&](const Fold& f, bool is_new) {
        if (f.start != group) {
            group = f.start;
            ends_at_start.clear();
        }
        // Old folds are kept whatever the set says; a new one is skipped when its end is already
        // listed. With {5, 9} in the list, adding {5, 7} and {5, 9} gives {5, 9}, {5, 7} and one
        // added.
        if (!ends_at_start.insert(f.end).second && is_new) return;
        out.push_back(f);
        if (is_new) ++added;
    };
    size_t i = 0, j = 0;
    // On equal starts the old folds go first, which keeps the adding order and lets the set know
    // their ends before a new fold is tested.
    while (i < old.size() || j < fresh.size()) {
        if (j == fresh.size() || (i < old.size() && old[i].start <= fresh[j].start))
            take(old[i++], false);
        else
            take(fresh[j++], true);
    }
    list->folds = std::move(out);
    list->changes += static_cast<uint32_t>(added);
    return added;
}

bool folds_open_at(Fold_List* list, int64_t line) {
    auto& v = list->folds;
    std::ptrdiff_t chosen = -1;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].start == line && (chosen < 0 || v[i].end < v[size_t(chosen)].end))
            chosen = std::ptrdiff_t(i);
    // Only when no fold starts at the line are the folds hiding it considered: greatest start
    // first, then smallest end.
    if (chosen < 0) {
        for (size_t i = 0; i < v.size(); ++i) {
            const Fold& f = v[i];
            if (!(f.start < line && line <= f.end)) continue;
            if (chosen < 0) {
                chosen = std::ptrdiff_t(i);
                continue;
            }
            const Fold& c = v[size_t(chosen)];
            if (f.start > c.start || (f.start == c.start && f.end < c.end))
                chosen = std::ptrdiff_t(i);
        }
    }
    if (chosen < 0) return false;
    v.erase(v.begin() + chosen);
    ++list->changes;
    return true;
}

int64_t folds_closed_start(const Fold_List* list, int64_t line) {
    int64_t r = line > 0 ? line : 0;
    if (!list) return r;
    for (;;) {
        const Fold* f = hiding(list, r);
        if (!f) return r;
        r = f->start;
    }
}

bool folds_is_hidden(const Fold_List* list, int64_t line) {
    return hiding(list, line) != nullptr;
}

bool folds_is_closed_head(const Fold_List* list, int64_t line) {
    return !folds_is_hidden(list, line) && folds_is_hidden(list, line + 1);
}

int64_t folds_next_visible(const Fold_List* list, int64_t line) {
    int64_t next = line + 1;
    while (const Fold* f = hiding(list, next)) next = f->end + 1;
    return next;
}

int64_t folds_step_line(const Fold_List* list, int64_t line, int64_t n, int64_t limit) {
    if (n <= 0) {
        for (int64_t i = 0; i < -n; ++i) {
            if (line <= 0) break;
            line = line - 1;
            if (folds_is_hidden(list, line)) line = folds_closed_start(list, line);
        }
        return line;
    }
    for (int64_t i = 0; i < n; ++i) {
        int64_t next = line + 1;
        while (next < limit) {
            const Fold* f = hiding(list, next);
            if (!f) break;
            next = f->end + 1;
        }
        // The step is given up and the line stays: with {2, 20} and limit 21, going down from 2
        // stays at 2.
        if (next >= limit) break;
        line = next;
    }
    return line;
}

void folds_shift(Fold_List* list, int64_t first, int64_t last, int64_t delta) {
    auto& v = list->folds;
    // Runs backwards so that erasing an element does not shift the ones still to be visited.
    for (size_t i = v.size(); i-- > 0;) {
        Fold& f = v[i];
        if (f.start > last) {
            f.start += delta;
            f.end += delta;
        } else if (f.end < first) {
            // above the change
        } else if (f.start < first && last <= f.end) {
            // The change lies wholly below the head and within the fold, so only the end moves. A
            // fold left with no hidden line is removed.
            f.end += delta;
            if (f.end <= f.start) v.erase(v.begin() + std::ptrdiff_t(i));
        } else {
            v.erase(v.begin() + std::ptrdiff_t(i));
        }
    }
}

int64_t folds_open_hiding(Fold_List* list, int64_t line) {
    if (!list) return 0;
    auto& v = list->folds;
    int64_t removed = 0;
    for (size_t i = v.size(); i-- > 0;) {
        if (v[i].start < line && line <= v[i].end) {
            v.erase(v.begin() + std::ptrdiff_t(i));
            ++list->changes;
            ++removed;
        }
    }
    return removed;
}

void folds_clear(Fold_List* list) {
    if (list->folds.empty()) return;
    list->folds.clear();
    ++list->changes;
}

void folds_apply_record(Fold_List* list, const Edit_Record& r) {
    int64_t delta = int64_t(r.start_line) + r.new_lines - r.old_end_line;
    // Both ends at column 0 and no inserted tail mean that only whole lines came or went, so the
    // line at old_end_line keeps its text.
    if (r.start_col == 0 && r.old_end_col == 0 && r.new_tail == 0) {
        if (r.old_end_line == r.start_line) {
            // Whole lines inserted before start_line, nothing removed.
            for (Fold& f : list->folds) {
                if (f.start < r.start_line && r.start_line <= f.end)
                    f.end += delta;
                else if (f.start >= r.start_line) {
                    f.start += delta;
                    f.end += delta;
                }
            }
        } else {
            folds_shift(list, r.start_line, int64_t(r.old_end_line) - 1, delta);
        }
        return;
    }
    // Here the text of start_line itself changes, so a fold headed by it is removed even when
    // delta is 0.
    folds_shift(list, r.start_line, r.old_end_line, delta);
}

bool folds_track_edits(Fold_List* list, Rope_Tag root_seen, int64_t seq_seen, int64_t now,
                       Rope_Tag current_root) {
    if (list->folds.empty()) return true;
    Catch_Up c =
        journal_catch_up(seq_seen, root_seen, now, current_root, [&](const Edit_Record& r) {
            ++list->changes;
            folds_apply_record(list, r);
        });
    if (c.in_step) return true;
    // Folds already moved by records applied before the break are dropped as well, since their
    // lines no longer match the current text.
    folds_clear(list);
    return false;
}

} // namespace buffer
