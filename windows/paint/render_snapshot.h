#pragma once
// Render snapshots: raw pixel files of a painted frame ("EDSNAP01", width, height, then BGRA
// rows), compared pixel by pixel with each other or with a captured frame. Every result is one
// text line on standard output, also written to the log.
#include <cstdint>
#include <string>
#include <string_view>

namespace windows {

struct Snapshot_Header {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Snapshot_Diff {
    int64_t pixels = 0;
    int64_t mismatch = 0; // pixels that differ in any byte, alpha included
    double bounds_x = 0, bounds_y = 0, bounds_width = 0, bounds_height = 0;
    uint32_t first_a = 0, first_b = 0; // the first differing pixel in row-major order
    int64_t max_channel_delta = 0;     // over all four bytes
    int64_t visible = 0;               // colour difference above the tolerance; alpha ignored
};

// A snapshot file's bytes checked whole: the magic, non-zero sizes and exactly width x height
// pixels after the 16 header bytes. Width and height are 0 when it is not a snapshot.
Snapshot_Header snapshot_parse_header(std::string_view file);

// Compares two pixel buffers of the same width and height (rows `stride` bytes apart).
Snapshot_Diff snapshot_pixel_diff(const uint8_t* a, int64_t a_stride, const uint8_t* b,
                                  int64_t b_stride, int64_t width, int64_t height,
                                  int64_t tolerance);

// `--render-diff=<a>:<b>:<delta>:<max-pixels>` (the text after "="): 0 match, 1 differ or size
// mismatch, 2 usage or read error.
int render_snapshot_diff_files(std::string_view request);

// Captured pixels (tightly packed rows) against the reference file of the harness settings, at
// their tolerance: 0 match, 1 differ, 2 error.
int render_snapshot_compare(const uint8_t* pixels, int64_t width, int64_t height);

// Logs `line` under "win/render-snapshot" and writes it to standard output.
void snapshot_report(std::string_view line);
// Reports `RENDER_SNAPSHOT error="<message>"`.
void snapshot_report_error(std::string_view message);

// The frame builder's and glyph atlas's counters, appended to capture and compare results.
struct Gpu_Stats {
    int64_t gpu_used = 0;  // frames built on the GPU path
    int64_t fell_back = 0; // frames handed back to the direct replay
    int64_t instances = 0, batches = 0, rects = 0, glyphs = 0; // of the last GPU frame
    double atlas_fill = 0;
    int64_t atlas_resets = 0;
};
extern Gpu_Stats gpu_stats;
std::string gpu_stats_text();

// The largest snapshot file read: a 8192 x 8192 frame.
inline constexpr int64_t snapshot_max_file = 16 + int64_t{8192} * 8192 * 4;

// The render-snapshot settings start-up stores for the renderer (from the program's arguments).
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
