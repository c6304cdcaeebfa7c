/*
 * Runs the host's message handling without a real window: a test posts a message, takes it off the
 * platform's queue by hand and passes it to window_proc, or calls the dispatcher or the service
 * tick directly. The checks then read the global state these calls share, such as the app record,
 * the timers, the MCP flags and the count of blocks in the memory pool. Because that state
 * outlives a test, the fixture resets much of it before and after each one. The last test needs no
 * fixture, as it only parses command line arguments into a local settings record.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/app_memory/app_memory_internal.h"
#include "core/chat/agents.h"
#include "core/debug/inbound.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/panetree/panetree.h"
#include "platform/event_loop.h"
#include "platform/timers.h"
#include "tests/support/temp_dir.h"
#include "tui/tui.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/host_hooks.h"
#include "windows/loop_services.h"
#include "windows/main.h"
#include "windows/message_window.h"
#include "windows/paint/render_snapshot.h"
#include "windows/service_tick.h"
#include "windows/workers/dbg_proc.h"
#include "windows/workers/flutter_proc.h"

namespace {

using windows::UI_State;

// Starts each test with a fresh app record, no timers and terminal mode on, so that a repaint
// shows up as tui::dirty.
struct Host : ::testing::Test {
    // The pane tree reads ~/.editor: a home of the test's own.
    testsupport::Scoped_Home home;

    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(256));
        windows::app = windows::App{};
        windows::tui_mode = true;
        tui::dirty = false;
        platform::timers::clear();
    }
    // Only the pointer to the pane tree is dropped here; a test that creates a tree destroys it
    // itself before it ends.
    void TearDown() override {
        platform::event_loop::destroy();
        platform::timers::clear();
        panetree::state = nullptr;
        windows::frontend_ready = false;
    }
};

TEST_F(Host, TheWindowsCreationArmsTheFileWatchAndPostsNeedIt) {
    int arg = 0;
    // Without a window the post is refused and the procedure does not run, so arg is still 0 when
    // the later post counts it up to 1.
    EXPECT_FALSE(windows::post_to_ui([](void*) {}, &arg)) << "no window yet";
    // Taken before the window exists and kept: the same target is refused now and accepted once
    // the window has been created.
    windows::Post_Target target = windows::ui_post_target();
    EXPECT_FALSE(windows::post_message(target, windows::wm_lsp_end, 0, 0));
    ASSERT_TRUE(windows::create_message_window());
    EXPECT_TRUE(windows::post_message(target, windows::wm_writer_failed, 2, 5));
    platform::event_loop::Message posted;
    ASSERT_TRUE(platform::event_loop::take(posted));
    EXPECT_EQ(posted.id, windows::wm_writer_failed);
    EXPECT_EQ(posted.lparam, 5u);
    EXPECT_TRUE(windows::app.hwnd);
    EXPECT_TRUE(platform::timers::armed(windows::TIMER_FILE_WATCH));
    // Posting only queues the procedure. It runs when window_proc gets the message, which is why
    // arg is checked after that call.
    EXPECT_TRUE(windows::post_to_ui([](void* p) { ++*static_cast<int*>(p); }, &arg));
    platform::event_loop::Message m;
    ASSERT_TRUE(platform::event_loop::take(m));
    windows::window_proc(m.id, m.wparam, m.lparam);
    EXPECT_EQ(arg, 1);

    // Destroying the window leaves a quit message in the queue, with exit code 0 in wparam, and
    // that is what ends a loop reading it.
    windows::destroy_message_window();
    ASSERT_TRUE(platform::event_loop::take(m));
    EXPECT_EQ(m.id, platform::event_loop::quit_message);
    EXPECT_EQ(m.wparam, 0u);
}

// An adapter's message of about `size` bytes as the reader thread parses it, its text in the
// pool.
debug::Decoded* decoded_message(size_t size) {
    std::string body = R"({"seq":1,"type":"event","event":"output","body":{"output":")" +
                       std::string(size, 'x') + "\"}}";
    debug::Inbound in;
    debug::Decoded* out = nullptr;
    debug::inbound_feed(
        in, "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        [](void* ctx, debug::Decoded* d) { *static_cast<debug::Decoded**>(ctx) = d; }, &out);
    return out;
}

TEST_F(Host, DispatcherHandlesItsRangeAndNothingElse) {
    // Starts at -1 so that the 0 expected below can only have been written by the handler.
    int64_t result = -1;
    EXPECT_TRUE(windows::on_app_message(windows::WM_APP_RUN_PROC, 0, 0, result))
        << "a null procedure";
    EXPECT_EQ(result, 0);
    // WM_APP + 22 and WM_APP itself lie outside the handled messages. A false return tells the
    // caller that nobody took the message.
    EXPECT_FALSE(windows::on_app_message(windows::WM_APP + 22, 0, 0, result));
    EXPECT_FALSE(windows::on_app_message(windows::WM_APP, 0, 0, result));
    EXPECT_FALSE(windows::on_app_message(windows::WM_TIMER, 0x1234, 0, result)) << "unknown timer";
    // A worker message whose lParam is an error code, not a record, is not freed.
    EXPECT_TRUE(windows::on_app_message(windows::WM_APP + 18, 2, 5, result));
    // One whose lParam is a record is: an adapter chunk with no session to take it, bytes and
    // record both.
    auto* record =
        static_cast<windows::Dbg_Chunk*>(app_memory::c_malloc(sizeof(windows::Dbg_Chunk)));
    ASSERT_NE(record, nullptr);
    *record = windows::Dbg_Chunk{decoded_message(64), 1};
    // Shows that the liveness check sees the record before the dispatch; without this, the false
    // expected afterwards would prove nothing.
    ASSERT_TRUE(app_memory::c_block_live(record));
    EXPECT_TRUE(windows::on_app_message(windows::WM_APP + 3, 0, reinterpret_cast<uintptr_t>(record),
                                        result));
    EXPECT_FALSE(app_memory::c_block_live(record)) << "the record was freed";

    // The spinner after its label was cleared does nothing.
    EXPECT_TRUE(windows::on_app_message(windows::WM_TIMER, windows::TIMER_SPINNER, 0, result));
    // The label is empty, so the timer is accepted but the frame stays at 0. With a label set, the
    // same message moves it on to 1.
    EXPECT_EQ(windows::app.busy_frame, 0);
    windows::app.busy_label = "working";
    windows::on_app_message(windows::WM_TIMER, windows::TIMER_SPINNER, 0, result);
    EXPECT_EQ(windows::app.busy_frame, 1);
}

// Blocks of the editor memory pool in use now.
size_t pool_blocks_in_use() {
    app_memory::Pool& pool = app_memory::_global_pool();
    app_memory::Tlsf_Stats stats;
    pool.lock.lock();
    bool sane = app_memory::tlsf_check(pool.tlsf, &stats);
    pool.lock.unlock();
    EXPECT_TRUE(sane);
    return stats.used_blocks;
}

// Records come from the same pool the handlers release them to; one made with new would not show
// in the block count. The memory is raw until the row assigns it.
template <class Record> Record* pool_record() {
    return static_cast<Record*>(app_memory::c_malloc(sizeof(Record)));
}

char* pool_bytes(size_t n) {
    return static_cast<char*>(app_memory::c_malloc(n));
}

// Each row builds a record as a worker would, sends it through the queue and expects the pool's
// block count to return to where it was. An output chunk takes two blocks, the record and its
// bytes, so a handler that freed only the record would leave the count one too high.
TEST_F(Host, AWorkerRecordIsReleasedWithEveryBufferItHolds) {
    ASSERT_TRUE(windows::create_message_window());
    struct Row {
        // Added to WM_APP to give the message. Offset 14 has two rows, one with a buffer and one
        // with a null pointer in its place.
        uint32_t offset;
        void* (*make)();
    } rows[] = {
        {3,
         []() -> void* {
             auto* r = pool_record<windows::Dbg_Chunk>();
             *r = {decoded_message(65536), 1};
             return r;
         }},
        {5,
         []() -> void* {
             auto* r = pool_record<windows::Output_Chunk_Msg>();
             *r = {pool_bytes(100), 100, 1};
             return r;
         }},
        {9,
         []() -> void* {
             auto* r = pool_record<windows::Flutter_Enum_Result>();
             // Eight bytes hold the seven characters of the text, newline included, and the
             // closing NUL at index 7.
             char* err = pool_bytes(8);
             std::memcpy(err, "no sdk\n", 8);
             err[7] = '\0';
             *r = {nullptr, pool_bytes(64), 0, err, 0, 1}; // stdout allocated, nothing in it
             return r;
         }},
        {7,
         []() -> void* {
             auto* r = pool_record<windows::Vm_Message_Msg>();
             *r = {pool_bytes(300), 300, 4};
             return r;
         }},
        {11,
         []() -> void* {
             auto* r = pool_record<windows::Chat_Output_Msg>();
             *r = {nullptr, pool_bytes(4096), 4096};
             return r;
         }},
        {12,
         []() -> void* {
             auto* r = pool_record<windows::Chat_Exit_Msg>();
             *r = {nullptr, 2, 0, 0};
             return r;
         }},
        {13,
         []() -> void* {
             auto* r = pool_record<windows::Hook_Request_Msg>();
             *r = {nullptr, -1, pool_bytes(200)};
             return r;
         }},
        {14,
         []() -> void* {
             auto* r = pool_record<windows::Ghost_Result_Msg>();
             *r = {7, nullptr, 3, pool_bytes(512)};
             return r;
         }},
        {14,
         []() -> void* {
             auto* r = pool_record<windows::Ghost_Result_Msg>();
             *r = {7, nullptr, 3, nullptr}; // curl printed nothing
             return r;
         }},
    };
    windows::Post_Target target = windows::ui_post_target();
    for (const Row& row : rows) {
        size_t before = pool_blocks_in_use();
        void* record = row.make();
        // Makes sure the row did allocate from this pool. Otherwise the count would match
        // afterwards even if nothing had been released.
        ASSERT_GT(pool_blocks_in_use(), before);
        // From here the message carries the only use of the record: window_proc releases it, and
        // the test must not touch it again.
        ASSERT_TRUE(windows::post_message(target, windows::WM_APP + row.offset, 0,
                                          reinterpret_cast<intptr_t>(record)));
        platform::event_loop::Message m;
        ASSERT_TRUE(platform::event_loop::take(m));
        windows::window_proc(m.id, m.wparam, m.lparam);
        EXPECT_EQ(pool_blocks_in_use(), before) << "WM_APP+" << row.offset;
    }
    windows::fp_shutdown(windows::app); // the device result made the run session
}

TEST_F(Host, UiStateMarksFollowNestingAndEveryWriteMovesTheHeartbeat) {
    // Static, because the procedure below is a lambda without captures and could not reach a local
    // vector.
    static std::vector<int32_t> seen;
    seen.clear();
    uint64_t beat = windows::ui_heartbeat.load();
    // A handler that handles a timer inside itself: the inner state stays until the outer ends.
    windows::window_proc(windows::WM_APP_RUN_PROC, reinterpret_cast<uintptr_t>(+[](void*) {
                             seen.push_back(windows::ui_state.load());
                             windows::window_proc(windows::WM_TIMER, 0x7777, 0);
                             seen.push_back(windows::ui_state.load());
                             seen.push_back(static_cast<int32_t>(windows::ui_depth));
                         }),
                         0);
    // The outer procedure sees state 1. The timer handled inside sets 5, which is still there
    // after it returns, while the depth is already back to 1. Leaving the inner handler writes no
    // state, so it adds no beat either.
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 5, 1}));
    EXPECT_EQ(windows::ui_state.load(), 0);
    EXPECT_EQ(windows::ui_depth, 0);
    EXPECT_EQ(windows::ui_heartbeat.load(), beat + 3) << "outer entry, inner entry, outer exit";
}

TEST_F(Host, RepaintInTerminalModeOnlyMarksTheFrame) {
    windows::request_repaint();
    EXPECT_TRUE(tui::dirty);
    tui::dirty = false;
    // Outside terminal mode the request takes another path, and the terminal's frame flag has to
    // stay clear.
    windows::tui_mode = false;
    windows::request_repaint();
    EXPECT_FALSE(tui::dirty);
}

TEST_F(Host, ServiceTickStartsAndStopsTheMcpServerByTheSetting) {
    // The setting is on but the front end is not ready, so the first tick must start nothing. The
    // later ticks differ only in the flag or the setting.
    windows::frontend_ready = false;
    editor::mcp_enabled = true;
    windows::service_tick();
    EXPECT_FALSE(editor::mcp_server_up) << "nothing before the pane tree exists";

    windows::frontend_ready = true;
    windows::service_tick();
    EXPECT_TRUE(editor::mcp_server_up);
    EXPECT_TRUE(chat::mcp_running);
    editor::mcp_enabled = false;
    windows::service_tick();
    EXPECT_FALSE(editor::mcp_server_up) << "turning the setting off stops the server";
    EXPECT_FALSE(chat::mcp_running);
    // Put back by hand, since the fixture does not reset this setting and later tests would find
    // the server switched off.
    editor::mcp_enabled = true;
}

TEST_F(Host, AMentionWithoutTheServerIsDroppedWithAMessage) {
    panetree::create();
    editor::Editor* e = panetree::leaf_active_editor(panetree::state->tabs[0].root);
    windows::frontend_ready = true;
    editor::mcp_enabled = false;
    editor::pending_mention = e;
    // Emptied first, so that the one popup counted below is the one this tick adds.
    editor::status_popups.count = 0;
    windows::service_tick();
    // The mention is cleared as well as reported, so a later tick does not repeat the message. The
    // same text goes to the editor's own status and to a popup.
    EXPECT_EQ(editor::pending_mention, nullptr);
    EXPECT_EQ(e->status.view(), "E: the MCP server is not running (:mcp)");
    ASSERT_EQ(editor::status_popups.count, 1);
    EXPECT_EQ(std::string_view(editor::status_popups.entries[0].text),
              "E: the MCP server is not running (:mcp)");
    EXPECT_EQ(editor::status_popups.entries[0].duration, 3000);
    EXPECT_TRUE(tui::dirty);
    editor::mcp_enabled = true;
    panetree::destroy();
}

TEST_F(Host, LastWindowAndFirstModifiedEditor) {
    panetree::create();
    auto& t = *panetree::state;
    panetree::Pane* root = t.tabs[0].root;
    EXPECT_TRUE(windows::is_last_window());
    EXPECT_EQ(windows::first_modified_editor(), nullptr);

    editor::Editor* floating = editor::editor_create();
    floating->modified = true;
    // The float is entered by hand, so it is open without having the focus. That lets the search
    // and the focus be checked separately.
    t.floats[0].editor = floating;
    t.float_count = 1;
    EXPECT_EQ(windows::first_modified_editor(), nullptr) << "floats are not searched";
    t.focused_float = 0;
    EXPECT_FALSE(windows::is_last_window());
    // With -1 no float has the focus, so the next false from is_last_window comes from the second
    // editor alone.
    t.focused_float = -1;

    editor::Editor* second = editor::editor_create();
    second->modified = true;
    // Slot 1 is filled before count makes it visible to the search. The modified float is still
    // open, and the answer must be this editor instead.
    root->editors[1] = second;
    root->count = 2;
    EXPECT_FALSE(windows::is_last_window());
    EXPECT_EQ(windows::first_modified_editor(), second);
    panetree::destroy();
}

TEST(RenderSnapshotArgs, ValuesAreCheckedAndStored) {
    // The edges of each range are tried: 255 passes as the first tolerance and 256 does not,
    // 600000 passes as a delay and 600001 does not. Numbers may carry a 0x or 0b prefix. An
    // unknown render-snapshot flag is accepted, not refused.
    struct Case {
        const char* arg;
        bool ok;
    } cases[] = {
        {"--render-snapshot=out.snap", true},
        {"--render-snapshot=", false},
        {"--render-snapshot-compare=", false},
        {"--render-snapshot-split=", false},
        {"--render-snapshot-tolerance=255:0x10", true},
        {"--render-snapshot-tolerance=256:1", false},
        {"--render-snapshot-tolerance=:1", false},
        {"--render-snapshot-tolerance=4", false},
        {"--render-snapshot-tolerance=4:-1", false},
        {"--render-snapshot-tolerance=4:x", false},
        {"--render-snapshot-delay=600000", true},
        {"--render-snapshot-delay=600001", false},
        {"--render-snapshot-delay=0b101", true},
        {"--render-snapshot-unknown-flag", true},
    };
    for (const Case& c : cases) {
        windows::Render_Snapshot_Settings s;
        EXPECT_EQ(windows::parse_render_snapshot_arg(c.arg, s), c.ok) << c.arg;
    }
    windows::Render_Snapshot_Settings s;
    // The two halves around the colon are stored apart, 7 as written and 0x10 as 16.
    ASSERT_TRUE(windows::parse_render_snapshot_arg("--render-snapshot-tolerance=7:0x10", s));
    EXPECT_EQ(s.tolerance[0], 7);
    EXPECT_EQ(s.tolerance[1], 16);
    ASSERT_TRUE(windows::parse_render_snapshot_arg("--render-snapshot-compare=a.snap", s));
    EXPECT_EQ(s.mode, 2);
    EXPECT_EQ(s.path, "a.snap");
}

} // namespace
