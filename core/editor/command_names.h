#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/editor/commands.h"

namespace editor {

struct Command_Name {
    std::string_view name;
    Command command;
    bool bindable;
};

// Every member of Command, in value order.
extern const Command_Name command_names[];
extern const size_t command_name_count;

// The command a bindable name stands for (exact, case-sensitive).
std::optional<Command> command_from_name(std::string_view text);
// The member name of a command ("?" for a value that names none).
std::string_view command_name(Command c);

} // namespace editor
