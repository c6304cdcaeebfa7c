/*
 * Exercises swap file naming, writing, parsing and reading, mostly against real files in a
 * temporary home folder. Tests that need such a folder create a Home first, because the library
 * looks up the home folder through the environment at each call. That environment belongs to the
 * whole process, so these tests must not run side by side in threads. Expected file names are
 * built with _hex16, which has a test of its own against known values; the parser is fed
 * hand-written headers, without touching the disk.
 */
#include "core/backup/backup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Points the home folder at a fresh folder for the test's life.
struct Home {
    // Built before the constructor body reads its path, and removed only after the destructor body
    // has cleared the variable.
    testsupport::Temp_Dir tmp;
    // HOME is left alone, so the tests rely on the home lookup preferring USERPROFILE.
    Home() { setenv("USERPROFILE", tmp.path.c_str(), 1); }
    ~Home() { unsetenv("USERPROFILE"); }
    std::string dir() const { return tmp.path + "/.editor.backups"; }
};

// The base part never holds a '/', so the last one ends the folder. For an empty path rfind gives
// npos, and npos + 1 wraps to 0.
std::string file_name(std::string_view buffer_path) {
    std::string p = backup::swap_path_for(buffer_path);
    return p.substr(p.rfind('/') + 1);
}

TEST(SwapName, HashIsFnv1aOfTheWholePath) {
    // Known FNV-1a 64 values.
    EXPECT_EQ(backup::_hex16(""), "cbf29ce484222325");
    // The empty input shows only the starting value; these inputs also pin the xor before the
    // multiply, which is what sets FNV-1a apart from FNV-1.
    EXPECT_EQ(backup::_hex16("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(backup::_hex16("foobar"), "85944171f73967e8");
}

TEST(SwapName, BaseNameCutSanitisedAndHashed) {
    Home home;
    std::string h = backup::_hex16("/w/src/main.c");
    EXPECT_EQ(backup::swap_path_for("/w/src/main.c"), home.dir() + "/main.c-" + h + ".swp");

    // 100 characters of three bytes: 209 = 69 * 3 + 2 falls inside the 70th, so the cut goes back
    // to 207.
    std::string three(300, '\0');
    for (size_t i = 0; i < 300; i += 3) three.replace(i, 3, "\xE2\x82\xAC"); // U+20AC
    std::string ascii(300, 'x');
    std::string two;
    for (int i = 0; i < 150; ++i) two += "\xC3\xA9"; // U+00E9
    // In the rows below, "///" leaves an empty base, so the file name begins with the dash.
    // "x/a:b?.txt" keeps its "a", since a drive prefix is looked for only when the path has no
    // separator.
    struct Case {
        std::string path;
        std::string base;
    } cases[] = {
        {"/a/b/", "b"},
        {"C:\\w\\x.txt\\\\", "x.txt"},
        {"///", ""},
        {"C:foo.c", "foo.c"},
        {"x/a:b?.txt", "a_b_.txt"},
        {"/q/\"*<>|\x01\x1f.c", "_______.c"},
        {"/q/caf\xC3\xA9 d.c", "caf\xC3\xA9 d.c"},
        {"/q/" + ascii, std::string(209, 'x')},
        {"/q/" + three, three.substr(0, 207)},
        {"/q/" + two, two.substr(0, 208)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file_name(c.path), c.base + "-" + backup::_hex16(c.path) + ".swp") << c.path;

    // These pairs share a folder and differ in letter case or separator only; the second pair even
    // has the same base name, so the hash alone tells it apart.
    EXPECT_NE(backup::swap_path_for("/a/X.c"), backup::swap_path_for("/a/x.c"));
    EXPECT_NE(backup::swap_path_for("/a/x.c"), backup::swap_path_for("\\a\\x.c"));
    EXPECT_EQ(backup::swap_path_for(""), "");
}

TEST(SwapName, EmptyWithoutAHome) {
    // Copied before unsetenv, which may invalidate the pointer that getenv returned.
    std::string saved = getenv("HOME") ? getenv("HOME") : "";
    unsetenv("USERPROFILE");
    unsetenv("HOME");
    EXPECT_EQ(backup::swap_dir(), "");
    EXPECT_EQ(backup::swap_path_for("/a/b.c"), "");
    EXPECT_FALSE(backup::write("/a/b.c", 0, "x"));
    // The checks above are EXPECTs, which do not leave the test, so this line is reached even when
    // one fails.
    if (!saved.empty()) setenv("HOME", saved.c_str(), 1);
}

TEST(SwapFile, ExactLayoutAndPrivateModes) {
    Home home;
    // With no umask to clear bits, the private modes can only come from the code under test.
    mode_t old = umask(0);
    bool ok = backup::write("C:\\my dir\\a b.c", -42, "body\n");
    // Restored before the ASSERT, which would otherwise leave the test with the umask still at 0.
    umask(old);
    ASSERT_TRUE(ok);
    std::string swap = backup::swap_path_for("C:\\my dir\\a b.c");
    const backup::Owner me = backup::this_process();
    ASSERT_EQ(me.pid, int64_t(getpid()));
    ASSERT_GT(me.start, 0);
    EXPECT_EQ(testsupport::read_text(swap),
              "EDITORSWAP\npath=C:\\my dir\\a b.c\nmtime=-42\nowner=" + std::to_string(me.pid) +
                  " " + std::to_string(me.start) + "\n--\nbody\n");
    struct stat st {};
    ASSERT_EQ(stat(home.dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(swap.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file left wider by someone else is narrowed by the next write, and so is the folder.
    chmod(swap.c_str(), 0644);
    chmod(home.dir().c_str(), 0755);
    ASSERT_TRUE(backup::write("C:\\my dir\\a b.c", 7, ""));
    ASSERT_EQ(stat(swap.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(home.dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The time 7 and the empty body come from the second write, so this also shows that the first
    // content was replaced.
    backup::Read_Result r = backup::read("C:\\my dir\\a b.c", std::pmr::get_default_resource());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header_path, "C:\\my dir\\a b.c");
    EXPECT_EQ(r.mtime, 7);
    EXPECT_EQ(r.body, "");
}

TEST(SwapFile, TextInPiecesGivesTheSameFileAndAFailedPieceKeepsTheOldOne) {
    Home home;
    const std::string path = "/w/big.txt";
    // Piece sizes around the writer's 1 MiB gathering block: tiny leaves, one that just fits, one
    // that overflows it, one far bigger than it.
    const size_t mib = size_t{1} << 20;
    // Traced with the header in front: mib - 600 does not fit beside the 1024 bytes before it and
    // forces a flush, and 700 forces the next. The pieces of mib and 3 * mib + 17 go straight to
    // the file, each after a flush of what was gathered; the empty piece adds nothing, and the 9
    // bytes wait for the final flush.
    const std::vector<size_t> sizes = {1, 511, 512, mib - 600, 700, mib, 3, 3 * mib + 17, 0, 9};
    std::vector<std::string> pieces;
    std::string whole;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Each piece has its own letter, so a lost or swapped piece changes the result.
        pieces.emplace_back(sizes[i], static_cast<char>('a' + i));
        whole += pieces.back();
    }
    // The same text as a single piece serves as the reference. Both writes come from this process,
    // so their owner lines agree.
    ASSERT_TRUE(backup::write(path, 5, whole));
    const std::string expected = testsupport::read_text(backup::swap_path_for(path));
    // Different content in between, or a write_pieces that did nothing would pass.
    ASSERT_TRUE(backup::write(path, 1, "old\n"));
    ASSERT_TRUE(backup::write_pieces(path, 5, [&](const backup::Piece_Sink& put) {
        for (const std::string& p : pieces)
            if (!put(p)) return false;
        return true;
    }));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(testsupport::read_text(backup::swap_path_for(path)) == expected);

    // A producer that fails half-way (a rope it could not read) leaves the previous file whole.
    ASSERT_TRUE(backup::write(path, 1, "old\n"));
    const std::string before = testsupport::read_text(backup::swap_path_for(path));
    // Piece 7 is larger than the block, so bytes have already gone to the descriptor when the
    // producer reports failure.
    EXPECT_FALSE(backup::write_pieces(
        path, 5, [&](const backup::Piece_Sink& put) { return put(pieces[7]) && false; }));
    EXPECT_EQ(testsupport::read_text(backup::swap_path_for(path)), before);
}

TEST(SwapFile, FolderThatCannotBeMadeFails) {
    Home home;
    testsupport::write_text(home.dir(), "a file where the folder should be");
    EXPECT_FALSE(backup::write("/a/b.c", 0, "x"));
}

TEST(SwapParse, EveryRule) {
    // A valid header up to the separator, so that the rows built on it test only what follows.
    const std::string head = "EDITORSWAP\npath=x\nmtime=5\n";
    // A "--" line inside the body stays there, because parsing stops at the first separator. The
    // row ending in "-\n\n" has the separator's length and fails on its content alone.
    struct Case {
        std::string file;
        bool ok;
        int64_t mtime;
        std::string body;
    } cases[] = {
        {head + "--\n", true, 5, ""},
        {head + "--\nline\n--\nmore", true, 5, "line\n--\nmore"},
        {head, false, 0, ""},
        {head + "--", false, 0, ""},
        {head + "-\n\n", false, 0, ""},
        {"EDITORSWAP\n", false, 0, ""},
        {"EDITORSWAP", false, 0, ""},
        {"EDITORSWAX\npath=x\nmtime=5\n--\n", false, 0, ""},
        {"EDITORSWAP\npath=x", false, 0, ""},
        {"EDITORSWAP\nname=x\nmtime=5\n--\n", false, 0, ""},
        {"EDITORSWAP\npath=x\nmtime=five\n--\n", false, 0, ""},
        {"EDITORSWAP\npath=x\nmtime=\n--\n", false, 0, ""},
        {"EDITORSWAP\npath=x\nmtime=5 \n--\n", false, 0, ""},
        {"EDITORSWAP\npath=x\nmtime=99999999999999999999\n--\n", false, 0, ""},
        {"EDITORSWAP\npath=x\ntime=5\n--\n", false, 0, ""},
        {"EDITORSWAP\npath=x\nmtime=5", false, 0, ""},
        {"EDITORSWAP\npath=x\nmtime=-9223372036854775808\n--\n", true, INT64_MIN, ""},
        {"EDITORSWAP\npath=x\nmtime=0x1F\n--\n", true, 31, ""},
        {"EDITORSWAP\npath=x\nmtime=-0b101\n--\n", true, -5, ""},
        {"EDITORSWAP\npath=x\nmtime=0o17\n--\n", true, 15, ""},
        {"EDITORSWAP\npath=x\nmtime=0x\n--\n", false, 0, ""},
        {head + "owner=12 345\n--\nb", true, 5, "b"},
        {head + "owner=12\n--\n", false, 0, ""},
        {head + "owner=x 345\n--\n", false, 0, ""},
        {head + "owner=12 3x\n--\n", false, 0, ""},
        {head + "owner=0 345\n--\n", false, 0, ""},
        {head + "owner=12 345", false, 0, ""},
        {head + "owner=12 345\nowner=13 1\n--\n", false, 0, ""},
    };
    for (const Case& c : cases) {
        // Without an expected path only the first-line route is taken.
        backup::Parse_Result p = backup::_parse(c.file);
        EXPECT_EQ(p.ok, c.ok) << c.file;
        // A wrong verdict is already reported above, and a refused file has no fields worth
        // comparing.
        if (!p.ok || !c.ok) continue;
        EXPECT_EQ(p.header_path, "x");
        EXPECT_EQ(p.mtime, c.mtime) << c.file;
        EXPECT_EQ(c.file.substr(p.body_offset), c.body) << c.file;
        // The one accepted row with an owner line says 12 345, so one expected value is enough.
        bool named = c.file.find("owner=") != std::string::npos;
        EXPECT_EQ(p.owner, (named ? backup::Owner{12, 345} : backup::Owner{})) << c.file;
    }
}

// A path holding line feeds is written as it is and read back whole for that path; the layout
// of every other path is the one it always was.
TEST(SwapRead, APathHoldingLineFeedsIsReadBackForThatPath) {
    Home home;
    auto* a = std::pmr::get_default_resource();
    const std::string plain = "/a/b.c";
    // Two of these paths imitate header lines. For "/a/x\nmtime=7\n--\ny" the first-line route
    // would stop at "/a/x" with time 7; matching the whole path first is what yields 42.
    for (const std::string& path :
         {std::string("/a/b\nc.d"), std::string("/a/x\nmtime=7\n--\ny"),
          std::string("/a/x\nmtime=7\nowner=1 1\n--\ny"), std::string("/a/\n")}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(backup::write(path, 42, "body\n--\nmore"));
        backup::Read_Result r = backup::read(path, a);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(std::string_view(r.header_path), path);
        EXPECT_EQ(r.mtime, 42);
        EXPECT_EQ(r.owner, backup::this_process());
        EXPECT_EQ(std::string_view(r.body), "body\n--\nmore");
        // Asked for another path, the header is parsed as its first line says.
        const std::string image = backup::_build_header(path, 42) + "body";
        backup::Parse_Result first = backup::_parse(image, plain);
        // The result is either a failed parse with an empty path or the shortened "/a/x", so it
        // equals neither path.
        EXPECT_NE(first.header_path, path);
        EXPECT_NE(first.header_path, plain);
    }
    // Kept in a variable because header_path points into these bytes.
    const std::string image = backup::_build_header(plain, 42) + "body";
    backup::Parse_Result p = backup::_parse(image, plain);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.header_path, plain);
    EXPECT_EQ(image.substr(p.body_offset), "body");
    EXPECT_EQ(backup::_parse(image, "/a/b").header_path, plain) << "a prefix is not the path";
}

TEST(SwapRead, MissingUnreadableAndMalformedAreTold) {
    Home home;
    auto* a = std::pmr::get_default_resource();
    // Not even the folder exists yet, and that counts as Missing rather than as an error.
    EXPECT_EQ(backup::read("/a/b.c", a).status, backup::Read_Status::Missing);

    ASSERT_TRUE(backup::write("/a/b.c", 0, "text"));
    std::string swap = backup::swap_path_for("/a/b.c");
    // Only the time is broken here; the rest of the header is valid.
    testsupport::write_text(swap, "EDITORSWAP\npath=/a/b.c\nmtime=x\n--\ntext");
    backup::Read_Result r = backup::read("/a/b.c", a);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, backup::Read_Status::Malformed);

    // Root reads files whatever their mode, so the chmod would not make the read fail.
    if (geteuid() != 0) {
        chmod(swap.c_str(), 0);
        r = backup::read("/a/b.c", a);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, backup::Read_Status::Unreadable);
    }
}

} // namespace

namespace {

TEST(SwapFile, FolderReachedThroughALinkIsUsed) {
    Home home;
    std::string real = home.tmp.path + "/elsewhere";
    // The usual umask of 022 leaves 0750 intact, so the comparison below shows that write kept the
    // mode of a folder behind a link.
    ASSERT_EQ(mkdir(real.c_str(), 0750), 0);
    ASSERT_EQ(symlink(real.c_str(), home.dir().c_str()), 0);
    ASSERT_TRUE(backup::write("/a/b.c", 0, "x"));
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_TRUE(backup::read("/a/b.c", std::pmr::get_default_resource()).ok);
}

} // namespace
