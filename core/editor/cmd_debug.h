#pragma once
#include <string>
#include <vector>

#include "core/editor/commands.h"
#include "core/run_cfg/run_cfg.h"

namespace editor {

struct Editor;

// Whether language servers start with the program: "lsp on" and "lsp off" set it (typed, or as
// lines of ~/.editor); the front end reads it once, at start.
extern bool lsp_autostart;

// The question asked before a ":run" form runs commands a project file named that the user has
// not seen: the commands, shown whole in a box and answered y or n at the terminal (the host takes
// the answer from the next key). UI thread only.
enum class Run_Form : uint8_t { Run, Debug, Build };
struct Command_Prompt {
    bool open = false;
    Run_Form form = Run_Form::Run;
    std::vector<run_cfg::Command> kinds;
    std::vector<std::string> shown; // the command of each kind as it was shown
};
extern Command_Prompt command_prompt;
// Shows the open prompt's commands (again) in the editor; false when they cannot be shown.
bool command_prompt_show(Editor* e);
// Whether the float holds the open prompt (and not another list put over it).
bool command_prompt_in_float();
// Whether every command of the open prompt still reads as it was shown.
bool command_prompt_current();
void command_prompt_close();
// The ":run" form carried out again once the prompt was answered, for the editor the answer was
// given in.
Action command_prompt_rerun(Editor* e, Run_Form form);

} // namespace editor
