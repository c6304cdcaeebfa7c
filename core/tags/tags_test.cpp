/*
 * Checks symbol lookup through a tags index and the stack of positions that are pushed and popped.
 * The lookup tests write source files and an index named tags into a temporary directory, ask for
 * a symbol from some file near it, and compare the returned path and zero-based line. A line of 0
 * serves both for the first line and for a position that could not be worked out, so the cases
 * that must prove a match put it further down. The stack is state shared by the whole process, so
 * the stack tests drain it before they push.
 */
#include "core/tags/tags.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor_test_support.h"
#include "core/sysfs/sysfs.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_dir.h"

namespace {

// The set-up call comes before the pool is handed out, so a test can run alone or in any order. It
// is repeated on each use, so initialize has to accept being called again.
std::pmr::memory_resource* pool() {
    app_memory::initialize(256);
    return app_memory::pool_resource();
}

// Creates each leading part of the path in turn: "/a/b" gives "/a" and then "/a/b". Counting from
// 1 keeps the slash of an absolute path from giving an empty name. The results of mkdir are
// ignored because the upper directories normally exist already; a real failure shows up when a
// test writes below them.
void make_dirs(const std::string& path) {
    std::string sofar;
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
}

// One answer with its path copied into a std::string, so that it compares directly with the
// expected path. The line is zero-based.
struct Lookup {
    bool ok;
    std::string path;
    int32_t line;
};
Lookup lookup(const std::string& from, std::string_view symbol) {
    tags::Found f = tags::find_for_file(from, symbol, pool());
    return {f.ok, std::string(f.path), f.line};
}

// Pops until the stack reports that it is empty, so entries left by another test cannot be taken
// for this one's.
void drain_stack() {
    while (tags::pop(pool()).ok) {
    }
}

// The status of a shell pipeline is that of its last command, so this is true when grep finds the
// name. A missing ctags and a different ctags implementation both give false.
bool have_ctags() {
    return std::system("ctags --version 2>/dev/null | grep -q 'Universal Ctags'") == 0;
}

const char* const target_text = "#include <stdio.h>\n"  // 0
                                "int main(void)\n"      // 1
                                "int main(void) {\r\n"  // 2
                                "  return a/b;\n"       // 3
                                "  int *x = main(0);\n" // 4
                                "back\n"                // 5
                                "}\n"                   // 6
                                "  s = \"a\\b\";\n"     // 7
                                "  y = a ? b : c;\n"    // 8
                                "  t = \\n;\n";         // 9

} // namespace

