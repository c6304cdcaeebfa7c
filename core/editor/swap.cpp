#include "core/editor/swap.h"

namespace editor {

// Swap files are not written yet.
void _swap_check_on_open(Editor*) {}
void _swap_flush(Editor*) {}

} // namespace editor
