// Capturing the presented frame: its error lines, the snapshot it writes and compares, the
// snapshot timer through the message window in a child process (it ends the process), the
// split and the staged scene.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/float/float.h"
#include "core/grep/grep.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/main.h"
#include "windows/message_window.h"
#include "windows/paint/paint_frame.h"
#include "windows/paint/present.h"
#include "windows/paint/render_capture.h"
#include "windows/paint/render_snapshot.h"
#include "windows/paint/render_stage.h"
#include "windows/tui_main.h"

namespace {

using windows::d3d_state;
using windows::render_snapshot_settings;

// Runs `body` in a child process whose standard output goes to `out`; the exit status.
template <class Body> int in_child(std::string& out, Body body) {
    // Returns -1 when no pipe or, through the 128 + signal form, a code no body chooses itself;
    // the bodies here leave with 0, 1, 98 or the capture's own code.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    // Text still buffered in stdout would be copied into the child by the fork and flushed into
    // the pipe there, so `out` would no longer hold the child's lines alone.
    std::fflush(stdout);
    pid_t child = ::fork();
    // Descriptor 1 becomes the pipe's write end before the body runs, so both stdio and direct
    // writes of the child reach the parent.
    if (child == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // The timer ends the process as the program does; the pane tree goes before the leak
        // check that ends it under the sanitizer.
        std::atexit([] {
            // The check lets the same handler serve a child that has no pane tree.
            if (panetree::state) panetree::destroy();
        });
        // A body that returns falls through to _exit(99), which runs no exit handlers, so a timer
        // that failed to end the process shows up as 99 and not as a success.
        body();
        ::_exit(99); // the timer did not end the process
    }
    ::close(pipe_fds[1]);
    // The parent gave up its own write end first. Read returns 0 at the end only when every write
    // end is closed, so keeping it open would leave this loop waiting after the child is gone.
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(pipe_fds[0]);
    // The wait comes after the pipe is drained: a child with more output than the pipe holds would
    // block on its write while the parent blocked here.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by a signal is reported as a shell does it: signal 6 gives 134, which cannot be
    // mistaken for the 0, 1 or 2 of a capture.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Puts a small window and a fresh device state under each test. The settings and counters are
// process-wide, so they are copied when the fixture is constructed, before SetUp, and put back in
// TearDown.
struct Capture : ::testing::Test {
    testsupport::Temp_Dir dir;
    windows::App window;
    windows::Render_Snapshot_Settings saved = render_snapshot_settings;
    windows::Gpu_Stats saved_stats = windows::gpu_stats;
    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(64));
        // 40 x 30 pixels of 4 bytes make 4800 bytes, and with the 16 header bytes the 4816 that
        // the written line has to name.
        window.client_width = 40;
        window.client_height = 30;
        d3d_state = windows::D3d_State{};
        // Zero means the switch is already settled as off, so an EDITOR_NO_D3D11 in the
        // environment of the test run does not decide these tests. The test without a device sets
        // -1 to have it read.
        d3d_state.no_d3d = 0;
    }
    // The device is released while the state still describes it, and the state is reset
    // afterwards. Restoring the settings keeps a mode or path of one test out of the next.
    void TearDown() override {
        windows::d3d_release();
        d3d_state = windows::D3d_State{};
        render_snapshot_settings = saved;
        windows::gpu_stats = saved_stats;
    }
    // The capture's exit code and what it printed.
    static std::pair<int, std::string> capture() {
        // The exit code is taken before the captured text, and each capture is ended before the
        // next begins: googletest allows one stdout capture at a time.
        testing::internal::CaptureStdout();
        int code = windows::render_snapshot_capture();
        return {code, testing::internal::GetCapturedStdout()};
    }
};

// Walks through the three errors in one go: no device yet, a buffer that cannot be read back, and
// an empty window. Each step builds on the state the previous one left.
TEST_F(Capture, ErrorsAreReportedLinesWithExitCode2) {
    EXPECT_EQ(capture(), std::make_pair(2, std::string("RENDER_SNAPSHOT error=\"D3D11 is not "
                                                       "active; nothing to capture\"\n")));
    ASSERT_TRUE(windows::d3d_init(window));
    // Eight bytes are two pixels, far fewer than the 4800 a 40 x 30 frame needs, so the readback
    // has to refuse the buffer.
    d3d_state.back_buffer.pixels.resize(8);
    EXPECT_EQ(capture(),
              std::make_pair(2, std::string("RENDER_SNAPSHOT error=\"scene readback failed\"\n")));
    // The back buffer is still the short one, so getting this message shows that the size is
    // checked before the readback.
    d3d_state.width = 0;
    EXPECT_EQ(capture(), std::make_pair(2, std::string("RENDER_SNAPSHOT error=\"the window has no "
                                                       "pixels to capture\"\n")));
}

