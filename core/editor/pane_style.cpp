#include "core/editor/pane_style.h"

namespace editor {

std::array<Pane_Style, 5> pane_styles{};
uint64_t pane_style_gen = 0;

} // namespace editor
