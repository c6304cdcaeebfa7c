// Key mapping, leader, theme, colour and pane-style commands: their rows of the ':' chain.
#include "core/editor/exec_chain.h"

namespace editor::chain {

const Group pane_styles{};
const Group theme{};
const Group map_leader{};

} // namespace editor::chain