// One frame goes through capture, a matching compare, a differing compare, a failed write and the
// mode that does nothing. The file written in the first step is the reference for the next two.
TEST_F(Capture, WritesTheBackBufferAsASnapshotAndComparesWithIt) {
    ASSERT_TRUE(windows::d3d_init(window));
    windows::gpu_paint_frame(window);
    // Something in the scene that is not uniform.
    d3d_state.scene.pixels[4 * 41] = 7;
    // With no path of its own in the request, the capture takes mode and path from the global
    // settings, so both are set before the call.
    render_snapshot_settings.mode = 1;
    render_snapshot_settings.path = dir / "frame.snap";
    auto [code, out] = capture();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "RENDER_SNAPSHOT wrote=\"" + render_snapshot_settings.path +
                       "\" 40x30 bytes=4816 " + windows::gpu_stats_text() + "\n");
    std::string file = testsupport::read_text(render_snapshot_settings.path);
    windows::Snapshot_Header h = windows::snapshot_parse_header(file);
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.width, 40u);
    EXPECT_EQ(h.height, 30u);
    // Everything after the 16 header bytes must equal the back buffer byte for byte, with no row
    // padding in between.
    EXPECT_EQ(file.substr(16), std::string(d3d_state.back_buffer.pixels.begin(),
                                           d3d_state.back_buffer.pixels.end()));
    // In rows of 40 pixels, pixel 41 is column 1 of row 1, and its first byte is blue. The 7 was
    // put in the scene after the paint, so the capture itself has carried the scene to the back
    // buffer.
    EXPECT_EQ(uint8_t(file[16 + 4 * 41]), 7);

    // The same path now serves as the reference: the unchanged scene must give no mismatch in 40 x
    // 30 = 1200 pixels.
    render_snapshot_settings.mode = 2;
    auto [same, same_out] = capture();
    EXPECT_EQ(same, 0) << same_out;
    EXPECT_NE(same_out.find("result=match pixels=1200 mismatch=0"), std::string::npos) << same_out;
    // A difference in alpha alone differs at the default tolerance.
    d3d_state.scene.pixels[3] ^= 1;
    // Byte 3 is the alpha of the first pixel, and flipping its lowest bit changes it by exactly 1
    // whatever it was. With tolerance 0:0 the verdict rests on mismatch, so visible=0 still yields
    // code 1.
    auto [differ, differ_out] = capture();
    EXPECT_EQ(differ, 1);
    EXPECT_NE(differ_out.find("result=differ pixels=1200 mismatch=1 visible=0"), std::string::npos)
        << differ_out;

    render_snapshot_settings.mode = 1;
    // The folder "missing" does not exist, so opening the file fails. The path is quoted inside a
    // message that is quoted again, hence the escaped quotes in the expected line.
    render_snapshot_settings.path = dir / "missing/frame.snap";
    EXPECT_EQ(capture(), std::make_pair(2, "RENDER_SNAPSHOT error=\"could not write \\\"" +
                                               render_snapshot_settings.path + "\\\"\"\n"));
    // Mode 0 asks for nothing: success and not a single line, even though a path is still set.
    render_snapshot_settings.mode = 0;
    EXPECT_EQ(capture(), std::make_pair(0, std::string()));
}

