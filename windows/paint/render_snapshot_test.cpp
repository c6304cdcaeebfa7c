// Snapshot files: the header check, the pixel comparison, a captured frame against a reference,
// and `editor --render-diff=` run as the built program with its output and exit code read back.
#include "windows/paint/render_snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/temp_dir.h"
#include "windows/main.h"

namespace {

using testsupport::Temp_Dir;

// Writes the lowest byte first, the order read_u32 expects. It overwrites in place, so the four
// bytes from `at` must already exist.
void put_u32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// A snapshot of `w` x `h` pixels, every pixel `fill` (0xAARRGGBB).
std::string snapshot(uint32_t w, uint32_t h, uint32_t fill = 0xFF102030) {
    // The width is widened first, so the byte count is worked out in size_t and not in 32 bits.
    std::string s(16 + size_t(w) * h * 4, '\0');
    std::memcpy(s.data(), "EDSNAP01", 8);
    put_u32(s, 8, w);
    put_u32(s, 12, h);
    // With the lowest byte first, 0xFF102030 lies in memory as 30 20 10 FF: blue, green, red,
    // alpha.
    for (size_t i = 0; i < size_t(w) * h; i++) put_u32(s, 16 + i * 4, fill);
    return s;
}

void set_pixel(std::string& s, uint32_t w, uint32_t x, uint32_t y, uint32_t v) {
    // `w` must be the width the snapshot was made with, as it is not read from the header. Pixel
    // (7, 3) at width 10 is number 37 and starts at byte 16 + 148 = 164.
    put_u32(s, 16 + (size_t(y) * w + x) * 4, v);
}

const uint8_t* pixels_of(const std::string& s) {
    // The pointer is valid only while the string lives and keeps its size, and it assumes at least
    // the 16 header bytes.
    return reinterpret_cast<const uint8_t*>(s.data()) + 16;
}

// Every rejected case must also report width and height 0, so a caller cannot pick up sizes from a
// file that failed the check.
TEST(SnapshotHeader, AcceptsExactlyTheDeclaredPixels) {
    std::string wrapping(16, '\0'); // 2^31 x 2^31 x 4 is 2^64: zero bytes if computed modulo 2^64
    std::memcpy(wrapping.data(), "EDSNAP01", 8);
    put_u32(wrapping, 8, 0x80000000u);
    put_u32(wrapping, 12, 0x80000000u);
    std::string wrong_magic = snapshot(1, 1);
    wrong_magic[7] = '2';
    std::string zero_width = snapshot(2, 2);
    // The four pixels stay in the file, so header and contents disagree as well as the width being
    // zero.
    put_u32(zero_width, 8, 0);
    std::string zero_height = snapshot(2, 2);
    put_u32(zero_height, 12, 0);
    std::string short_one = snapshot(3, 2);
    // Leaves 23 bytes after the header and the next case 25: neither is a multiple of 4, so both
    // fail before the pixel count is compared.
    short_one.pop_back();
    std::string long_one = snapshot(3, 2) + "x";
    std::string swapped = snapshot(3, 2);
    put_u32(swapped, 8, 6); // 6 x 2 would need twice the bytes
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        uint32_t width, height;
    } cases[] = {
        {"one pixel", snapshot(1, 1), true, 1, 1},
        {"3 x 2", snapshot(3, 2), true, 3, 2},
        {"header only, sizes that wrap", wrapping, false, 0, 0},
        {"15 bytes", snapshot(1, 1).substr(0, 15), false, 0, 0},
        {"empty", "", false, 0, 0},
        {"another magic", wrong_magic, false, 0, 0},
        {"zero width", zero_width, false, 0, 0},
        {"zero height", zero_height, false, 0, 0},
        {"one byte short", short_one, false, 0, 0},
        {"one byte long", long_one, false, 0, 0},
        {"size that does not match", swapped, false, 0, 0},
    };
    // Each check carries the case's name, since a bare number would not tell which input failed.
    for (const Case& c : cases) {
        windows::Snapshot_Header h = windows::snapshot_parse_header(c.bytes);
        EXPECT_EQ(h.ok, c.ok) << c.name;
        EXPECT_EQ(h.width, c.width) << c.name;
        EXPECT_EQ(h.height, c.height) << c.name;
    }
}

