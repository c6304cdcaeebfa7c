#pragma once
// The fixed scene of a staged snapshot: one frame showing a selection, search matches,
// diagnostics of every severity, extra cursors, ghost text and a completion float with its
// documentation panel.
namespace render {

// Stages the scene in the focused editor; nothing without an editor, text or cursor.
void snapshot_stage();

} // namespace render