TEST(TagsLookup, AddressesAndPatterns) {
    testsupport::Temp_Dir t;
    make_dirs(t / "src");
    testsupport::write_text(t / "src/a.c", target_text);
    // The symbols are deliberately in no sorted order, so a search that relied on sorting could
    // miss some. Backslashes are doubled for C++: the entry for "escaped" holds a\/b in the index,
    // and the one for "backslash" holds two backslashes that stand for one in the target.
    testsupport::write_text(t / "tags", "!_TAG_FILE_FORMAT\t2\t/extended format/\n"
                                        "num42\tsrc/a.c\t42;\"\tf\n"
                                        "num0\tsrc/a.c\t0\n"
                                        "exact\tsrc/a.c\t/^int main(void)$/;\"\tf\n"
                                        "prefix\tsrc/a.c\t/^int main(void) {/;\"\tf\n"
                                        "inside\tsrc/a.c\t/main(0/\n"
                                        "suffix\tsrc/a.c\t/(0);$/\n"
                                        "escaped\tsrc/a.c\t/^  return a\\/b;$/;\"\tf\n"
                                        "backslash\tsrc/a.c\t/^  s = \"a\\\\b\";$/;\"\tv\n"
                                        "question\tsrc/a.c\t?^  y = a \\? b : c;$?\n"
                                        "other_escape\tsrc/a.c\t/^  t = \\n;$/\n"
                                        "backward\tsrc/a.c\t?^back$?\n"
                                        "unclosed\tsrc/a.c\t/^int main\n"
                                        "empty\tsrc/a.c\t//\n"
                                        "lone\tsrc/a.c\t/\n"
                                        "other\tsrc/a.c\tfoo\n"
                                        "noaddr\tsrc/a.c\n"
                                        "field\tsrc/a.c\t/^nothing here$/;\"\tf\tline:120\n"
                                        "field_blank\tsrc/a.c\t3;\"\tkind:f\tline: \t7\n"
                                        "field_zero\tsrc/a.c\t5;\"\tline:0\n"
                                        "twice\tsrc/a.c\t3\n"
                                        "twice\tsrc/a.c\t5\n"
                                        "crlf\tsrc/a.c\t6\r\n"
                                        "abs\t/elsewhere/b.c\t9\n"
                                        "slash\tx\\y.c\t2\n"
                                        "drive\tD:/x/b.c\t2\n");
    struct Case {
        const char* symbol;
        bool ok;
        std::string path;
        int32_t line;
    };
    const std::string a = t / "src/a.c";
    const Case cases[] = {
        {"num42", true, a, 41},
        {"num0", true, a, 0},
        {"exact", true, a, 1},
        {"prefix", true, a, 2}, // the carriage return is not part of the line
        {"inside", true, a, 4},
        {"suffix", true, a, 4},
        {"escaped", true, a, 3}, // the delimiter and the backslash are escaped in a pattern
        {"backslash", true, a, 7},
        {"question", true, a, 8},
        {"other_escape", true, a, 9}, // a backslash before anything else is itself
        {"backward", true, a, 5},
        {"unclosed", true, a, 0},
        {"empty", true, a, 0},
        {"lone", true, a, 0},
        {"other", true, a, 0},
        {"noaddr", true, a, 0},
        {"field", true, a, 119}, // the target is not read
        {"field_blank", true, a, 6},
        {"field_zero", true, a, 4},
        {"twice", true, a, 2},
        {"crlf", true, a, 5},
        {"abs", true, "/elsewhere/b.c", 8},
        {"slash", true, t / "x\\y.c", 1},
        {"drive", true, t / "D:/x/b.c", 1}, // no drive letters here: a relative name
        {"missing", false, "", 0},
        {"!_TAG_FILE_FORMAT", false, "", 0},
        {"Exact", false, "", 0},
    };
    // The search starts in src while the index lies one level above. The expected paths therefore
    // also show that names in an index are taken relative to the index's directory, not to the
    // directory of the file asked from.
    for (const Case& c : cases) {
        Lookup got = lookup(a, c.symbol);
        EXPECT_EQ(got.ok, c.ok) << c.symbol;
        EXPECT_EQ(got.path, c.path) << c.symbol;
        EXPECT_EQ(got.line, c.line) << c.symbol;
    }
    // With no file name there is no directory to start from, and an empty symbol names nothing;
    // both are refused even though a good index exists.
    EXPECT_FALSE(lookup("", "exact").ok);
    EXPECT_FALSE(lookup(a, "").ok);
}

// The index alone decides whether a symbol is found. When the target cannot be opened, its path is
// still returned and the line falls back to 0.
TEST(TagsLookup, AnUnreadableTargetStillAnswers) {
    testsupport::Temp_Dir t;
    testsupport::write_text(t / "tags", "gone\tnot_there.c\t/^int gone$/\n");
    Lookup got = lookup(t / "x.c", "gone");
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.path, t / "not_there.c");
    EXPECT_EQ(got.line, 0);
}

TEST(TagsLookup, TheIndexIsSearchedInEightDirectories) {
    testsupport::Temp_Dir t;
    const std::string deep = t / "1/2/3/4/5/6/7/8";
    make_dirs(deep);
    // The file's own directory is deep; the index 7 levels above it is the eighth tested.
    testsupport::write_text(t / "1/tags", "near\tf.c\t3\n");
    Lookup got = lookup(deep + "/x.c", "near");
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.path, t / "1/f.c");
    EXPECT_EQ(got.line, 2);
    // The editor's check has to climb exactly as far as the lookup does, so both are asked about
    // the same two layouts.
    editor_test::Editor_Ptr e("", deep + "/x.c");
    EXPECT_TRUE(tags::has_tags_file(e));

    ::unlink((t / "1/tags").c_str());
    // Moves the index up one directory, which makes it the ninth counted from the directory named
    // 8 and puts it just out of reach.
    testsupport::write_text(t / "tags", "near\tf.c\t3\n");
    EXPECT_FALSE(lookup(deep + "/x.c", "near").ok) << "8 levels above is too far";
    EXPECT_FALSE(tags::has_tags_file(e));
    // Starting one directory higher brings the same index back to eighth place: 7, 6, 5, 4, 3, 2,
    // 1 and then the temporary directory.
    EXPECT_TRUE(lookup(t / "1/2/3/4/5/6/7/x.c", "near").ok);

    // An editor without a file name and a null editor both answer false.
    editor_test::Editor_Ptr unnamed("", "");
    EXPECT_FALSE(tags::has_tags_file(unnamed));
    EXPECT_FALSE(tags::has_tags_file(nullptr));
}