TEST(SnapshotDiff, CountsBoundsAndTheFirstPixel) {
    const uint32_t w = 10, h = 6;
    std::string a = snapshot(w, h), b = snapshot(w, h);
    // Only the blue byte changes, from 0x30 to 0x31, the smallest difference there is. At
    // tolerance 0 it already counts as visible.
    set_pixel(b, w, 7, 3, 0xFF102031);
    windows::Snapshot_Diff one =
        windows::snapshot_pixel_diff(pixels_of(a), w * 4, pixels_of(b), w * 4, w, h, 0);
    EXPECT_EQ(one.pixels, 60);
    EXPECT_EQ(one.mismatch, 1);
    EXPECT_EQ(one.visible, 1);
    EXPECT_EQ(one.max_channel_delta, 1);
    EXPECT_EQ(one.first_a, 0xFF102030u);
    EXPECT_EQ(one.first_b, 0xFF102031u);
    EXPECT_EQ(
        std::vector<double>({one.bounds_x, one.bounds_y, one.bounds_width, one.bounds_height}),
        std::vector<double>({7, 3, 1, 1}));

    // A later row with a pixel further left widens the bounds; the first pixel stays the first
    // in row order; a difference at or below the tolerance is not visible.
    set_pixel(b, w, 2, 5, 0xFF1020F0);
    // This change is made in `a`, and red goes from 0x10 to 0x15: exactly the tolerance of 5, so
    // not visible. Row 1 comes before rows 3 and 5, which makes it the first differing pixel.
    set_pixel(a, w, 9, 1, 0xFF152030);
    windows::Snapshot_Diff three =
        windows::snapshot_pixel_diff(pixels_of(a), w * 4, pixels_of(b), w * 4, w, h, 5);
    EXPECT_EQ(three.mismatch, 3);
    EXPECT_EQ(three.visible, 1); // only the blue step of 0xC0
    EXPECT_EQ(three.max_channel_delta, 0xC0);
    EXPECT_EQ(three.first_a, 0xFF152030u);
    // The pixels (9, 1), (7, 3) and (2, 5) span columns 2 to 9 and rows 1 to 5, so the box is 8
    // wide and 5 high.
    EXPECT_EQ(std::vector<double>(
                  {three.bounds_x, three.bounds_y, three.bounds_width, three.bounds_height}),
              std::vector<double>({2, 1, 8, 5}));
}

// The colours are all black and only alpha goes from 255 to 0, so the largest step is 255 while no
// pixel is visible.
TEST(SnapshotDiff, AlphaCountsAsMismatchButNeverAsVisible) {
    std::string a = snapshot(4, 4, 0xFF000000), b = snapshot(4, 4, 0x00000000);
    windows::Snapshot_Diff d =
        windows::snapshot_pixel_diff(pixels_of(a), 16, pixels_of(b), 16, 4, 4, 0);
    EXPECT_EQ(d.mismatch, 16);
    EXPECT_EQ(d.visible, 0);
    EXPECT_EQ(d.max_channel_delta, 255);
}

TEST(SnapshotDiff, FollowsEachBuffersRowStride) {
    // The same 3 x 2 picture, once packed and once in rows of 5 pixels with junk after each row.
    std::string packed = snapshot(3, 2);
    // Each row of 20 bytes holds 12 bytes of pixels and 8 of filler. Reading the second row at 12
    // instead of 20 would hit the filler and show up as a mismatch.
    std::vector<uint8_t> padded(2 * 20, 0xEE);
    for (int y = 0; y < 2; y++)
        std::memcpy(&padded[size_t(y) * 20], pixels_of(packed) + y * 12, 12);
    windows::Snapshot_Diff same =
        windows::snapshot_pixel_diff(pixels_of(packed), 12, padded.data(), 20, 3, 2, 0);
    EXPECT_EQ(same.mismatch, 0);
    EXPECT_EQ(same.pixels, 6);
    // A null buffer is not read: the pixel count is still 6 and nothing is counted as different.
    windows::Snapshot_Diff none =
        windows::snapshot_pixel_diff(nullptr, 12, padded.data(), 20, 3, 2, 0);
    EXPECT_EQ(none.pixels, 6);
    EXPECT_EQ(none.mismatch, 0);
}

