#pragma once
#include <cstdint>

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
void _forget_holdings();

} // namespace panetree
