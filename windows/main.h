#pragma once
#include <string>
#include <string_view>
#include <vector>

// The program's start-up: decides how to run, prepares the host and enters the terminal loop.
namespace windows {

// The process's arguments after the program name, as given.
extern std::vector<std::string> arguments;

// The hook slots, the plugins and the pane tree with its first editor, in their order: the
// slots that need a running front end are filled only after the first editor ran ~/.editor.
void create_front_end();

// Never returns: every way ends the process.
[[noreturn]] void main();

// The message window, the slots of both groups, the pane tree with its first editor: everything
// start-up prepares before the project and the files named. False when the window cannot be made.
bool prepare_front_end();

// The render-snapshot settings start-up stores for the renderer.
struct Render_Snapshot_Settings {
    int32_t mode = 0; // 0 none, 1 capture, 2 compare
    std::string path;
    bool split = false;
    std::string split_path;
    bool tree = false;
    bool stage = false;
    bool no_gpu_frame = false;
    int64_t tolerance[2] = {0, 0};
    int64_t delay_ms = 1500;
};
extern Render_Snapshot_Settings render_snapshot_settings;

// Stores one argument's render-snapshot setting; false for a bad value. Unknown arguments are
// ignored (true).
bool parse_render_snapshot_arg(std::string_view arg, Render_Snapshot_Settings& out);

} // namespace windows