// A captured frame against the reference named by the harness settings.
struct Compare : ::testing::Test {
    // Gives each test a folder of its own, in which ref.snap does not exist until the test writes
    // it, and restores the global settings afterwards.
    Temp_Dir dir;
    windows::Render_Snapshot_Settings saved = windows::render_snapshot_settings;
    void TearDown() override { windows::render_snapshot_settings = saved; }
    std::pair<int, std::string> compare(const std::string& captured, int64_t delta, int64_t limit) {
        windows::render_snapshot_settings.path = dir / "ref.snap";
        windows::render_snapshot_settings.tolerance[0] = delta;
        windows::render_snapshot_settings.tolerance[1] = limit;
        // `captured` is itself a snapshot, and its header supplies the frame's size. It has to be
        // a valid one, or the frame would be passed on as 0 x 0.
        windows::Snapshot_Header h = windows::snapshot_parse_header(captured);
        ::testing::internal::CaptureStdout();
        int code = windows::render_snapshot_compare(pixels_of(captured), h.width, h.height);
        return {code, ::testing::internal::GetCapturedStdout()};
    }
};

// The same pair of pictures, differing only in alpha, fails at delta 0 and passes at delta 1.
// Equal pictures then show the values printed when nothing differs.
TEST_F(Compare, DefaultToleranceTakesAnAlphaByteAsADifference) {
    testsupport::write_text(dir / "ref.snap", snapshot(2, 2, 0xFF000000));
    std::string q = "\"" + (dir / "ref.snap") + "\"";
    // All zeros holds only as long as nothing in this process has left counts in the global
    // counters.
    std::string stats = "gpu_used=0 fell_back=0 instances=0 batches=0 rects=0 glyphs=0 "
                        "atlas_fill=0.000 resets=0\n";
    // The captured frame is the transparent one and the reference the opaque one, so 00000000 must
    // appear as actual and ff000000 as expected.
    auto [code, out] = compare(snapshot(2, 2, 0x00000000), 0, 0);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, "RENDER_SNAPSHOT compare=" + q +
                       " result=differ pixels=4 mismatch=4 visible=0 tolerance=0:0 "
                       "bounds=0,0,2,2 first_actual=00000000 first_expected=ff000000 "
                       "max_channel_delta=255\n" +
                       stats);
    // With a delta, only colour differences over it count, up to the limit.
    std::tie(code, out) = compare(snapshot(2, 2, 0x00000000), 1, 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(
        out.rfind("RENDER_SNAPSHOT compare=" + q + " result=match pixels=4 mismatch=4 visible=0",
                  0),
        0u)
        << out;
    // Without a mismatch the first pixels are printed as 00000000 although the pictures are opaque
    // black: the values are the defaults, not pixels read.
    std::tie(code, out) = compare(snapshot(2, 2, 0xFF000000), 0, 0);
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find(" result=match pixels=4 mismatch=0 visible=0 tolerance=0:0 bounds=0,0,0,0 "
                       "first_actual=00000000 first_expected=00000000 max_channel_delta=0\n"),
              std::string::npos)
        << out;
}

