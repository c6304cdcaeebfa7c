/*
 * Checks the project grep on real files in a temporary directory, and its reading and decoding
 * helpers directly. Each test writes its files first and then runs the search through the fixture.
 * Where several files match, the rows are sorted before the comparison, since listing order is not
 * fixed; tests with one file compare the raw row text, including its line ends.
 */
#include "core/results/grep_build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using testsupport::write_text;

struct Grep : ::testing::Test {
    testsupport::Temp_Dir root;

    void mkdir(const std::string& rel) { ASSERT_EQ(::mkdir((root / rel).c_str(), 0755), 0); }
    grep::Grep_Result run(std::string_view pattern) {
        return grep::build_grep(root.path, pattern, std::pmr::get_default_resource());
    }
    // The rows in a fixed order: directories are read in the order the file system gives.
    std::vector<std::string> sorted_rows(std::string_view pattern) {
        grep::Grep_Result r = run(pattern);
        std::vector<std::string> rows;
        std::string_view all = r.rows;
        while (!all.empty()) {
            size_t nl = all.find('\n');
            rows.emplace_back(all.substr(0, nl));
            // This relies on a line feed after every row: without one, nl + 1 would wrap to 0 and
            // the loop would not advance.
            all.remove_prefix(nl + 1);
        }
        std::sort(rows.begin(), rows.end());
        // Every call also checks that the reported match count equals the number of rows.
        EXPECT_EQ(static_cast<int64_t>(rows.size()), r.matches);
        return rows;
    }
    static std::string utf16(std::u16string_view s, bool big) {
        // The length is explicit and the mark comes first, since the decoder picks the byte order
        // from it. Characters beyond U+FFFF arrive from the literal as two units and are written
        // as such.
        std::string out = big ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
        for (char16_t c : s) {
            char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
            out += big ? hi : lo;
            out += big ? lo : hi;
        }
        return out;
    }
};

// Covers a CRLF line, a line with two matches that gives one row, and a last line without a line
// feed.
TEST_F(Grep, RowsAreRelativePathsLineNumbersAndLinesWithoutTheirEnds) {
    write_text(root / "a.txt", "foo one\r\nnone\nfoo foo\nlast foo");
    grep::Grep_Result r = run("foo");
    EXPECT_EQ(r.matches, 3);
    EXPECT_EQ(r.rows, "a.txt:1:  foo one\na.txt:3:  foo foo\na.txt:4:  last foo\n");
}

TEST_F(Grep, TheSearchIsCaseSensitiveAndPlain) {
    write_text(root / "a.txt", "Foo\nf.o\nfoo\n");
    EXPECT_EQ(run("f.o").rows, "a.txt:2:  f.o\n");
    EXPECT_EQ(run("Foo").rows, "a.txt:1:  Foo\n");
    EXPECT_EQ(run("FOO").matches, 0);
}

TEST_F(Grep, BuildAndHiddenDirectoriesAreSkippedButHiddenFilesAreSearched) {
    mkdir("src");
    mkdir("src/deep");
    mkdir("build");
    mkdir(".github");
    mkdir("node_modules");
    // "Build" differs from the skipped "build" by case alone; this needs a file system that tells
    // the two apart.
    mkdir("Build"); // the names are exact
    write_text(root / "src/deep/x.c", "needle\n");
    write_text(root / "build/out.txt", "needle\n");
    write_text(root / ".github/ci.yml", "needle\n");
    write_text(root / "node_modules/m.js", "needle\n");
    write_text(root / "Build/kept.txt", "needle\n");
    write_text(root / ".env", "needle=1\n");
    EXPECT_EQ(sorted_rows("needle"), (std::vector<std::string>{
                                         ".env:1:  needle=1",
                                         "Build/kept.txt:1:  needle",
                                         "src/deep/x.c:1:  needle",
                                     }));
}

TEST_F(Grep, ByteOrderMarksAndUtf16AreDecoded) {
    write_text(root / "bom.txt", "\xEF\xBB\xBFneedle first\n");
    write_text(root / "le.txt", utf16(u"one\nne\u00e9dle \U0001F600 needle\n", false));
    // The carriage return is removed after decoding, so UTF-16 files lose their CRLF ends as well.
    write_text(root / "be.txt", utf16(u"needle big\r\n", true));
    write_text(root / "short.txt", "\xFF\xFEn"); // a mark and an odd byte: empty text
    EXPECT_EQ(sorted_rows("needle"), (std::vector<std::string>{
                                         "be.txt:1:  needle big",
                                         "bom.txt:1:  needle first",
                                         "le.txt:2:  ne\xC3\xA9"
                                         "dle \xF0\x9F\x98\x80 needle",
                                     }));
}

TEST_F(Grep, ANulInTheFirst8KiBSkipsTheFileOneAfterItDoesNot) {
    std::string early = "needle\n" + std::string(100, 'x') + std::string(1, '\0') + "\n";
    // The NUL sits at offset 7 + 8192 = 8199, past the probe. In `edge` it sits at 8191, the last
    // byte probed, so that file is skipped although its match comes later.
    std::string late = "needle\n" + std::string(8192, 'x') + std::string(1, '\0') + "\n";
    std::string edge = std::string(8191, 'x') + std::string(1, '\0') + "\nneedle\n";
    write_text(root / "early.bin", early);
    write_text(root / "late.txt", late);
    write_text(root / "edge.bin", edge);
    EXPECT_EQ(sorted_rows("needle"), (std::vector<std::string>{"late.txt:1:  needle"}));
}