TEST_F(Capture, WithoutTheDeviceThereIsNothingToCapture) {
    // In a child: the switch is read once per process, and its warning is the process's first.
    testsupport::Log_Capture log;
    std::string out;
    int code = in_child(out, [&] {
        ::setenv("EDITOR_NO_D3D11", "1", 1);
        // Set back to -1 so that d3d_init reads the variable just put in the environment. The fork
        // keeps both changes away from the parent and the tests after it.
        d3d_state.no_d3d = -1;
        bool active = windows::d3d_init(window);
        // Clearing this makes the next d3d_init go through its set-up again, which is what the
        // single warning counted below is tested against.
        d3d_state.tried = false; // a second set-up logs nothing more
        active = active || windows::d3d_init(window);
        windows::gpu_paint_frame(window);
        // Expectations failing in a child would not reach the parent's test result, so the
        // conditions are folded into the exit status: 0 if all hold, else 1.
        int capture_code = windows::render_snapshot_capture();
        ::_exit(!active && d3d_state.hwnd_target_made && d3d_state.scene.pixels.empty() &&
                        capture_code == 2
                    ? 0
                    : 1);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "RENDER_SNAPSHOT error=\"D3D11 is not active; nothing to capture\"\n");
    // The log capture was made before the fork, and the lines the child logged are counted from
    // the parent.
    EXPECT_EQ(log.count("EDITOR_NO_D3D11 set; using the Direct2D HWND path"), 1u);
    EXPECT_EQ(log.count("D3D11 is not active; nothing to capture"), 1u);
}

TEST_F(Capture, TheTimerCapturesOnceAndEndsTheProcessWithTheCapturesCode) {
    std::string path = dir / "timer.snap", out;
    int code = in_child(out, [&] {
        // The timer message works on the global window and not on the fixture's, so its size is
        // set here, before the device is made from it.
        windows::app.client_width = 24;
        windows::app.client_height = 10;
        // 98 keeps a failed set-up apart from 99, the code for a timer that returned.
        if (!windows::d3d_init(windows::app)) ::_exit(98);
        windows::gpu_paint_frame(windows::app);
        render_snapshot_settings.mode = 1;
        render_snapshot_settings.path = path;
        windows::window_proc(windows::WM_TIMER, windows::TIMER_RENDER_SNAPSHOT, 0);
    });
    EXPECT_EQ(code, 0) << out;
    // 24 x 10 x 4 + 16 = 976. Searching backwards from position 0 is a prefix test; the counters
    // after it are left open.
    EXPECT_EQ(out.rfind("RENDER_SNAPSHOT wrote=\"" + path + "\" 24x10 bytes=976 gpu_used=", 0), 0u)
        << out;
    EXPECT_TRUE(windows::snapshot_parse_header(testsupport::read_text(path)).ok);

    // A reference of another size: the compare's code 1 ends the process.
    std::string compare_out;
    // The first child set its fired flag in its own memory only, so this second fork starts with a
    // timer that can still fire.
    code = in_child(compare_out, [&] {
        windows::app.client_width = 25;
        windows::app.client_height = 10;
        if (!windows::d3d_init(windows::app)) ::_exit(98);
        render_snapshot_settings.mode = 2;
        render_snapshot_settings.path = path;
        windows::window_proc(windows::WM_TIMER, windows::TIMER_RENDER_SNAPSHOT, 0);
    });
    EXPECT_EQ(code, 1) << compare_out;
    // The whole output is compared: a size mismatch ends the comparison before any pixel is looked
    // at and before the counters line.
    EXPECT_EQ(compare_out, "RENDER_SNAPSHOT compare=\"" + path +
                               "\" result=size-mismatch reference=24x10 actual=25x10\n");

    // Fired once already: a second event does nothing.
    windows::render_snapshot_fired = true;
    // This event runs in the test process itself. If the flag were not honoured, the process would
    // end here along with the remaining tests.
    render_snapshot_settings.mode = 1;
    render_snapshot_settings.path = dir / "second.snap";
    windows::window_proc(windows::WM_TIMER, windows::TIMER_RENDER_SNAPSHOT, 0);
    EXPECT_NE(::access(render_snapshot_settings.path.c_str(), F_OK), 0);
    // Cleared again, because the children forked by later tests inherit this flag and would
    // otherwise not capture.
    windows::render_snapshot_fired = false;
}

// The staged scene in the started program's first editor, holding `lines` numbered lines.
struct Stage : ::testing::Test {
    testsupport::Scoped_Home home;
    testsupport::Temp_Dir dir;
    // An own copy of the previous root, taken at construction, before SetUp replaces it.
    std::string saved_root{grep::root_override()};
    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(256));
        // The project root is the test's own folder, which is no project: a file loaded here
        // starts no walk of the working directory on a thread of its own, which a child forked
        // meanwhile could inherit in the middle of an allocation and never finish.
        grep::set_root_override(dir.path);
        windows::tui_mode = true;
        windows::create_front_end();
    }
    // The float goes first, while the editor its owner pointer refers to still exists in the pane
    // tree.
    void TearDown() override {
        float_::close();
        panetree::destroy();
        windows::frontend_ready = false;
        grep::set_root_override(saved_root);
    }
    editor::Editor* load(int lines) {
        std::string text;
        for (int i = 0; i < lines; i++) text += "line " + std::to_string(i) + " here\n";
        // Dropping the last newline makes n lines hold n - 1 newlines: 3 lines have 2, and the
        // last line is number 2, not an empty number 3.
        if (lines > 0) text.pop_back();
        testsupport::write_text(dir / "staged.txt", text);
        editor::Editor* e = panetree::focused_editor();
        windows::load_file_into_editor(e, dir / "staged.txt");
        return e;
    }
};