// Goes from a missing reference to a malformed one to one of another size, and the code changes
// from 2 to 1 at the last step.
TEST_F(Compare, ReferenceFaults) {
    std::string q = "\"" + (dir / "ref.snap") + "\"";
    auto [code, out] = compare(snapshot(2, 2), 0, 0);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(out, "RENDER_SNAPSHOT error=\"could not read \\\"" + (dir / "ref.snap") + "\\\"\"\n");
    // 16 + 2 x 2 x 4 is 32 bytes; the extra character makes 33, which the header check does not
    // accept.
    testsupport::write_text(dir / "ref.snap", snapshot(2, 2) + "!");
    std::tie(code, out) = compare(snapshot(2, 2), 0, 0);
    EXPECT_EQ(code, 2);
    // The path was quoted on its own and then again as part of the message, so its quotes come out
    // escaped.
    EXPECT_EQ(out, "RENDER_SNAPSHOT error=\"\\\"" + (dir / "ref.snap") +
                       "\\\" is not a readable snapshot\"\n");
    // A readable file of another height is a difference, not an error. No counters line follows,
    // so the whole output is this one line.
    testsupport::write_text(dir / "ref.snap", snapshot(2, 3));
    std::tie(code, out) = compare(snapshot(2, 2), 0, 0);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out,
              "RENDER_SNAPSHOT compare=" + q + " result=size-mismatch reference=2x3 actual=2x2\n");
}

// The built program, as a user or a script runs it: no terminal, output and status read back.
struct Render_Diff : ::testing::Test {
    Temp_Dir dir;
    std::pair<int, std::string> run(const std::string& request) {
        // The request is one element of the argument vector, so its colons and slashes reach the
        // program as they are.
        std::vector<std::string> argv = {EDITOR_BINARY, "--render-diff=" + request};
        // HOME points into the temporary folder, which is where the log test below finds the
        // program's log.
        std::vector<std::string> env = {"HOME=" + dir.path, "PATH=/usr/bin:/bin"};
        platform::process::Run_Options o;
        // A program that hangs, for instance on the FIFO, fails the test after 20 seconds instead
        // of stopping the whole run.
        o.timeout_ms = 20000;
        o.env = env;
        // Running in the folder allows the requests to use short relative names, which the error
        // lines repeat literally.
        o.cwd = dir.path;
        platform::process::Run_Result r = platform::process::run(argv, o);
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out) << request;
        return {r.exit_code, r.output};
    }
};

