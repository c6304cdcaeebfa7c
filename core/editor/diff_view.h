#pragma once
#include <cstdint>
#include <string_view>

#include "core/editor/commands.h"
#include "core/editor/editor.h"

// The inline diff: the lines the diff base had and the buffer no longer has, shown as virtual
// rows before the place they were removed from. The hunks are the git-diff gutter's; this is the
// choice of base, hiding and showing single hunks, jumping between them and the row table.
namespace editor {

// Off: "inline diff off". On: "inline diff on (vs ...)" and GitdiffRefresh, so that the host
// fetches the base text.
Action inline_diff_toggle(Editor* e);
// The name is cut to 1023 bytes; every hunk is shown again.
void inline_diff_set_base(Editor* e, Diff_Base_Kind kind, std::string_view name);
// Off, base HEAD, every hunk shown, no virtual rows on the view.
void inline_diff_reset(Editor* e);

// A click on the diff gutter at a line, or on virtual row `vrow` shown before it (−1 for none):
// with the view on, hides or shows that hunk's old lines; with it off, turns it on showing only
// that hunk's. False when no hunk is there.
bool editor_diff_gutter_click(Editor* e, int64_t line, int64_t vrow);
// The click at the cursor line; "diff: no hunk here" when nothing is there.
void hunk_toggle(Editor* e);
// To the next hunk (direction ≥ 1) or the previous one, wrapping around at either end.
void hunk_jump(Editor* e, int64_t direction);

// Before each draw: brings the hunks up to the text, rebuilds the virtual rows when the hunks, the
// folds or the diff's own state changed, and points the view cursor at them (or detaches them
// while the view is off).
void editor_sync_diff_rows(Editor* e);

} // namespace editor
