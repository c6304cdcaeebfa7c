/*
 * Reads raw pixel files, compares them with each other or with a frame in memory, and reports each
 * outcome as a line of text. Both comparisons load a file whole, accept its header before touching
 * a pixel, require equal sizes and then use the same row-by-row diff; they differ in how its
 * counts become a verdict. The frame comparison takes its path and tolerance from the global
 * settings, so the argument parser must have filled them first. The counters are a second global,
 * read here only to be printed.
 */
#include "windows/paint/render_snapshot.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/cmdline/parse_int.h"
#include "core/editor/run_command.h"
#include "core/elog/elog.h"
#include "platform/fs.h"

namespace windows {

// Starts at zero, so a process that has painted nothing prints zeros.
Gpu_Stats gpu_stats;

Render_Snapshot_Settings render_snapshot_settings;

namespace {

// Eight single characters rather than a string literal, which would need a ninth place for its
// terminator. The header check compares exactly these 8 bytes.
constexpr char snapshot_magic[8] = {'E', 'D', 'S', 'N', 'A', 'P', '0', '1'};

// Puts the value together from single bytes, so neither the host's byte order nor the alignment of
// p matters: 30 20 10 FF gives 0xFF102030. Each byte is widened before the shift, because shifting
// a promoted int by 24 could overflow into its sign.
uint32_t read_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string quoted(std::string_view text) {
    return editor::_quote_text(text);
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first measures, the second writes into a string of that length, so a
// long path is not cut off.
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up `args`, so the second pass needs its own copy, made beforehand.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    // A negative count means a formatting error and yields an empty string.
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    // The size passed counts the terminator, which lands on the null the string already keeps
    // behind its last character.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

// A whole snapshot file in memory, freed with the object. The size is bounded before anything
// is allocated, and only a regular file is opened: a FIFO or a device never blocks the read.
struct Snapshot_File {
    char* data = nullptr;
    int64_t size = 0;
    Snapshot_File() = default;
    // The destructor frees the buffer, so a copied object would free it a second time.
    Snapshot_File(const Snapshot_File&) = delete;
    Snapshot_File& operator=(const Snapshot_File&) = delete;
    ~Snapshot_File() { std::free(data); }
    std::string_view bytes() const { return {data, size_t(size)}; }
    // Points behind the 16 header bytes and is meaningful only once snapshot_parse_header has
    // accepted the file.
    const uint8_t* pixels() const { return reinterpret_cast<const uint8_t*>(data) + 16; }
};

// Expects a fresh `out`, since a buffer already in it would be overwritten and not freed. On
// success the object owns the buffer; on failure it stays empty.
bool read_snapshot_file(const std::string& path, Snapshot_File& out) {
    // The buffer comes from malloc because the Snapshot_File destructor releases it with free.
    platform::fs::Regular_File f = platform::fs::read_regular_file(
        path, snapshot_max_file, [](size_t n) { return std::malloc(n); }, std::free);
    if (f.error != platform::fs::Read_Error::None) {
        // On an error there may or may not be a buffer; free accepts null, so both cases end here.
        std::free(f.data);
        return false;
    }
    out.data = f.data;
    out.size = f.size;
    return true;
}

std::string bounds_text(const Snapshot_Diff& d) {
    // The bounds are whole numbers held as doubles, so printing no decimals loses nothing.
    return format("%.0f,%.0f,%.0f,%.0f", d.bounds_x, d.bounds_y, d.bounds_width, d.bounds_height);
}

// The separator between the two paths of "<a>:<b>": the colon before a second path that starts
// with a drive letter ("C:/x.snap:D:/y.snap"), else the first colon.
size_t path_separator(std::string_view paths) {
    // In "C:/x.snap:D:/y.snap" the colon at 1 fails, as no colon stands at 3; the one at 9 fits,
    // with a colon at 11 and a slash at 12. The pattern needs four characters, hence the size
    // check.
    if (paths.size() >= 4)
        for (size_t i = 0; i + 3 < paths.size(); i++)
            if (paths[i] == ':' && paths[i + 2] == ':' &&
                (paths[i + 3] == '/' || paths[i + 3] == '\\'))
                return i;
    // Without a drive letter in second place the first colon splits: "C::a.snap" becomes "C" and
    // ":a.snap". With no colon at all the result is npos, which the caller reports as a usage
    // error.
    return paths.find(':');
}

} // namespace

Snapshot_Header snapshot_parse_header(std::string_view file) {
    // The length test stands first because the comparison and both size fields read within the
    // first 16 bytes.
    if (file.size() < 16 || std::memcmp(file.data(), snapshot_magic, 8) != 0) return {};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data());
    uint32_t width = read_u32(p + 8), height = read_u32(p + 12);
    // A bare header with a zero size would otherwise pass the count below, as 0 pixels match 0
    // bytes.
    if (width == 0 || height == 0) return {};
    // width x height fits in 64 bits; times 4 it may not, so the byte count is divided instead.
    uint64_t body = file.size() - 16;
    // A 3 x 2 file has 40 bytes: 24 after the header, divided by 4 is 6 = 3 x 2. The remainder
    // test is needed because division alone would let up to three extra bytes through.
    if (body % 4 != 0 || body / 4 != uint64_t(width) * uint64_t(height)) return {};
    return {true, width, height};
}

Snapshot_Diff snapshot_pixel_diff(const uint8_t* a, int64_t a_stride, const uint8_t* b,
                                  int64_t b_stride, int64_t width, int64_t height,
                                  int64_t tolerance) {
    Snapshot_Diff d;
    // Set before the early return, so a null buffer still reports the pixel count, with no
    // mismatch.
    d.pixels = width * height;
    if (width <= 0 || height <= 0 || !a || !b) return d;
    int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    for (int64_t y = 0; y < height; y++) {
        const uint8_t* ra = a + y * a_stride;
        const uint8_t* rb = b + y * b_stride;
        // Most rows of two frames are equal: those cost one comparison of memory.
        if (std::memcmp(ra, rb, size_t(width) * 4) == 0) continue;
        for (int64_t x = 0; x < width; x++) {
            const uint8_t* pa = ra + x * 4;
            const uint8_t* pb = rb + x * 4;
            if (std::memcmp(pa, pb, 4) == 0) continue;
            int64_t colour = 0;
            // The bytes are promoted to int before the subtraction, so the difference may be
            // negative and abs gives its size. Channels 0 to 2 are the colour; alpha joins in only
            // for `all`.
            for (int c = 0; c < 3; c++) colour = std::max<int64_t>(colour, std::abs(pa[c] - pb[c]));
            int64_t all = std::max<int64_t>(colour, std::abs(pa[3] - pb[3]));
            // The first difference starts the box at a single pixel. Rows are visited from the
            // top, so min_y is final from here on, and later hits can only move max_y down.
            if (d.mismatch == 0) {
                d.first_a = read_u32(pa);
                d.first_b = read_u32(pb);
                min_x = max_x = x;
                min_y = max_y = y;
            } else {
                min_x = std::min(min_x, x);
                max_x = std::max(max_x, x);
                max_y = y;
            }
            d.mismatch++;
            d.max_channel_delta = std::max(d.max_channel_delta, all);
            // Strictly greater: with tolerance 5 a step of 5 is not visible, a step of 6 is.
            if (colour > tolerance) d.visible++;
        }
    }
    if (d.mismatch > 0) {
        // Both ends belong to the box, hence the + 1: columns 2 to 9 are 8 wide. Without a
        // mismatch all four values stay 0.
        d.bounds_x = double(min_x);
        d.bounds_y = double(min_y);
        d.bounds_width = double(max_x - min_x + 1);
        d.bounds_height = double(max_y - min_y + 1);
    }
    return d;
}

void snapshot_report(std::string_view line) {
    elog::write(elog::Level::Info, "win/render-snapshot", line);
    // Written by length, since a string_view need not end in a null.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed at once, so the line is out even if the process then ends without flushing stdio.
    std::fflush(stdout);
}

void snapshot_report_error(std::string_view message) {
    snapshot_report("RENDER_SNAPSHOT error=" + quoted(message));
}

std::string gpu_stats_text() {
    const Gpu_Stats& s = gpu_stats;
    // The order and names here form the tail of the capture line and the second line of a
    // comparison, and the tests compare that text literally. The casts match %lld whatever type
    // int64_t is on the platform.
    return format("gpu_used=%lld fell_back=%lld instances=%lld batches=%lld rects=%lld glyphs=%lld "
                  "atlas_fill=%.3f resets=%lld",
                  (long long)s.gpu_used, (long long)s.fell_back, (long long)s.instances,
                  (long long)s.batches, (long long)s.rects, (long long)s.glyphs, s.atlas_fill,
                  (long long)s.atlas_resets);
}

int render_snapshot_diff_files(std::string_view request) {
    // Taken apart from the right, since paths may contain colons and the numbers may not. In
    // "a:b:0:1" the last colon is at 5 and the one before at 3, which gives limit 1, delta 0 and
    // paths "a:b".
    size_t last = request.rfind(':');
    // With the last colon at 0, last - 1 would wrap round to npos and the search would find the
    // same colon again, so that case counts as having no second one.
    size_t second = last == std::string_view::npos || last == 0 ? std::string_view::npos
                                                                : request.rfind(':', last - 1);
    std::optional<int64_t> delta, limit;
    std::string_view paths;
    if (second != std::string_view::npos) {
        limit = cmdline::parse_int(request.substr(last + 1));
        delta = cmdline::parse_int(request.substr(second + 1, last - second - 1));
        paths = request.substr(0, second);
    }
    size_t sep = path_separator(paths);
    // Numbers that did not parse and numbers that were not there both leave the optionals empty,
    // so one message covers them.
    if (!delta || !limit || sep == std::string_view::npos) {
        snapshot_report_error("--render-diff needs <a>:<b>:<delta>:<max-pixels>");
        return 2;
    }
    // A channel is one byte, so no difference can exceed 255. Checking this before any file is
    // opened makes a bad range win over a missing file.
    if (*delta < 0 || *delta > 255 || *limit < 0) {
        snapshot_report_error("--render-diff needs a delta of 0..255 and a non-negative limit");
        return 2;
    }
    std::string path_a(paths.substr(0, sep)), path_b(paths.substr(sep + 1));
    Snapshot_File a, b;
    if (!read_snapshot_file(path_a, a)) {
        snapshot_report_error("could not read " + quoted(path_a));
        return 2;
    }
    if (!read_snapshot_file(path_b, b)) {
        snapshot_report_error("could not read " + quoted(path_b));
        return 2;
    }
    Snapshot_Header ha = snapshot_parse_header(a.bytes()), hb = snapshot_parse_header(b.bytes());
    if (!ha.ok || !hb.ok) {
        snapshot_report_error("one of the inputs is not a readable snapshot");
        return 2;
    }
    // Both files are valid here, so unequal sizes are a difference with code 1, not an error with
    // code 2. The diff below needs equal sizes, as it walks both buffers with one width and
    // height.
    if (ha.width != hb.width || ha.height != hb.height) {
        snapshot_report(format("RENDER_DIFF result=size-mismatch a=%ux%u b=%ux%u", ha.width,
                               ha.height, hb.width, hb.height));
        return 1;
    }
    int64_t stride = int64_t(ha.width) * 4;
    Snapshot_Diff d =
        snapshot_pixel_diff(a.pixels(), stride, b.pixels(), stride, ha.width, ha.height, *delta);
    // The limit itself is still allowed. Only visible pixels count, so files that differ in alpha
    // alone match here even at delta 0, unlike in render_snapshot_compare.
    bool differ = d.visible > *limit;
    snapshot_report(format("RENDER_DIFF result=%s pixels=%lld mismatch=%lld visible=%lld "
                           "tolerance=%lld:%lld bounds=%s max_channel_delta=%lld",
                           differ ? "differ" : "match", (long long)d.pixels, (long long)d.mismatch,
                           (long long)d.visible, (long long)*delta, (long long)*limit,
                           bounds_text(d).c_str(), (long long)d.max_channel_delta));
    return differ ? 1 : 0;
}

// `pixels` must hold width x height x 4 bytes without row padding, because the rows are walked at
// a stride of width x 4.
int render_snapshot_compare(const uint8_t* pixels, int64_t width, int64_t height) {
    const Render_Snapshot_Settings& h = render_snapshot_settings;
    Snapshot_File ref;
    if (!read_snapshot_file(h.path, ref)) {
        snapshot_report_error("could not read " + quoted(h.path));
        return 2;
    }
    Snapshot_Header hr = snapshot_parse_header(ref.bytes());
    if (!hr.ok) {
        snapshot_report_error(quoted(h.path) + " is not a readable snapshot");
        return 2;
    }
    if (int64_t(hr.width) != width || int64_t(hr.height) != height) {
        snapshot_report(format("RENDER_SNAPSHOT compare=%s result=size-mismatch reference=%ux%u "
                               "actual=%lldx%lld",
                               quoted(h.path).c_str(), hr.width, hr.height, (long long)width,
                               (long long)height));
        return 1;
    }
    int64_t delta = h.tolerance[0], limit = h.tolerance[1];
    // The captured frame goes in first and the reference second, which is what makes first_a the
    // actual and first_b the expected pixel in the report.
    Snapshot_Diff d =
        snapshot_pixel_diff(pixels, width * 4, ref.pixels(), width * 4, width, height, delta);
    // A delta of 0 asks for exact equality: alpha counts and the limit is ignored. From 1 on only
    // visible pixels count: four pixels that differ in alpha alone fail at 0:0 but pass at 1:0.
    bool match = delta <= 0 ? d.mismatch == 0 : d.visible <= limit;
    snapshot_report(format("RENDER_SNAPSHOT compare=%s result=%s pixels=%lld mismatch=%lld "
                           "visible=%lld tolerance=%lld:%lld bounds=%s first_actual=%08x "
                           "first_expected=%08x max_channel_delta=%lld",
                           quoted(h.path).c_str(), match ? "match" : "differ", (long long)d.pixels,
                           (long long)d.mismatch, (long long)d.visible, (long long)delta,
                           (long long)limit, bounds_text(d).c_str(), d.first_a, d.first_b,
                           (long long)d.max_channel_delta));
    // The counters follow as a second line only after a pixel comparison; errors and size
    // mismatches return earlier.
    snapshot_report(gpu_stats_text());
    return match ? 0 : 1;
}

bool parse_render_snapshot_arg(std::string_view arg, Render_Snapshot_Settings& out) {
    // Each prefix includes its "=", so "--render-snapshot=" does not match
    // "--render-snapshot-compare=..." and the order of the branches is free. An argument shorter
    // than the prefix just compares unequal.
    auto value_of = [&](std::string_view prefix, std::string_view& value) {
        if (arg.substr(0, prefix.size()) != prefix) return false;
        value = arg.substr(prefix.size());
        return true;
    };
    std::string_view v;
    if (value_of("--render-snapshot-compare=", v)) {
        if (v.empty()) return false;
        // Capture and compare share mode and path, so the later of the two arguments wins.
        out.mode = 2;
        out.path = v;
    } else if (value_of("--render-snapshot-split=", v)) {
        if (v.empty()) return false;
        out.split = true;
        out.split_path = v;
    } else if (value_of("--render-snapshot-tolerance=", v)) {
        size_t colon = v.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        auto a = cmdline::parse_int(v.substr(0, colon));
        auto b = cmdline::parse_int(v.substr(colon + 1));
        // Both numbers are checked before either is stored, so a bad pair leaves the earlier
        // tolerance whole.
        if (!a || !b || *a < 0 || *a > 255 || *b < 0) return false;
        out.tolerance[0] = *a;
        out.tolerance[1] = *b;
    } else if (value_of("--render-snapshot-delay=", v)) {
        auto d = cmdline::parse_int(v);
        // Accepts from 0 up to 600000 milliseconds, which is ten minutes.
        if (!d || *d < 0 || *d > 600000) return false;
        out.delay_ms = *d;
    } else if (value_of("--render-snapshot=", v)) {
        if (v.empty()) return false;
        out.mode = 1;
        out.path = v;
    } else if (arg == "--render-snapshot-tree") {
        out.tree = true;
    } else if (arg == "--render-snapshot-stage") {
        out.stage = true;
    } else if (arg == "--render-no-gpu-frame") {
        out.no_gpu_frame = true;
    }
    return true;
}

} // namespace windows