TEST_F(Render_Diff, ResultsAndExitCodes) {
    const uint32_t w = 10, h = 6;
    std::string base = snapshot(w, h);
    std::string one = base;
    // Blue goes from 0x30 to 0x40, a step of 16. At delta 0 this is one visible pixel; at 0x10,
    // read as 16, it is none, because the step has to exceed the delta.
    set_pixel(one, w, 7, 3, 0xFF102040);
    testsupport::write_text(dir / "a.snap", base);
    testsupport::write_text(dir / "same.snap", base);
    testsupport::write_text(dir / "one.snap", one);
    testsupport::write_text(dir / "alpha.snap", snapshot(w, h, 0x00102030));
    testsupport::write_text(dir / "small.snap", snapshot(2, 2));
    testsupport::write_text(dir / "tall.snap", snapshot(2, 3));
    testsupport::write_text(dir / "long.snap", base + "x");
    // Opening a FIFO without a writer for reading would block, so the program must turn it down as
    // not being a regular file and report that it could not be read.
    ASSERT_EQ(mkfifo((dir / "fifo.snap").c_str(), 0600), 0);
    // Folders named like drives let "C:/x.snap:D:/y.snap" be tried with real files on a system
    // without drive letters.
    ASSERT_EQ(mkdir((dir / "C:").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "D:").c_str(), 0700), 0);
    // In that request the split falls on the colon before "D:". Splitting at the first colon would
    // look for a file named "C" and end with code 2.
    testsupport::write_text(dir / "C:/x.snap", base);
    testsupport::write_text(dir / "D:/y.snap", one);
    const std::string usage =
        "RENDER_SNAPSHOT error=\"--render-diff needs <a>:<b>:<delta>:<max-pixels>\"\n";
    const std::string range = "RENDER_SNAPSHOT error=\"--render-diff needs a delta of 0..255 and a "
                              "non-negative limit\"\n";
    const std::string not_snapshot =
        "RENDER_SNAPSHOT error=\"one of the inputs is not a readable snapshot\"\n";
    // The cases cover all three codes. The range errors name files that do not exist, so they also
    // show that the numbers are checked before anything is opened.
    struct Case {
        std::string request;
        int code;
        std::string out;
    } cases[] = {
        {"a.snap:same.snap:0:0", 0,
         "RENDER_DIFF result=match pixels=60 mismatch=0 visible=0 tolerance=0:0 bounds=0,0,0,0 "
         "max_channel_delta=0\n"},
        {"a.snap:one.snap:0:0", 1,
         "RENDER_DIFF result=differ pixels=60 mismatch=1 visible=1 tolerance=0:0 bounds=7,3,1,1 "
         "max_channel_delta=16\n"},
        {"a.snap:one.snap:0:1", 0,
         "RENDER_DIFF result=match pixels=60 mismatch=1 visible=1 tolerance=0:1 bounds=7,3,1,1 "
         "max_channel_delta=16\n"},
        {"a.snap:one.snap:0x10:0", 0,
         "RENDER_DIFF result=match pixels=60 mismatch=1 visible=0 tolerance=16:0 bounds=7,3,1,1 "
         "max_channel_delta=16\n"},
        {"a.snap:alpha.snap:0:0", 0,
         "RENDER_DIFF result=match pixels=60 mismatch=60 visible=0 tolerance=0:0 "
         "bounds=0,0,10,6 max_channel_delta=255\n"},
        {"small.snap:tall.snap:0:0", 1, "RENDER_DIFF result=size-mismatch a=2x2 b=2x3\n"},
        {"C:/x.snap:D:/y.snap:3:10", 0,
         "RENDER_DIFF result=match pixels=60 mismatch=1 visible=1 tolerance=3:10 bounds=7,3,1,1 "
         "max_channel_delta=16\n"},
        {"a:b:256:0", 2, range},
        {"a:b:-1:0", 2, range},
        {"a:b:0:-1", 2, range},
        {"a:b:0", 2, usage},
        {"ab:0:0", 2, usage},
        {"a:b:x:0", 2, usage},
        {"a:b:0:1.5", 2, usage},
        {"missing.snap:a.snap:0:0", 2,
         "RENDER_SNAPSHOT error=\"could not read \\\"missing.snap\\\"\"\n"},
        {"a.snap:missing.snap:0:0", 2,
         "RENDER_SNAPSHOT error=\"could not read \\\"missing.snap\\\"\"\n"},
        {"fifo.snap:a.snap:0:0", 2, "RENDER_SNAPSHOT error=\"could not read \\\"fifo.snap\\\"\"\n"},
        {"C::a.snap:0:0", 2, "RENDER_SNAPSHOT error=\"could not read \\\"C\\\"\"\n"},
        {"a.snap:long.snap:0:0", 2, not_snapshot},
    };
    // Output is compared in full, which pins down that each run prints exactly one line and,
    // unlike a frame comparison, no counters after it.
    for (const Case& c : cases) {
        auto [code, out] = run(c.request);
        EXPECT_EQ(code, c.code) << c.request;
        EXPECT_EQ(out, c.out) << c.request;
    }
}

TEST_F(Render_Diff, WritesEachResultToTheLogToo) {
    testsupport::write_text(dir / "a.snap", snapshot(1, 1));
    auto [code, out] = run("a.snap:a.snap:0:0");
    EXPECT_EQ(code, 0);
    // The log is found here because run() set HOME to this folder.
    std::string log = testsupport::read_text(dir / ".editor.log");
    EXPECT_NE(log.find("win/render-snapshot"), std::string::npos) << log;
    // The newline is cut off the output before the search, so the test asks only that the text of
    // the result line stands somewhere in the log.
    EXPECT_NE(log.find(out.substr(0, out.size() - 1)), std::string::npos) << log;
}

} // namespace
