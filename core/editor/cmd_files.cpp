// File, buffer, window and navigation commands: their rows of the ':' chain.
#include "core/editor/exec_chain.h"

namespace editor::chain {

const Run run_q = nullptr;
const Run run_q_bang = nullptr;
const Run run_help = nullptr;

const Group buffers{};
const Group proposals{};
const Group files_windows{};
const Group log{};
const Group noh{};
const Group search{};
const Group substitute{};
const Group shell{};

} // namespace editor::chain
