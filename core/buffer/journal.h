#pragma once
#include <atomic>
#include <cstdint>

#include "core/buffer/rope.h"

// The edit journal: one process-wide ring of 512 records that the rope edits write and
// that every consumer of line positions (folds, marks, breakpoints, semantic tokens, re-indent,
// swap) catches up on at the end of an edit batch, following the chain of root tags.
namespace buffer {

constexpr int64_t journal_size = 512;

// The process-wide sequence counter; rope_create, rope_insert and rope_delete each advance it by
// one (atomically); the value after the increment is that operation's number. Never reset.
extern std::atomic<int64_t> edit_seq;

struct Edit_Record {
    Rope_Tag old_root = 0; // tag of the root the edit was applied to
    Rope_Tag new_root = 0; // tag of the root the edit returned
    int32_t start_line = 0;
    int32_t start_col = 0;
    int32_t old_end_line = 0;
    int32_t old_end_col = 0;
    int32_t new_lines = 0; // newlines in the inserted text (0 for a delete)
    int32_t new_bytes = 0; // bytes inserted (0 for a delete)
    int32_t new_tail = 0;  // bytes after the inserted text's last newline, or all of them
    int64_t seq = 0;       // valid for sequence number s only when seq = s
};

// The ring: the record of sequence number s lives in slot s & 511. Zeroed at start.
extern Edit_Record journal[journal_size];

inline int64_t edit_seq_now() {
    return edit_seq.load(std::memory_order_relaxed);
}
inline int64_t _edit_seq_next() {
    return edit_seq.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Derived values of a record.
inline int32_t record_line_delta(const Edit_Record& r) {
    return r.start_line + r.new_lines - r.old_end_line;
}
inline int32_t record_new_end_line(const Edit_Record& r) {
    return r.start_line + r.new_lines;
}
inline int32_t record_new_end_col(const Edit_Record& r) {
    return r.new_lines > 0 ? r.new_tail : r.start_col + r.new_bytes;
}
// The lines an edit touched: first..old_last of the old text became first..new_last of the new
// one (both ranges at least the first line, never negative).
struct Record_Lines {
    int64_t first = 0, old_last = 0, new_last = 0;
};
inline Record_Lines record_lines(const Edit_Record& r) {
    int64_t first = r.start_line > 0 ? r.start_line : 0;
    int64_t old_last = r.old_end_line > first ? r.old_end_line : first;
    int64_t new_last = first + (r.new_lines > 0 ? r.new_lines : 0);
    return {first, old_last, new_last};
}

struct Catch_Up {
    Rope_Tag root = 0;    // the root the reader reached
    int64_t applied = 0;  // records applied
    bool in_step = false; // the reader reached the current root (or there was nothing to do)
};

// The catching-up protocol: from the reader's last seen number and root to `now`,
// applying (in order) every record whose number is valid and whose old root is the root reached so
// far. A result that is not in step means edits were missed (more than 512 since the reader
// looked, or a rope built afresh): the reader rebuilds or drops its state.
template <class Apply>
Catch_Up journal_catch_up(int64_t last, Rope_Tag root, int64_t now, Rope_Tag current,
                          Apply&& apply) {
    Catch_Up out;
    out.root = root;
    if (last >= now) {
        out.in_step = true;
        return out;
    }
    int64_t first = now - last <= journal_size ? last + 1 : now - (journal_size - 1);
    for (int64_t s = first; s <= now; ++s) {
        if (s == 0) continue;
        const Edit_Record& r = journal[s & (journal_size - 1)];
        if (r.seq != s || r.old_root != out.root) continue;
        apply(r);
        out.root = r.new_root;
        ++out.applied;
    }
    out.in_step = out.root == current;
    return out;
}

// Where a line a reader remembered from root `tag` (journal number `seq`) went through the edits
// since: its number now and the first of its bytes an edit may have changed (INT64_MAX when
// none), or dropped when it was joined to a line above.
struct Line_Moved {
    bool dropped = false;
    int64_t line = 0;
    int64_t keep_before = INT64_MAX;
};
// False when the journal does not lead from that root to `rope`'s.
inline bool journal_follow_line(int64_t seq, Rope_Tag tag, int64_t line, const Rope_Node* rope,
                                Line_Moved* out) {
    Line_Moved mv;
    mv.line = line;
    Catch_Up c =
        journal_catch_up(seq, tag, edit_seq_now(), rope_tag(rope), [&](const Edit_Record& rec) {
            if (mv.dropped) return;
            Record_Lines l = record_lines(rec);
            if (l.old_last < mv.line) {
                mv.line += l.new_last - l.old_last;
            } else if (l.first == mv.line) {
                mv.keep_before = mv.keep_before < rec.start_col ? mv.keep_before : rec.start_col;
            } else if (l.first < mv.line) {
                mv.dropped = true; // joined to a line above
            }
        });
    // Nothing to apply says nothing of another root: the journal must lead to this one.
    if (!c.in_step || c.root != rope_tag(rope)) return false;
    *out = mv;
    return true;
}

// What a reader remembers between catch-ups: the last seen number and the root tag seen then (the
// editor's last_edit_seq and remembered root).
struct Journal_Reader {
    int64_t last_seq = 0;
    Rope_Tag root = 0;
};
// The reader put in step with a root now (editor creation, content replacement, end of a batch).
inline Journal_Reader journal_reader_at(const Rope_Node* root) {
    return {edit_seq_now(), rope_tag(root)};
}

} // namespace buffer
