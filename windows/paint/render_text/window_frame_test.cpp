// A whole window frame with the real fonts and the window's own composition: the staged scene
// in a split, drawn by the GPU path and by the replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/float/float.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "tests/support/temp_dir.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/main.h"
#include "windows/paint/frame_compose.h"
#include "windows/paint/glyph_atlas.h"
#include "windows/paint/gpu_frame.h"
#include "windows/paint/paint_frame.h"
#include "windows/paint/paint_list.h"
#include "windows/paint/present.h"
#include "windows/paint/render_capture.h"
#include "windows/paint/render_snapshot.h"
#include "windows/paint/render_stage.h"
#include "windows/paint/render_text/reference_frame_test_support.h"
#include "windows/paint/render_text/text_engine.h"

namespace {

struct Window_Frame : render_test::Gpu_Window {
    void SetUp() override {
        open_gpu_window(320, 200);
        if (HasFatalFailure()) return;
        std::string text;
        for (int i = 0; i < 14; i++)
            text += "int value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
        testsupport::write_text(dir / "staged.c", text);
        windows::load_file_into_editor(panetree::focused_editor(), dir / "staged.c");
        windows::render_snapshot_settings.split_path = dir / "staged.c";
        windows::render_snapshot_split_panes();
        render::snapshot_stage();
    }
    void TearDown() override { close_gpu_window(); }
};

// Pixels near an edge of what the frame recorded: where the replay's area coverage of a
// fractional edge (and its clip by pixel centres) meets the GPU path's pixel centres, and the
// ends of lines, flat on one path and round on the other.
std::vector<bool> edge_mask(const windows::Paint_List& list, int w, int h) {
    std::vector<bool> mask(size_t(w) * size_t(h), false);
    auto mark = [&](float x0, float y0, float x1, float y1) {
        int a = std::max(0, int(std::floor(x0)) - 1), b = std::min(w, int(std::ceil(x1)) + 1);
        int c = std::max(0, int(std::floor(y0)) - 1), d = std::min(h, int(std::ceil(y1)) + 1);
        for (int y = c; y < d; y++)
            for (int x = a; x < b; x++) mask[size_t(y) * size_t(w) + size_t(x)] = true;
    };
    auto edges = [&](float x0, float y0, float x1, float y1) {
        mark(x0, y0, x0, y1), mark(x1, y0, x1, y1), mark(x0, y0, x1, y0), mark(x0, y1, x1, y1);
    };
    for (const windows::Paint_Command& c : list.commands) {
        const windows::Paint_Rect& r = c.rect;
        float z = c.width / 2;
        switch (c.kind()) {
        case windows::Paint_Kind::Fill_Rect: edges(r.x0, r.y0, r.x1, r.y1); break;
        case windows::Paint_Kind::Stroke_Rect:
            edges(r.x0 - z, r.y0 - z, r.x1 + z, r.y1 + z);
            edges(r.x0 + z, r.y0 + z, r.x1 - z, r.y1 - z);
            break;
        case windows::Paint_Kind::Path:
            for (uint32_t i = 0; i < c.count; i++) {
                windows::Paint_Point p = list.points[c.start + i];
                mark(p.x - z - 1, p.y - z - 1, p.x + z + 1, p.y + z + 1);
                if (i == 0) continue;
                // An axis-parallel segment is a rectangle on both paths.
                windows::Paint_Point q = list.points[c.start + i - 1];
                if (p.y == q.y) edges(std::min(p.x, q.x), p.y - z, std::max(p.x, q.x), p.y + z);
                if (p.x == q.x) edges(p.x - z, std::min(p.y, q.y), p.x + z, std::max(p.y, q.y));
            }
            break;
        case windows::Paint_Kind::Text_In_Rect:
            // The GPU path confines the text to its box; the replay draws lines that overflow it.
            mark(r.x0, r.y1, r.x1, float(h));
            mark(r.x1, r.y0, float(w), r.y1);
            break;
        case windows::Paint_Kind::Push_Clip: {
            const windows::Paint_Rect& k = list.clip_rects[c.start];
            edges(k.x0, k.y0, k.x1, k.y1);
            break;
        }
        default: break;
        }
    }
    return mask;
}

TEST_F(Window_Frame, TheGpuPathAndTheReplayDifferOnlyAtTheEdgesOfWhatWasRecorded) {
    int64_t used = windows::gpu_frame.gpu_used;
    std::vector<uint8_t> gpu = paint(true);
    ASSERT_EQ(windows::gpu_frame.gpu_used, used + 1) << "the GPU path drew the frame";
    EXPECT_GT(windows::gpu_stats.glyphs, 50);
    // The same frame recorded again, kept to see what it holds, then replayed.
    windows::paint_begin();
    windows::compose_window_frame(windows::app);
    windows::Paint_List recorded = windows::paint_list;
    std::vector<uint8_t> replay = paint(false);
    ASSERT_EQ(gpu.size(), replay.size());
    std::vector<bool> edges = edge_mask(recorded, 320, 200);
    int64_t same = 0, at_edges = 0, elsewhere = 0;
    for (size_t i = 0; i < edges.size(); i++) {
        bool equal = std::memcmp(&gpu[i * 4], &replay[i * 4], 4) == 0;
        same += equal;
        if (!equal) (edges[i] ? at_edges : elsewhere)++;
    }
    EXPECT_EQ(elsewhere, 0) << at_edges << " differ at edges";
    EXPECT_GT(same, 320 * 200 * 9 / 10);
}

TEST_F(Window_Frame, TheStagedFrameIsTheSameEveryTime) {
    std::vector<uint8_t> first = paint(true);
    EXPECT_EQ(paint(true), first);
    std::vector<uint8_t> replayed = paint(false);
    EXPECT_EQ(paint(false), replayed);
    EXPECT_NE(std::count(first.begin(), first.end(), first[0]), int64_t(first.size()))
        << "the frame shows something";
}

// The staged split against its committed reference.
TEST_F(Window_Frame, TheStagedSplitMatchesItsCommittedReference) {
    expect_matches_reference("staged_split.snap");
}

// The staged scene with one of its overlays taken away again is not taken for its reference.
TEST_F(Window_Frame, TheStagedSplitLackingAnOverlayDiffersFromItsReference) {
    struct Loss {
        const char* what;
        void (*take_away)(editor::Editor* e);
    } losses[] = {
        {"selection", [](editor::Editor* e) { e->mode = editor::Mode::Normal; }},
        {"search matches", [](editor::Editor* e) { e->search_pattern.clear(); }},
        {"squiggles", [](editor::Editor* e) { e->diagnostics.clear(); }},
        {"second cursors", [](editor::Editor* e) { e->cursors.clear(); }},
        {"ghost text", [](editor::Editor* e) { e->ghost.clear(); }},
        {"completion float", [](editor::Editor*) { float_::close(); }},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.what);
        render::snapshot_stage();
        loss.take_away(panetree::focused_editor());
        expect_differs_from_reference("staged_split.snap");
    }
}

} // namespace
