#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace editor {
struct Editor;
}
namespace flutter {
struct Session;
}

// The host program: its one state record and the globals of its life cycle.
namespace windows {

struct Dbg_Proc;
struct Flutter_Proc;
struct Vm_Connection;
struct Text_Engine;
struct Glyph_Rasteriser;

struct App {
    // The message queue exists (in place of the message window's handle).
    bool hwnd = false;
    int32_t dpi = 96;
    editor::Editor* remembered_editor = nullptr;
    const char* busy_label = nullptr;
    int32_t busy_frame = 0;
    editor::Editor* busy_target = nullptr;
    // The running debug adapter, or none; set only by dbg_proc_start, cleared only by
    // dbg_end_session.
    Dbg_Proc* dbg = nullptr;
    // The flutter or dart run session, made on first use and kept until shutdown.
    flutter::Session* flutter = nullptr;
    // The live run's process record; none while no run is live.
    Flutter_Proc* flutter_proc = nullptr;
    // The connection to the running program's VM service, or none.
    Vm_Connection* vm = nullptr;
    // The run output pane's editor and the device picker's editor, while they are open.
    editor::Editor* flutter_output = nullptr;
    editor::Editor* flutter_devices = nullptr;
    // The window's client area in device pixels.
    int32_t client_width = 0;
    int32_t client_height = 0;
    // Font metrics in device pixels, set by the font set-up of the windowed paint path.
    float cell_width = 0;
    float line_height = 0;
    float ascii_advance[128] = {};
    float tab_advance = 0;
    // Lays text out in the editor font; none where the window has no text engine.
    const Text_Engine* text_engine = nullptr;
    // Rasterises the engine's glyphs for the glyph atlas; none without a text engine.
    const Glyph_Rasteriser* glyph_rasteriser = nullptr;
};

extern App app;

// Terminal mode was chosen; every repaint request then marks the terminal dirty.
extern bool tui_mode;
// The pane tree and its first editor exist.
extern bool frontend_ready;
// The running program's full path, from /proc/self/exe.
extern std::string program_path;
// The address the program is loaded at.
extern uintptr_t module_instance;

// What the UI thread is doing, for the stall watchdog: every write is followed by a heartbeat.
enum class UI_State : int32_t {
    Idle = 0,
    Events = 1,
    Draw = 2,
    Key = 3,
    Mouse = 4,
    Timer = 5,
    Teardown = 6
};
extern std::atomic<int32_t> ui_state;
extern std::atomic<uint64_t> ui_heartbeat;
extern int64_t ui_depth;
void set_ui_state(UI_State s);

} // namespace windows
