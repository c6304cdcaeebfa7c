#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "core/panetree/panetree.h"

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

// A pane rectangle of the last window frame in device pixels: its editor, x, y, width, height,
// the focus flag and the height of its leaf's tab strip.
using Pane_Slot = panetree::Pane_Rect;
static_assert(sizeof(Pane_Slot) == 32);
inline constexpr int32_t max_pane_slots = 48;
inline constexpr int32_t max_pane_dividers = 32;

// The open float list as the last window frame drew it.
struct Float_Panel {
    bool shown = false;
    float x = 0, y = 0, width = 0, height = 0;
    float rows_top = 0; // the top of the first item row
    int32_t first_visible = 0;
    int32_t rows = 0;
};

// The documentation panel beside it; width 0 when none was drawn.
struct Doc_Panel {
    float x = 0, y = 0, width = 0, height = 0;
};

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
    // The geometry the last window frame drew, for hit tests until the next one: tiled leaves
    // first, then the visible floating panes; the split dividers; the float list and its
    // documentation panel.
    Pane_Slot pane_slots[max_pane_slots] = {};
    // Where the text of each slot's pane begins, right of its gutter, as its painter last found it.
    float pane_text_offsets[max_pane_slots] = {};
    int32_t pane_slot_count = 0;
    panetree::Divider dividers[max_pane_dividers] = {};
    int32_t divider_count = 0;
    Float_Panel float_panel;
    Doc_Panel doc_panel;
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
