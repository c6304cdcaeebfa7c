#pragma once
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/journal.h"

// Closed folds: the editor's list of closed folds and the queries
// the cursor, scrolling and painting use. A fold exists only while it is closed; opening removes
// it. The editor-level fold commands, gutter marker and click come with the editor record.
namespace buffer {

enum class Fold_Kind : uint8_t { Bracket = 0, Comment = 1, Manual = 2 };

struct Fold {
    int64_t start = 0; // the head line (stays visible)
    int64_t end = 0;   // the last hidden line; always > start
    Fold_Kind kind = Fold_Kind::Bracket;
};

// Sorted by start (equal starts keep the order they were added in); folds may nest and overlap,
// but never twice with the same start and end. `changes` grows by one at every change of the list.
struct Fold_List {
    std::pmr::vector<Fold> folds;
    uint32_t changes = 0;

    explicit Fold_List(std::pmr::memory_resource* r = app_memory::pool_resource()) : folds(r) {}
};

// Adds a closed fold; false when start ≥ end, start < 0, or the same range is there (any kind).
bool folds_close(Fold_List* list, int64_t start, int64_t end, Fold_Kind kind);
// Adds many closed folds in one sorted pass, with the same result (order, refusals, one change per
// fold added) as calling folds_close on each in turn; returns how many were added.
int64_t folds_close_many(Fold_List* list, std::span<const Fold> add);
// Removes one fold at the line, innermost first; false when there is none.
bool folds_open_at(Fold_List* list, int64_t line);
// The head of a hidden line (start of the outermost fold hiding it), else the line (≥ 0).
int64_t folds_closed_start(const Fold_List* list, int64_t line);
// n visible lines down (n > 0, never to `limit` or beyond) or −n up (n ≤ 0, never below 0).
int64_t folds_step_line(const Fold_List* list, int64_t line, int64_t n, int64_t limit);
// Adjusts the folds after lines first..last changed and the line count changed by delta.
void folds_shift(Fold_List* list, int64_t first, int64_t last, int64_t delta);

// Some fold has start < line ≤ end.
bool folds_is_hidden(const Fold_List* list, int64_t line);
// Visible, and the line after it hidden.
bool folds_is_closed_head(const Fold_List* list, int64_t line);
// The first visible line after `line` (line + 1, past every closed fold hiding it); may be at or
// past the end of the text.
int64_t folds_next_visible(const Fold_List* list, int64_t line);
// Removes every fold that hides the line, one change each (moving a cursor into a fold opens it);
// returns how many were removed.
int64_t folds_open_hiding(Fold_List* list, int64_t line);
// Empties the list (zR, content replacement, undo, a broken journal chain): one change when it
// was not empty.
void folds_clear(Fold_List* list);

// Steps 1 and 2 of editor._folds_track_edits: catches the list up with the edit journal from the
// root and sequence number seen before the batch to `now` (one change per applied record); when
// the chain does not reach `current_root` every fold is dropped. Nothing happens while the list is
// empty. Returns false when the folds were dropped. Step 3 (opening the folds that hide a cursor)
// is the caller's, with folds_open_hiding on each cursor line.
bool folds_track_edits(Fold_List* list, Rope_Tag root_seen, int64_t seq_seen, int64_t now,
                       Rope_Tag current_root);
// How one journal record moves the folds (step 1 of editor._folds_track_edits).
void folds_apply_record(Fold_List* list, const Edit_Record& record);

} // namespace buffer
