/*
 * Turns the recorded paint list into quads and scissor batches in gpu_frame, all or nothing. An
 * attempt applies a pending atlas reset, empties the arrays and walks the commands in order;
 * shapes become quads directly, while text goes through the engine, whose runs arrive at the glyph
 * sink as records and are then looked up in the atlas. Quads pile up in one array, and each clip
 * change closes a batch over those added since the last. Leaving the walk early keeps frame_built
 * false, so quads already pushed do not count as a frame.
 */
#include "windows/paint/gpu_frame.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/editor/cmd_settings.h"
#include "windows/base/app.h"
#include "windows/paint/glyph_atlas.h"
#include "windows/paint/text_measure.h"

namespace windows {

Gpu_Frame gpu_frame;

namespace {

struct Scissor {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width == 0 || height == 0; }
};

// A quad that finds no memory is dropped and the frame goes on, as the callers here do not look at
// the result.
bool push(const Gpu_Instance& instance) {
    try {
        gpu_frame.instances.push_back(instance);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void set_color(Gpu_Instance& g, const Paint_Color& c) {
    g.color[0] = c.r, g.color[1] = c.g, g.color[2] = c.b, g.color[3] = c.a;
}

// A filled ellipse passes a half width of 0. The quad reaches half_width + 1 beyond the ellipse on
// every side, so the outer half of a stroke lies within it. For a rectangle from (10, 10) to (30,
// 20) and half width 1, the centre is (20, 15), the radii 10 and 5, and the quad starts at (8, 8),
// 24 wide and 14 high.
void push_ellipse(const Paint_Command& c, float half_width) {
    float cx = (c.rect.x0 + c.rect.x1) / 2, cy = (c.rect.y0 + c.rect.y1) / 2;
    float rx = (c.rect.x1 - c.rect.x0) / 2, ry = (c.rect.y1 - c.rect.y0) / 2;
    float m = half_width + 1;
    Gpu_Instance g;
    g.rect[0] = cx - rx - m, g.rect[1] = cy - ry - m, g.rect[2] = 2 * (rx + m),
    g.rect[3] = 2 * (ry + m);
    g.shape[0] = cx, g.shape[1] = cy, g.shape[2] = rx, g.shape[3] = ry;
    set_color(g, c.color);
    g.params[0] = gpu_kind_ellipse, g.params[1] = half_width;
    push(g);
}

void push_segment(Paint_Point a, Paint_Point b, float h, const Paint_Color& color) {
    // Axis-parallel segments are plain rectangles ending exactly at their endpoints.
    if (a.y == b.y) {
        gpu_push_instance(std::min(a.x, b.x), a.y - h, std::max(a.x, b.x), a.y + h, color);
        return;
    }
    if (a.x == b.x) {
        gpu_push_instance(a.x - h, std::min(a.y, b.y), a.x + h, std::max(a.y, b.y), color);
        return;
    }
    // The quad is the bounding box widened by the half width and one pixel more, while the shape
    // keeps the true endpoints.
    float m = h + 1;
    float x0 = std::min(a.x, b.x) - m, y0 = std::min(a.y, b.y) - m;
    float x1 = std::max(a.x, b.x) + m, y1 = std::max(a.y, b.y) + m;
    Gpu_Instance g;
    g.rect[0] = x0, g.rect[1] = y0, g.rect[2] = x1 - x0, g.rect[3] = y1 - y0;
    g.shape[0] = a.x, g.shape[1] = a.y, g.shape[2] = b.x, g.shape[3] = b.y;
    set_color(g, color);
    g.params[0] = gpu_kind_segment, g.params[1] = h;
    push(g);
}

// A clip rectangle in whole pixels within the client area, intersected with `current`.
Scissor clip_scissor(const App& window, const Paint_Rect& r, const Scissor& current) {
    // Near edges are cut down to whole pixels and far edges rounded: 10.7 to 20.4 becomes 10 to
    // 20, and a far edge of 20.5 becomes 21.
    int64_t left = std::max<int64_t>(0, int64_t(r.x0)), top = std::max<int64_t>(0, int64_t(r.y0));
    int64_t right = std::min<int64_t>(window.client_width, int64_t(r.x1 + 0.5f));
    int64_t bottom = std::min<int64_t>(window.client_height, int64_t(r.y1 + 0.5f));
    left = std::max<int64_t>(left, current.x);
    top = std::max<int64_t>(top, current.y);
    right = std::min<int64_t>(right, int64_t(current.x) + current.width);
    bottom = std::min<int64_t>(bottom, int64_t(current.y) + current.height);
    // Checked before the subtraction, whose negative result would turn into a huge unsigned size.
    if (right <= left || bottom <= top) return {};
    return {uint32_t(left), uint32_t(top), uint32_t(right - left), uint32_t(bottom - top)};
}

} // namespace

void glyph_sink_run(Glyph_Sink_Context* context, float bx, float by, const Glyph_Run& run) {
    if (!context || !context->records || run.count <= 0 || !run.glyphs) return;
    // Only the GPU path turns these runs away; a context that draws all takes them as placed.
    if (!context->draw_all && (run.sideways || run.bidi_level % 2 == 1)) {
        context->unsupported = true;
        return;
    }
    // A context that draws all looks for the font first and adds it only while the table has room,
    // so later fonts go to its own list. The GPU path has no such list and gives up when the table
    // refuses the font.
    int32_t font = context->draw_all ? glyph_font_find(run.face, run.em_size) : -1;
    if (font < 0 &&
        (!context->draw_all || glyph_atlas.fonts.size() < size_t(glyph_font_table_size)))
        font = glyph_font_intern(run.face, run.em_size);
    if (font < 0 && context->draw_all) {
        std::vector<Glyph_Font_Entry>& own = context->own_fonts;
        size_t k = 0;
        while (k < own.size() && !(own[k].face == run.face && own[k].em_size == run.em_size)) k++;
        try {
            if (k == own.size()) own.push_back({run.face, run.em_size});
        } catch (const std::bad_alloc&) {
            return;
        }
        // A record holds its font in 16 bits, so an index whose number would not fit ends the run
        // here instead of being cut to another font's number.
        if (k > size_t(UINT16_MAX - glyph_font_table_size)) return;
        font = int32_t(glyph_font_table_size + k);
    }
    if (font < 0) {
        context->unsupported = true;
        return;
    }
    // Each glyph is placed at the pen before its advance is added: from 10 with advances 5 and 7,
    // the glyphs stand at 10 and 15 and the pen ends at 22. Offsets move a glyph without moving
    // the pen.
    float pen = bx;
    for (int64_t i = 0; i < run.count; i++) {
        float dx = run.offsets ? run.offsets[i][0] : 0, dy = run.offsets ? run.offsets[i][1] : 0;
        try {
            // The ascender offset points up while y grows downwards, hence the minus.
            context->records->push_back({uint16_t(font), run.glyphs[i], pen + dx, by - dy});
        } catch (const std::bad_alloc&) {
            context->unsupported = true;
            return;
        }
        if (run.advances) pen += run.advances[i];
    }
    context->runs++;
    context->glyphs += run.count;
}

bool draw_command_glyphs(const Text_Engine& engine, const Paint_Command& command, float box_width,
                         float box_height, bool wrap, bool no_ligatures, Glyph_Sink_Context* sink) {
    // An engine without a cell layout draws such text with its ordinary one. The command's range
    // must lie within the text pool; it is not checked here.
    auto draw = command.text_flags() & paint_text_in_cells && engine.draw_cell_glyphs
                    ? engine.draw_cell_glyphs
                    : engine.draw_glyphs;
    return draw(engine.context, paint_list.text.data() + command.start, command.count, box_width,
                box_height, wrap, no_ligatures, sink);
}

void glyph_sink_unsupported(Glyph_Sink_Context* context) {
    if (context) context->unsupported = true;
}

void gpu_push_instance(float x0, float y0, float x1, float y1, const Paint_Color& color) {
    // Lets callers pass degenerate shapes freely, such as the sides of a stroked rectangle lower
    // than its line is thick.
    if (x1 <= x0 || y1 <= y0) return;
    Gpu_Instance g;
    g.rect[0] = x0, g.rect[1] = y0, g.rect[2] = x1 - x0, g.rect[3] = y1 - y0;
    set_color(g, color);
    g.params[0] = gpu_kind_solid;
    push(g);
    gpu_frame.rects++;
}

// A false return may leave quads of the run's first glyphs in the frame, so the caller must give
// up the whole frame.
bool glyph_run_to_gpu(const App& window, const Paint_Command& command, float x, float y,
                      float box_width, float box_height, bool confined) {
    if (command.count == 0) return true;
    const Text_Engine* engine = window.text_engine;
    if (!engine || !engine->draw_glyphs) return false;
    std::vector<Glyph_Record>& records = gpu_frame.glyph_scratch;
    records.clear();
    Glyph_Sink_Context sink;
    sink.records = &records;
    // Widened before adding, so a large start and count cannot wrap round and pass.
    if (size_t(command.start) + command.count > paint_list.text.size()) return false;
    if (!draw_command_glyphs(*engine, command, box_width, box_height, confined,
                             editor::no_ligatures, &sink))
        return false;
    if (sink.unsupported) return false;
    const float side = float(glyph_atlas.side);
    for (const Glyph_Record& r : records) {
        float px = x + r.x, py = y + r.y;
        // The position splits into a whole pixel, which places the quad, and a quarter pixel bin,
        // which picks the bitmap: 10.3 gives pixel 10 and bin 1.
        float fx = std::floor(px);
        int bin = glyph_subpixel_bin(px);
        Glyph_Slot slot;
        // Only a miss costs a rasterisation. If that fails too, the frame is declined.
        if (!glyph_atlas_slot(r.font, r.glyph, bin, &slot) &&
            !glyph_atlas_rasterise(r.font, r.glyph, bin, &slot))
            return false;
        // Blank glyphs need no quad; their advance is already in the positions of the records
        // after them.
        if (slot.empty || slot.width == 0 || slot.height == 0) continue;
        Gpu_Instance g;
        g.rect[0] = fx + slot.left;
        // Vertically there are no bins, so the baseline is rounded to a whole pixel: 20.6 gives
        // 21, and a top of -2 puts the quad at 19.
        g.rect[1] = std::trunc(py + 0.5f) + slot.top;
        g.rect[2] = slot.width, g.rect[3] = slot.height;
        // Atlas coordinates are fractions of the side and leave out the border: a slot at x = 1, 4
        // wide, in a side of 64 runs from 1/64 to 5/64.
        g.shape[0] = slot.x / side, g.shape[1] = slot.y / side;
        g.shape[2] = (slot.x + slot.width) / side, g.shape[3] = (slot.y + slot.height) / side;
        set_color(g, command.color);
        g.params[0] = gpu_kind_glyph;
        gpu_frame.glyphs++;
        push(g);
    }
    return true;
}

void gpu_frame_build(const App& window) {
    Gpu_Frame& f = gpu_frame;
    f.frame_built = false;
    Scissor current{0, 0, uint32_t(std::max(0, window.client_width)),
                    uint32_t(std::max(0, window.client_height))};
    Scissor saved[32];
    int depth = 0;
    size_t batch_start = f.instances.size();
    // Uses the scissor in force at the call, so it must run before current changes. Under an empty
    // scissor the quads stay in the array but no batch refers to them.
    auto close_batch = [&] {
        if (f.instances.size() > batch_start && !current.empty()) {
            try {
                f.batches.push_back({current.x, current.y, current.width, current.height,
                                     int64_t(batch_start),
                                     int64_t(f.instances.size() - batch_start)});
            } catch (const std::bad_alloc&) {
                // The batch is lost with its instances; the rest of the frame still draws.
            }
        }
        // Moves on even when no batch was made, or the skipped quads would join the next one under
        // the wrong scissor.
        batch_start = f.instances.size();
    };
    for (const Paint_Command& c : paint_list.commands) {
        switch (c.kind()) {
        case Paint_Kind::Fill_Rect:
            gpu_push_instance(c.rect.x0, c.rect.y0, c.rect.x1, c.rect.y1, c.color);
            break;
        case Paint_Kind::Stroke_Rect: {
            // The sides run only between the top and bottom bands, so no corner is painted twice,
            // which would show in a translucent colour. For (10, 10) to (30, 20) and width 2, the
            // top band is (9, 9) to (31, 11) and the left side (9, 11) to (11, 19).
            float z = c.width / 2;
            const Paint_Rect& r = c.rect;
            gpu_push_instance(r.x0 - z, r.y0 - z, r.x1 + z, r.y0 + z, c.color);
            gpu_push_instance(r.x0 - z, r.y1 - z, r.x1 + z, r.y1 + z, c.color);
            gpu_push_instance(r.x0 - z, r.y0 + z, r.x0 + z, r.y1 - z, c.color);
            gpu_push_instance(r.x1 - z, r.y0 + z, r.x1 + z, r.y1 - z, c.color);
            break;
        }
        case Paint_Kind::Fill_Ellipse: push_ellipse(c, 0); break;
        case Paint_Kind::Stroke_Ellipse: push_ellipse(c, c.width / 2); break;
        case Paint_Kind::Path:
            // A path with under two points, or with points outside the pool, draws nothing but
            // does not decline the frame.
            if (c.count >= 2 && size_t(c.start) + c.count <= paint_list.points.size())
                for (uint32_t i = 1; i < c.count; i++)
                    push_segment(paint_list.points[c.start + i - 1], paint_list.points[c.start + i],
                                 c.width / 2, c.color);
            break;
        case Paint_Kind::Push_Clip: {
            // Nesting beyond the 32 saved scissors, or an unknown clip rectangle, declines the
            // frame.
            if (depth == 32 || c.start >= paint_list.clip_rects.size()) return;
            close_batch();
            saved[depth++] = current;
            // Cutting with the current scissor means a nested clip can only shrink the area.
            current = clip_scissor(window, paint_list.clip_rects[c.start], current);
            break;
        }
        case Paint_Kind::Pop_Clip:
            if (depth == 0) return;
            close_batch();
            current = saved[--depth];
            break;
        case Paint_Kind::Text: {
            bool boxed = c.text_flags() & paint_text_boxed;
            float w = boxed ? c.rect.x1 - c.rect.x0 : 100000.0f;
            float h = boxed ? c.rect.y1 - c.rect.y0 : window.line_height + 4;
            if (!glyph_run_to_gpu(window, c, c.point.x, c.point.y, w, h, false)) return;
            break;
        }
        case Paint_Kind::Text_In_Rect: {
            // This text has a scissor of its own, so the quads before it are closed under the
            // current one. current itself stays as it is for the commands that follow.
            close_batch();
            Scissor rect = clip_scissor(window, c.rect, current);
            if (!glyph_run_to_gpu(window, c, c.rect.x0, c.rect.y0, c.rect.x1 - c.rect.x0,
                                  c.rect.y1 - c.rect.y0, true))
                return;
            if (f.instances.size() > batch_start && !rect.empty()) {
                try {
                    f.batches.push_back({rect.x, rect.y, rect.width, rect.height,
                                         int64_t(batch_start),
                                         int64_t(f.instances.size() - batch_start)});
                } catch (const std::bad_alloc&) {
                }
            }
            batch_start = f.instances.size();
            break;
        }
        default: break;
        }
    }
    close_batch();
    // A clip left open declines the frame, and so does a reset asked for by now, since the next
    // attempt will empty the atlas.
    f.frame_built = depth == 0 && !glyph_atlas.reset_requested;
}

bool gpu_frame_attempt(const App& window) {
    Gpu_Frame& f = gpu_frame;
    // The reset belongs here, before any quad exists, because quads hold atlas coordinates that a
    // reset makes meaningless.
    if (glyph_atlas.reset_requested) glyph_atlas_reset();
    try {
        // Emptying the arrays below keeps their capacity, so once a reservation has succeeded it
        // is not repeated.
        if (f.instances.capacity() == 0) f.instances.reserve(16384);
        if (f.batches.capacity() == 0) f.batches.reserve(256);
        if (f.glyph_scratch.capacity() == 0) f.glyph_scratch.reserve(512);
    } catch (const std::bad_alloc&) {
        // They grow when they can.
    }
    f.instances.clear();
    f.batches.clear();
    f.rects = 0;
    f.glyphs = 0;
    f.frame_built = false;
    // When nothing is to be converted, frame_built stays false and the attempt counts as declined.
    if (window.client_width > 0 && window.client_height > 0 && !paint_list.commands.empty() &&
        paint_list.clip_depth == 0)
        gpu_frame_build(window);
    return f.frame_built;
}

} // namespace windows