// A name without a directory part gives nothing to climb, so from sub the index in its parent is
// not found, although the same file given by a full path would reach it.
TEST(TagsLookup, ABareFileNameLooksInTheWorkingDirectoryOnly) {
    testsupport::Temp_Dir t;
    make_dirs(t / "sub");
    testsupport::write_text(t / "tags", "top\ta.c\t1\n");
    // The working directory belongs to the whole process. The answers are collected first and
    // checked after it has been restored, so a failed expectation does not leave later tests in
    // the wrong place.
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir((t / "sub").c_str()), 0);
    bool from_sub = lookup("x.c", "top").ok;
    ASSERT_EQ(::chdir(t.path.c_str()), 0);
    Lookup from_top = lookup("x.c", "top");
    Lookup relative = lookup("sub/x.c", "top"); // sub/ first, then the working directory
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_FALSE(from_sub);
    EXPECT_TRUE(from_top.ok);
    // An index found through the working directory gives names as they stand in it, with no "./"
    // or absolute prefix.
    EXPECT_EQ(from_top.path, "a.c");
    EXPECT_TRUE(relative.ok);
    EXPECT_EQ(relative.path, "a.c");
}

// Runs the lookup against indexes written by the real tool, so that the handwritten ones above are
// not the sole evidence of the format.
TEST(TagsLookup, RealCtagsIndexes) {
    if (!have_ctags()) GTEST_SKIP() << "universal-ctags is not installed";
    testsupport::Temp_Dir t;
    make_dirs(t / "src");
    testsupport::write_text(t / "src/util.c", "#include \"util.h\"\n"
                                              "\n"
                                              "static int helper(int x) {\n"
                                              "    return x + 1;\n"
                                              "}\n"
                                              "\n"
                                              "int ratio(int a, int b) { return a/b; }\n"
                                              "\n"
                                              "int compute(int v) {\n"
                                              "    return helper(v) * 2;\n"
                                              "}\n"
                                              "const char *path = \"C:\\\\dir/x\";\n");
    // This prototype gives compute a second entry, since the command below asks for prototypes
    // too. The expected path, util.c, shows that the definition is the one chosen.
    testsupport::write_text(t / "src/util.h", "int compute(int v);\n");
    struct Case {
        const char* options;
        const char* symbol;
        int32_t line;
    };
    // The three option sets cover the three ways to a line: the pattern searched in the target,
    // the line field added by --fields=+n, and the plain number written by --excmd=number.
    const Case cases[] = {
        {"", "helper", 2},
        {"", "compute", 8}, // the definition in the .c file, listed before the prototype
        {"", "ratio", 6},   // ctags escapes the slash of a/b
        {"", "path", 11},   // and the backslash of a string
        {"--fields=+n", "ratio", 6},
        {"--fields=+n", "helper", 2},
        {"--excmd=number", "ratio", 6},
        {"--excmd=number", "compute", 8},
    };
    for (const Case& c : cases) {
        // Running inside the temporary directory makes ctags write its default output file, tags,
        // there, with names that begin with src/. Each case replaces the index of the one before.
        std::string cmd =
            "cd '" + t.path + "' && ctags -R --kinds-C=+p " + c.options + " src >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        Lookup got = lookup(t / "src/util.c", c.symbol);
        EXPECT_TRUE(got.ok) << c.options << " " << c.symbol;
        EXPECT_EQ(got.path, t / "src/util.c") << c.options << " " << c.symbol;
        EXPECT_EQ(got.line, c.line) << c.options << " " << c.symbol;
    }
}

