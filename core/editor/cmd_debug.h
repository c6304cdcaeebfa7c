#pragma once

namespace editor {

// Whether language servers are started: ":lsp on" and ":lsp off" set it, the front end reads it
// once at start.
extern bool lsp_enabled;

} // namespace editor
