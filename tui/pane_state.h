#pragma once
// What a pane's painters (the terminal's and the window's) read of an editor besides its text:
// the visual selection in document order and what the debugger marks in its file.
#include <cstdint>
#include <memory_resource>
#include <string_view>

#include "core/debug/breakpoints.h"
#include "core/editor/editor.h"
#include "core/syntax/lang.h"

namespace tui {

// The visual selection in document order, both ends inclusive; for a block also its columns.
struct Selection {
    bool on = false;
    editor::Mode mode = editor::Mode::Normal;
    int64_t l0 = 0, c0 = 0, l1 = 0, c1 = 0; // ordered start and end
    int64_t cmin = 0, cmax = 0;             // block columns
};
Selection selection_of(const editor::Editor* e);

// What the debugger marks in the editor's file: its breakpoints and the line it is stopped at.
struct Debug_Marks {
    const debug::Breakpoint_List* breakpoints = nullptr;
    int64_t stopped_line = -1;
    bool signs = false;
};
// The file's path is matched as the host names files (its canon_path slot), the first 4096
// bytes of it at most; `mem` holds that name while it is matched.
Debug_Marks debug_marks(const editor::Editor* e, std::pmr::memory_resource* mem);

// Whether a search match can begin inside another: the pattern starts with a proper end of itself.
bool pattern_overlaps_itself(std::string_view pattern);

// What a wrapped pane's row reads of its line besides its own segment: -1 for the rest of the line
// (a lexer that cannot be taken up at a point, a search pattern whose matches can overlap,
// debugger values, [debug] pane rows), else
// how far on either side of it a search match can reach in (rows_window's margin).
int64_t row_reach_past_segment(const editor::Editor* e, syntax::Lang lang, std::string_view pattern,
                               bool inline_values);

} // namespace tui