TEST(TagStack, KeepsTheNewestFiftyInReverse) {
    drain_stack();
    // Pushes 51 entries, one more than the stack holds, so /f0 is the one dropped. The column is
    // twice the line, which would expose the two being swapped.
    for (int i = 0; i <= 50; ++i) tags::push("/f" + std::to_string(i), i, i * 2);
    for (int i = 50; i >= 1; --i) {
        tags::Popped p = tags::pop(pool());
        ASSERT_TRUE(p.ok) << i;
        EXPECT_EQ(std::string(p.path), "/f" + std::to_string(i));
        EXPECT_EQ(p.line, i);
        EXPECT_EQ(p.column, i * 2);
    }
    tags::Popped none = tags::pop(pool());
    EXPECT_FALSE(none.ok);
    EXPECT_TRUE(none.path.empty());
    EXPECT_EQ(none.line, 0);
    // Interleaved pushes and pops keep last-in-first-out order across the wrap.
    for (int i = 0; i < 70; ++i) tags::push("/g" + std::to_string(i), i, 0);
    EXPECT_EQ(std::string(tags::pop(pool()).path), "/g69");
    // The new entry takes the place of the popped /g69, and the pop after it must go on to /g68
    // beneath.
    tags::push("/h", 1, 0);
    EXPECT_EQ(std::string(tags::pop(pool()).path), "/h");
    EXPECT_EQ(std::string(tags::pop(pool()).path), "/g68");
    drain_stack();
}

TEST(TagStack, LongPathsAreCutAndTheHookStopsAtANul) {
    drain_stack();
    // Longer than the 4095 bytes kept of a path; the excess is cut off and the entry is not
    // refused. It is pushed first, so it comes out second.
    std::string long_path(5000, 'p');
    tags::push(long_path, 3, 4);
    // The length is given because a view built from the literal alone would end at the NUL. The 9
    // bytes are 4 of path, the NUL and 4 more, and the hook must keep just the first 4.
    tags::push_hook(std::string_view("/a.c\0junk", 9), 7, 1);
    tags::Popped hooked = tags::pop(pool());
    EXPECT_EQ(std::string(hooked.path), "/a.c");
    EXPECT_EQ(hooked.line, 7);
    tags::Popped cut = tags::pop(pool());
    EXPECT_EQ(cut.path.size(), 4095u);
    EXPECT_EQ(cut.line, 3);
    EXPECT_EQ(cut.column, 4);
}

// What a repository's index and the files it names can be: the lookup answers at once whatever
// they are, without waiting on a FIFO or reading a device.
// A pattern is looked for in the start of its target only, however large the file is: one
// found there gives its line, one further in leaves the line at 0.
TEST(TagsLookup, APatternIsSearchedInTheStartOfAHugeTarget) {
    testsupport::Temp_Dir t;
    const std::string big = t / "big.c";
    // Lies 8 MiB past the cap on what is read, so the second line is certainly out of reach.
    const off_t far = off_t(sysfs::max_line_lookup_bytes) + (off_t{8} << 20);
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Both functions start a line of their own, since the patterns are anchored. Without its
    // leading line feed, "beyond" would continue the line of zero bytes before it and fail to
    // match wherever the search stopped.
    const std::string near = "x\nint near(void)\n", beyond = "\nint beyond(void)\n";
    ASSERT_EQ(::pwrite(fd, near.data(), near.size(), 0), ssize_t(near.size()));
    ASSERT_EQ(::pwrite(fd, beyond.data(), beyond.size(), far), ssize_t(beyond.size()));
    // Extends the file to 1 GiB without writing the space between, so a file system with sparse
    // files spends little disk or time on it.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
    testsupport::write_text(t / "tags", "beyond\tbig.c\t/^int beyond(void)$/\n"
                                        "near\tbig.c\t/^int near(void)$/\n");
    struct Case {
        const char* symbol;
        int32_t line;
    } cases[] = {{"near", 1}, {"beyond", 0}};
    // A pattern beyond the cap is still a successful lookup with the right path; just the line is
    // lost.
    for (const Case& c : cases) {
        Lookup got = lookup(t / "x.c", c.symbol);
        EXPECT_TRUE(got.ok) << c.symbol;
        EXPECT_EQ(got.path, big) << c.symbol;
        EXPECT_EQ(got.line, c.line) << c.symbol;
    }
}

