#pragma once

namespace editor {

// Whether language servers start with the program: "lsp on" and "lsp off" set it (typed, or as
// lines of ~/.editor); the front end reads it once, at start.
extern bool lsp_autostart;

} // namespace editor