// Stages texts of 20, 3 and 1 lines one after another in the same editor. Each staged line number
// is the smaller of a wanted one and the last line: the cursor wants 3, so it gets 3, 2 and 0.
TEST_F(Stage, TheSceneIsSetInTheFocusedEditorWithLinesClampedToTheText) {
    struct Case {
        int lines;
        int64_t anchor, cursor_line, diag_first, extra_line;
    } cases[] = {{20, 1, 3, 5, 10}, {3, 1, 2, 2, 2}, {1, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        editor::Editor* e = load(c.lines);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(buffer::rope_newlines(e->rope), c.lines - 1);
        render::snapshot_stage();
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(e->mode, editor::Mode::Visual);
        EXPECT_EQ(e->visual_anchor_line, c.anchor);
        EXPECT_EQ(e->cursor->line, c.cursor_line);
        EXPECT_EQ(e->cursor->col, 4);
        EXPECT_EQ(e->search_pattern.view(), "e");
        ASSERT_EQ(e->diagnostics.size(), 4u);
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(e->diagnostics[size_t(k)].line, std::min<int64_t>(5 + k, c.lines - 1));
            EXPECT_EQ(e->diagnostics[size_t(k)].severity, k + 1);
            EXPECT_EQ(e->diagnostics[size_t(k)].end_col, 6);
            EXPECT_STREQ(e->diagnostics[size_t(k)].message.data(), "staged diagnostic");
        }
        ASSERT_EQ(e->cursors.size(), 2u);
        EXPECT_EQ(e->cursors[0].line, c.extra_line);
        EXPECT_EQ(e->cursors[1].line, std::min<int64_t>(11, c.lines - 1));
        EXPECT_EQ(e->cursors[0].col, 2);
        EXPECT_EQ(e->ghost.view(), "ghost suggestion");
        EXPECT_EQ(e->ghost_anchor,
                  buffer::rope_line_start(e->rope, e->cursor->line) + e->cursor->col);
        const float_::State& f = float_::state;
        ASSERT_TRUE(f.open);
        EXPECT_EQ(f.kind, float_::Kind::Autocomplete);
        EXPECT_EQ(f.owner, e);
        ASSERT_EQ(f.items.size(), 3u);
        EXPECT_EQ(f.items[0].label, "staged_alpha");
        EXPECT_NE(f.items[0].documentation.find("framesetter has to break it across several "
                                                "lines.\nA second paragraph"),
                  std::string::npos);
        EXPECT_TRUE(f.items[2].deprecated);
        // Closed so that the next case has to open its own list and cannot pass on this one.
        float_::close();
    }
}

TEST_F(Stage, TheSplitOpensItsPathInANewPaneBeside) {
    editor::Editor* first = load(3);
    testsupport::write_text(dir / "other.txt", "other text\n");
    windows::render_snapshot_settings.split_path = dir / "other.txt";
    // The split reads its path from the global settings and moves the focus to the new pane, which
    // is why the focused editor afterwards must not be the first one.
    windows::render_snapshot_split_panes();
    editor::Editor* e = panetree::focused_editor();
    ASSERT_NE(e, first);
    EXPECT_EQ(std::string(e->path.data()), dir / "other.txt");
    EXPECT_EQ(buffer::rope_newlines(e->rope), 1);
    // This fixture does not restore the settings, so the path is cleared by hand for the tests
    // that follow.
    windows::render_snapshot_settings.split_path.clear();
}

// Both children are forked from the same parent state, so they start out alike, and any difference
// between the two files comes from staging or painting.
TEST_F(Stage, TheStagedSceneRendersByteIdenticallyTwice) {
    load(20);
    std::string snaps[2];
    for (int run = 0; run < 2; run++) {
        snaps[run] = dir / ("staged" + std::to_string(run) + ".snap");
        std::string out;
        int code = in_child(out, [&] {
            // 320 x 200 with cells of 8 x 16 is 40 columns and twelve and a half rows, set
            // directly so that no font measurement decides the layout.
            windows::app.client_width = 320;
            windows::app.client_height = 200;
            windows::app.cell_width = 8;
            windows::app.line_height = 16;
            if (!windows::d3d_init(windows::app)) ::_exit(98);
            render_snapshot_settings.stage = true;
            render_snapshot_settings.mode = 1;
            render_snapshot_settings.path = snaps[run];
            windows::window_proc(windows::WM_TIMER, windows::TIMER_RENDER_SNAPSHOT, 0);
        });
        // Stops at the first failed child, since the comparison below needs both files.
        ASSERT_EQ(code, 0) << out;
    }
    std::string a = testsupport::read_text(snaps[0]);
    // Equality alone would also hold for two empty or equally broken files, so the first is
    // checked to be a real snapshot.
    ASSERT_TRUE(windows::snapshot_parse_header(a).ok);
    EXPECT_EQ(a, testsupport::read_text(snaps[1]));
}

} // namespace