// A pattern's target is read only as far as the line it matches: one near the start of a huge
// file costs one piece of it; one that matches nothing reads up to the cap, and no more.
TEST(TagsLookup, ATargetIsReadOnlyAsFarAsTheLineThePatternMatches) {
    testsupport::Temp_Dir t;
    const std::string big = t / "big.c";
    testsupport::write_text(big, "x\r\nint near(void)\r\n");
    // Growing the file by truncate fills the rest with zero bytes that hold no line feed, so a
    // search for "gone" has nothing to stop it before the cap.
    ASSERT_EQ(::truncate(big.c_str(), off_t{1} << 30), 0);
    testsupport::write_text(t / "tags", "near\tbig.c\t/^int near(void)$/\n"
                                        "gone\tbig.c\t/^int gone(void)$/\n");
    tags::Found near = tags::find_for_file(t / "x.c", "near", pool());
    EXPECT_TRUE(near.ok);
    EXPECT_EQ(near.line, 1);
    // The amount read is counted in whole chunks: the match lies in the first few bytes, yet one
    // full chunk is charged.
    EXPECT_EQ(near.target_read, int64_t(sysfs::line_lookup_chunk_bytes));
    tags::Found gone = tags::find_for_file(t / "x.c", "gone", pool());
    EXPECT_TRUE(gone.ok);
    EXPECT_EQ(gone.line, 0);
    EXPECT_EQ(gone.target_read, sysfs::max_line_lookup_bytes);
}

TEST(TagsLookup, AHostileIndexOrTargetIsRefusedOrSearchedInLinearTime) {
    testsupport::Temp_Dir t;
    // A pattern of many repeats against a long line of them: a linear search answers at once, a
    // naive one compares the pattern at every byte of the line.
    const std::string many(size_t{64} << 10, 'a');
    testsupport::write_text(t / "long.c",
                            "x\n" + std::string(size_t{16} << 20, 'a') + "\n" + many + "b\n");
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends, so opening
    // or reading either as a plain file could hang the lookup.
    ASSERT_EQ(::mkfifo((t / "fifo.c").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (t / "zero.c").c_str()), 0);
    // The index's last line holds 4 MB and no line feed.
    testsupport::write_text(t / "tags",
                            "deep\tlong.c\t/" + many + "b/\n" + "edge\tlong.c\t/" + many + "b$/\n" +
                                "fifo\tfifo.c\t/^int fifo$/\n" + "zero\tzero.c\t/^int zero$/\n" +
                                "noend\tlong.c\t/^x$/;\"\t" + std::string(size_t{4} << 20, 'k'));
    // Set up once the FIFO exists and before the lookups, so that an attempt to open it for
    // reading is noticed and recorded in opened.
    testsupport::Fifo_Watch watch({{"FIFO", t / "fifo.c"}});
    struct Case {
        const char* symbol;
        std::string path;
        int32_t line;
    } cases[] = {
        {"deep", t / "long.c", 2}, {"edge", t / "long.c", 2},  {"fifo", t / "fifo.c", 0},
        {"zero", t / "zero.c", 0}, {"noend", t / "long.c", 0},
    };
    for (const Case& c : cases) {
        Lookup got = lookup(t / "x.c", c.symbol);
        EXPECT_TRUE(got.ok) << c.symbol;
        EXPECT_EQ(got.path, c.path) << c.symbol;
        EXPECT_EQ(got.line, c.line) << c.symbol;
    }
    EXPECT_FALSE(watch.opened) << "a FIFO was opened for reading";
    // An index that is no regular file is no index: nothing is found, nothing waits.
    for (const char* what : {"fifo", "device", "folder"}) {
        // A fresh directory for each kind, since all three are created under the same name, tags.
        testsupport::Temp_Dir u;
        const std::string at = u / "tags";
        const std::string_view kind = what;
        const int made = kind == "fifo"     ? ::mkfifo(at.c_str(), 0600)
                         : kind == "device" ? ::symlink("/dev/zero", at.c_str())
                                            : ::mkdir(at.c_str(), 0700);
        ASSERT_EQ(made, 0) << what;
        testsupport::Fifo_Watch index_watch({{"FIFO", at}});
        EXPECT_FALSE(lookup(u / "x.c", "main").ok) << what;
        EXPECT_FALSE(index_watch.opened) << what;
    }
}