TEST_F(Grep, FilesOverFiveMiBAreNotSearched) {
    std::string exact(grep::max_file_bytes, 'x');
    // Seven bytes replace seven, so the size stays exactly at the limit; "over.txt" is one byte
    // larger.
    exact.replace(0, 7, "needle\n");
    write_text(root / "exact.txt", exact);
    write_text(root / "over.txt", exact + "y");
    std::vector<std::string> rows = sorted_rows("needle");
    EXPECT_EQ(rows, (std::vector<std::string>{"exact.txt:1:  needle"}));
}

TEST_F(Grep, FifosDevicesAndLinksToThemNeverBlock) {
    write_text(root / "a.txt", "needle\n");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (root / "zero").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/urandom", (root / "random").c_str()), 0);
    // A link back to the root is not listed as a directory, so it goes to the file read and is
    // refused there; the walk cannot circle through it.
    ASSERT_EQ(::symlink(".", (root / "loop").c_str()), 0);
    ASSERT_EQ(::symlink("a.txt", (root / "link.txt").c_str()), 0);
    // A link to a regular file is read through; nothing else is.
    EXPECT_EQ(sorted_rows("needle"),
              (std::vector<std::string>{"a.txt:1:  needle", "link.txt:1:  needle"}));
}

// What a repository can hold: each row stays one line of the list that names its own file,
// and the bytes of a matched line are listed as they are.
TEST_F(Grep, HostileNamesAndLinesKeepOneRowPerMatch) {
    mkdir("d\nir");
    write_text(root / "a\nb.txt", "needle\n");
    write_text(root / "d\nir/c.txt", "x\nneedle 2\n");
    // Printed raw, the name "a\nb.txt" would leave a line reading "b.txt:1:  needle", a false row
    // for this file, which holds no match.
    write_text(root / "b.txt", "no\n");
    // A line as long as a searched file may be, without a line feed, the match at its end.
    std::string longest(size_t(grep::max_file_bytes) - 6, 'x');
    // The six bytes of "needle" bring the file to exactly the size limit.
    write_text(root / "long.txt", longest + "needle");
    // Invalid UTF-8 and NUL bytes after the binary probe are bytes of the line.
    std::string odd(grep::binary_probe_bytes, 'y');
    // The length of 14 keeps the embedded NUL, which a plain literal would end at. It lands at
    // offset 8192 + 11 = 8203, beyond the probe, so the file still counts as text.
    odd += std::string("\n\xFF\xFE needle \0\x01\xC3", 14);
    write_text(root / "odd.txt", odd);
    // U+FFFD in UTF-8, expected where a name held a line feed.
    const std::string mark = "\xEF\xBF\xBD";
    grep::Grep_Result r = run("needle");
    EXPECT_EQ(r.matches, 4);
    std::vector<std::string> rows = sorted_rows("needle");
    std::vector<std::string> want = {
        "a" + mark + "b.txt:1:  needle",
        "d" + mark + "ir/c.txt:2:  needle 2",
        "long.txt:1:  " + longest + "needle",
        "odd.txt:2:  " + std::string("\xFF\xFE needle \0\x01\xC3", 13),
    };
    std::sort(want.begin(), want.end());
    // Compared row by row: a failure prints the start of the row, not 5 MB of it.
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i] == want[i]) << rows[i].size() << " bytes: " << rows[i].substr(0, 40);
}

TEST_F(Grep, ReadingRefusesAnythingButARegularFile) {
    std::pmr::string out;
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (root / "zero").c_str()), 0);
    EXPECT_FALSE(grep::_read_regular_file(root / "pipe", grep::max_file_bytes, out));
    EXPECT_FALSE(grep::_read_regular_file(root / "zero", grep::max_file_bytes, out));
    // A directory can be opened for reading, so it has to be refused by its kind.
    EXPECT_FALSE(grep::_read_regular_file(root.path, grep::max_file_bytes, out));
    EXPECT_FALSE(grep::_read_regular_file(root / "missing", grep::max_file_bytes, out));
    write_text(root / "f", "12345");
    // The limit is inclusive: five bytes are refused at 4 and accepted at 5.
    EXPECT_FALSE(grep::_read_regular_file(root / "f", 4, out));
    ASSERT_TRUE(grep::_read_regular_file(root / "f", 5, out));
    EXPECT_EQ(out, "12345");
}

TEST_F(Grep, NoRootNoPatternOrAMultiLinePatternFindNothing) {
    write_text(root / "a.txt", "a\nb\n");
    EXPECT_EQ(grep::build_grep("", "a", std::pmr::get_default_resource()).matches, 0);
    EXPECT_EQ(run("").matches, 0);
    // The file does contain "a\nb", so the zero comes from the check on the pattern and not from a
    // missing match.
    EXPECT_EQ(run("a\nb").matches, 0);
}

TEST_F(Grep, DecodingTable) {
    struct Case {
        std::string in, want;
    };
    // Inputs with NUL bytes carry their length. Literals are split before an "A" because a hex
    // escape would take that letter as another digit. In the last case D83D is followed by 0041,
    // which is no low half: the first becomes U+FFFD and the "A" is still decoded by itself.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB\xBFx", "x"},
        {"\xFF\xFE", ""},
        {"\xFF\xFEx", ""},
        {std::string("\xFF\xFE"
                     "A\0B",
                     5),
         "A"}, // an odd last byte is left out
        {std::string("\xFE\xFF\0A\0B", 6), "AB"},
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {std::string("\xFF\xFE\x3D\xD8"
                     "A\0",
                     6),
         "\xEF\xBF\xBD"
         "A"}, // a lone high half
    };
    for (const Case& c : cases) {
        // Declared in the loop so that it is empty for each case and outlives the returned view,
        // which may point into it during the comparison.
        std::pmr::string storage;
        EXPECT_EQ(grep::_decode_text(c.in, storage), c.want);
    }
}

} // namespace
