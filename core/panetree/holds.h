#pragma once
#include <cstdint>
#include <functional>

namespace editor {
struct Editor;
}

// An editor that more than one leaf shows: a session whose leaves name one file loads it once,
// and each further leaf holds that one editor once more. Closing it in a leaf drops that leaf's
// holding; only the last one destroys it. UI thread only.
namespace panetree {

// One more leaf shows `e`.
void hold_editor(const editor::Editor* e);
// Drops one leaf's holding of `e`: true when no further one is left, so the caller destroys it.
bool release_editor(const editor::Editor* e);
// The holdings of `e` beyond its first leaf (0 when one leaf shows it).
int64_t further_holdings(const editor::Editor* e);
// Whether any editor is shown by more than one leaf.
bool any_editor_shared();
// Before `e`, which several leaves show, takes another file in one of them: a fresh editor that
// `fill` loads with what they showed goes to every leaf holding `e` but one (the focused leaf when
// it is one of them). False when `e` is not shared, or the editor could not be made or filled
// (the leaves then keep `e`).
bool give_other_holdings(editor::Editor* e, const std::function<bool(editor::Editor*)>& fill);
// Focuses the tiled pane that the last layout gave the rectangle `x`, `y`, `w`, `h` when it
// shows `e`: the pane clicked among several showing one editor. False when none matches.
bool focus_pane_at(const editor::Editor* e, int32_t x, int32_t y, int32_t w, int32_t h);
void _forget_holdings();

} // namespace panetree
