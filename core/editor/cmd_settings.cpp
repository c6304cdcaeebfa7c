// Setting commands: their rows of the ':' chain.
#include "core/editor/exec_chain.h"

namespace editor::chain {

const Group mcp_setting{};
const Group updatecheck_setting{};
const Group display_settings_before_diff{};
const Group display_settings_after_diff{};
const Group loglevel_ai{};
const Group font{};
const Group fontsize{};
const Group fontsize_bang{};
const Group fontsize_prefix{};
const Group chat_settings{};

} // namespace editor::chain
