/*
 * Exercises platform::fs against real directory entries, such as links, FIFOs, devices and sparse
 * files laid out in temporary directories, and checks both the value returned and what is left on
 * disk. The order runs from environment lookups and path folding through file identity and locking
 * to reading, replacing, moving, creating and removing. Where many inputs share one rule, a test
 * walks a table of cases and streams the failing row's name or label into the message. Reading
 * tests hand in a size cap and often an allocator, so the refusals can be provoked one at a time.
 * Setup steps use ASSERT, because the checks after them mean nothing if the entry was not made,
 * while the behaviour under test mostly uses EXPECT so that the remaining rows still run.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/file_names.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_dir.h"

using testsupport::Scoped_Env;

// An empty USERPROFILE counts as absent: the second row falls through to HOME exactly as the
// nullptr row does. With neither variable given the result is an empty string, so callers have to
// handle a home that is not known.
TEST(Home, UserProfileWinsOverHome) {
    struct Case {
        const char* userprofile;
        const char* home;
        const char* expect;
    } cases[] = {
        {"/u/profile", "/home/x", "/u/profile"},
        {"", "/home/x", "/home/x"},
        {nullptr, "/home/x", "/home/x"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        // Both variables are set in each row, nullptr included, so a value from the environment
        // the tests run in cannot decide the result.
        Scoped_Env up("USERPROFILE", c.userprofile), home("HOME", c.home);
        EXPECT_EQ(platform::fs::home_dir(), c.expect);
    }
}

TEST(Home, LocalAppDataFallsBackToXdgThenHome) {
    struct Case {
        const char* localappdata;
        const char* xdg;
        const char* expect;
    } cases[] = {
        {"/lad", "/xdg", "/lad"},
        {nullptr, "/xdg", "/xdg"},
        {"", nullptr, "/h/.local/share"},
    };
    // HOME stays "/h" for the whole table, which is where the last row gets its value:
    // LOCALAPPDATA is empty and XDG_DATA_HOME is absent, so the result is "/h" plus
    // "/.local/share".
    Scoped_Env up("USERPROFILE", nullptr), home("HOME", "/h");
    for (const Case& c : cases) {
        Scoped_Env lad("LOCALAPPDATA", c.localappdata), xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(platform::fs::local_app_data(), c.expect);
    }
    // This HOME overrides the outer one still in force. With no base at all the answer has to be
    // empty, not "/.local/share", which would name a folder at the root of the file system.
    Scoped_Env no_home("HOME", nullptr), lad("LOCALAPPDATA", nullptr),
        xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(platform::fs::local_app_data(), "");
}

// The folding works on text alone and treats only "/" as a separator, so a backslash is an
// ordinary byte of a name and "..." is an ordinary name. A ".." at the root has nothing to remove
// and is dropped: "/../../x" becomes "/x". A trailing slash goes too, except that the root itself
// stays "/".
TEST(CleanAbsolute, FoldsDotsAndSeparatorsOnlyAtSlashes) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"/a/b/c.so", "/a/b/c.so"},
        {"/a//b/./c.so", "/a/b/c.so"},
        {"/a/b/../c.so", "/a/c.so"},
        {"/../../x", "/x"},
        {"/a/b/..", "/a"},
        {"/", "/"},
        {"/..", "/"},
        {"/a\\b/c", "/a\\b/c"},
        {"/a/.../b", "/a/.../b"},
        {"/a/b/", "/a/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::fs::clean_absolute(c.in), c.out) << c.in;
}

// Every name typed for a file gives one identity: made absolute against the working directory
// and folded without asking the file system, so a file not written yet has one too.
TEST(FileIdentity, EveryNameOfAFileGivesOneIdentity) {
    testsupport::Temp_Dir tmp;
    ASSERT_EQ(::mkdir((tmp / "src").c_str(), 0700), 0);
    // The relative names in the table are resolved against the working directory, so it has to be
    // the new folder before getcwd and before any identity is taken.
    testsupport::In_Dir in(tmp / "src");
    ASSERT_TRUE(in.ok);
    char buf[4096];
    // The expected prefix comes from getcwd instead of tmp's path, because getcwd reports the
    // directory with its links resolved and the temporary directory may itself be reached through
    // a link.
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    std::string cwd = buf;
    // Only t.c's spelling varies in the first rows, and all of them end in the same identity. In
    // "sub//x/../t.c" neither sub nor x exists, yet the doubled slash and the ".." still fold,
    // leaving "/sub/t.c" under the working directory. An empty name stays empty and does not turn
    // into the working directory.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"t.c", cwd + "/t.c"},
        {"./t.c", cwd + "/t.c"},
        {"../src/t.c", cwd + "/t.c"},
        {"sub//x/../t.c", cwd + "/sub/t.c"},
        {cwd + "/t.c", cwd + "/t.c"},
        {"/p/./q//r.c", "/p/q/r.c"},
        {"not-there.c", cwd + "/not-there.c"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::fs::file_identity(c.in), c.out) << c.in;
}

// Through a linked folder the identities differ, and the resolved ones meet.
TEST(FileIdentity, NamesThroughALinkedFolderReachTheSameFile) {
    testsupport::Temp_Dir tmp;
    char buf[4096];
    // The folder is resolved first, since the checks below compare resolved names byte for byte
    // and a link higher up in the temporary path would make them differ.
    ASSERT_NE(::realpath(tmp.path.c_str(), buf), nullptr);
    std::string real = std::string(buf) + "/real";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real.c_str(), (tmp / "link").c_str()), 0);
    testsupport::write_text(real + "/t.c", "x\n");
    std::string linked = tmp / "link/t.c";
    // The name is already absolute and holds no dots, so its identity is the name itself, with the
    // link still in it. Only resolved_identity replaces the link by its target.
    EXPECT_EQ(platform::fs::file_identity(linked), linked);
    EXPECT_EQ(platform::fs::resolved_identity(linked), real + "/t.c");
    EXPECT_EQ(platform::fs::resolved_identity(tmp / "link/new/n.c"), real + "/new/n.c")
        << "the missing part is kept after the resolved folder";
    // The third row compares two names of a file that does not exist: they match because their
    // folder resolves to the same place and the last part is equal. An empty name matches nothing,
    // not even another empty name, so two unnamed files are never taken for one.
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {linked, real + "/t.c", true},
        {tmp / "link/./t.c", real + "/../real/t.c", true},
        {tmp / "link/new.c", real + "/new.c", true},
        {linked, real + "/u.c", false},
        {linked, "", false},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::fs::same_file(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// A ".." walks out of the folder the system reached, so after a link it leaves the link's target:
// the identity names the file that is opened, however the link is written.
TEST(FileIdentity, DotDotAfterALinkLeavesTheLinksTarget) {
    testsupport::Named_Files f;
    ASSERT_TRUE(f.ok);
    // Four shapes of link: an absolute target, a link to another link, a target that itself
    // contains "..", and a link to itself that can never be resolved.
    ASSERT_EQ(::symlink((f / "other/sub").c_str(), (f / "abs").c_str()), 0);
    ASSERT_EQ(::symlink("ln", (f / "chain").c_str()), 0);
    ASSERT_EQ(::symlink("other/sub/../sub", (f / "up").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (f / "loop").c_str()), 0);
    // In "ln//../../x.c" the link leads to other/sub, the first ".." leaves for other and the
    // second for the top folder, giving x.c there. When the part before ".." is missing, is a
    // file, or is the endless loop, there is no folder to walk out of, and the ".." just removes
    // the part before it.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ln/../x.c", f / "other/x.c"},
        {"./ln/../x.c", f / "other/x.c"},
        {f / "ln/../x.c", f / "other/x.c"},
        {"ln/./../x.c", f / "other/x.c"},
        {"ln//../../x.c", f / "x.c"},
        {"abs/../x.c", f / "other/x.c"},
        {"chain/../x.c", f / "other/x.c"},
        {"up/../x.c", f / "other/x.c"},
        {"ln/../new.c", f / "other/new.c"},
        {"ln/../a\nb.c", f / "other/a\nb.c"},
        {"ln/x.c", f / "ln/x.c"},
        {"linked/x.c", f / "linked/x.c"},
        {"missing/../x.c", f / "x.c"},
        {"x.c/../x.c", f / "x.c"},
        {"loop/../x.c", f / "x.c"},
        // Names the system cannot open are folded without asking it.
        {std::string("ln\0z/../x.c", 11), f / "x.c"},
        {[] {
             // 3000 times "d/" and 3000 times "../" make 15000 bytes, longer than the system
             // accepts in one path. The pairs cancel out and "ln/../x.c" is folded as text to x.c
             // in the top folder, although ln is a real link that would otherwise lead to
             // other/x.c.
             std::string deep;
             for (int k = 0; k < 3000; ++k) deep += "d/";
             for (int k = 0; k < 3000; ++k) deep += "../";
             return deep + "ln/../x.c";
         }(),
         f / "x.c"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::fs::file_identity(c.in), c.out) << c.in;
}

// Every way a name can differ reaches one file, and none of them reaches the file a lexical fold
// of ".." would name.
TEST(SameFile, EveryNameOfOneFileIsThatFile) {
    testsupport::Named_Files f;
    ASSERT_TRUE(f.ok);
    // Each pair is compared in both directions, because same_file has to be symmetric however
    // differently the two names are written.
    for (const testsupport::Name_Pair& p : testsupport::name_pairs(f)) {
        EXPECT_TRUE(platform::fs::same_file(p.first, p.second)) << p.way;
        EXPECT_TRUE(platform::fs::same_file(p.second, p.first)) << p.way;
        EXPECT_TRUE(platform::fs::same_file(p.first, p.file)) << p.way;
        // The top folder's x.c is the file a purely textual fold would reach, so a match here
        // would mean the links were not followed.
        EXPECT_FALSE(platform::fs::same_file(p.first, f / "x.c")) << p.way;
        EXPECT_FALSE(platform::fs::same_file(p.first, "")) << p.way;
        // A key is taken from one name and then compared with another, so a caller can keep it
        // instead of the name. It also records whether the file was there, and names of files not
        // yet written still have to match through it.
        platform::fs::File_Key key = platform::fs::file_key(p.second);
        EXPECT_EQ(key.exists, p.exists) << p.way;
        EXPECT_TRUE(platform::fs::same_file(key, p.first)) << p.way;
    }
    EXPECT_FALSE(platform::fs::same_file("ln/../x.c", "x.c"));
    EXPECT_FALSE(platform::fs::same_file("linked/new.c", "other/old.c"));
}

// The child process tries the lock while the parent holds it. The descriptor it inherits from the
// parent would share the parent's lock, so it has to open the path again to be a real competitor.
TEST(Lock, SecondLockerWaitsForTheFirst) {
    testsupport::Temp_Dir tmp;
    std::string path = tmp / "x.lock";
    int fd = platform::fs::lock_exclusive(path);
    ASSERT_GE(fd, 0);
    pid_t pid = fork();
    if (pid == 0) {
        // flock locks are per open file: a fresh open in another process must wait.
        int other = ::open(path.c_str(), O_RDWR);
        // LOCK_NB turns waiting into an immediate failure, so the child cannot hang. The status is
        // inverted: 1 means the lock was wrongly granted. _exit leaves without running destructors
        // or exit handlers, which would otherwise let the child remove the temporary directory the
        // parent is still using.
        _exit(flock(other, LOCK_EX | LOCK_NB) == 0 ? 1 : 0);
    }
    int status = 0;
    // The child has to be finished before the lock is released below, or it could obtain the lock
    // legitimately and fail the test.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    platform::fs::unlock_and_close(fd);
    // A missing parent folder is not created for the lock file; the call reports -1.
    EXPECT_EQ(platform::fs::lock_exclusive(tmp / "missing/dir/lock"), -1);
}

namespace {

// Paired with test_release and built on malloc, which is what allows the tests to hand the
// returned data to std::free.
void* test_alloc(size_t n) {
    return std::malloc(n);
}
void test_release(void* p) {
    std::free(p);
}

} // namespace

TEST(ReadRegularFile, ReadsARegularFileAndRefusesEverythingElse) {
    testsupport::Temp_Dir dir;
    // The length is given because the text holds a NUL, at which a plain literal would end.
    // Together with the carriage return it shows that bytes come back unchanged, with no text
    // translation.
    testsupport::write_text(dir / "plain", std::string("a\0b\r\n", 5));
    testsupport::write_text(dir / "empty", "");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A device that never ends, behind a link: the kind of the file reached has to be judged,
    // since reading until the end would not stop.
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "plain").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    using platform::fs::Read_Error;
    struct Case {
        const char* name;
        Read_Error error;
        std::string bytes;
    } cases[] = {
        {"plain", Read_Error::None, std::string("a\0b\r\n", 5)},
        {"link", Read_Error::None, std::string("a\0b\r\n", 5)},
        {"empty", Read_Error::None, ""},
        {"fifo", Read_Error::Not_Regular, ""}, // must not wait for a writer
        {"zero", Read_Error::Not_Regular, ""},
        {"sub", Read_Error::Not_Regular, ""},
        {"missing", Read_Error::Open_Failed, ""},
    };
    for (const Case& c : cases) {
        auto r = platform::fs::read_regular_file(dir / c.name, 1 << 20, test_alloc, test_release);
        EXPECT_EQ(r.error, c.error) << c.name;
        // The data pointer is null after a refusal and cannot be given to std::string, hence the
        // substitute. A refusal has to report size 0 as well for the comparison with empty bytes
        // to hold.
        EXPECT_EQ(std::string(r.data ? r.data : "", static_cast<size_t>(r.size)), c.bytes)
            << c.name;
        if (c.error == Read_Error::None) {
            // An empty file still yields a non-null pointer, so null data goes with a refusal and
            // not with a length of zero.
            EXPECT_NE(r.data, nullptr) << c.name;
            EXPECT_GT(r.mtime, 116444736000000000LL) << c.name;
        } else {
            EXPECT_EQ(r.data, nullptr) << c.name;
        }
        // Every row can be freed alike, since std::free accepts the null pointer of a refused
        // file.
        std::free(r.data);
    }
}

// The cap is inclusive: the five bytes "12345" pass with a cap of 5 and are refused with 4. An
// allocator returning null is reported as No_Memory, distinct from a file that is too large.
TEST(ReadRegularFile, TheSizeCapIsCheckedBeforeReading) {
    testsupport::Temp_Dir dir;
    testsupport::write_text(dir / "f", "12345");
    auto at = platform::fs::read_regular_file(dir / "f", 5, test_alloc, test_release);
    EXPECT_EQ(at.error, platform::fs::Read_Error::None);
    std::free(at.data);
    auto over = platform::fs::read_regular_file(dir / "f", 4, test_alloc, test_release);
    EXPECT_EQ(over.error, platform::fs::Read_Error::Too_Large);
    EXPECT_EQ(over.data, nullptr);
    auto no_memory = platform::fs::read_regular_file(
        dir / "f", 5, [](size_t) -> void* { return nullptr; }, test_release);
    EXPECT_EQ(no_memory.error, platform::fs::Read_Error::No_Memory);
}

TEST(ReadRegularFile, InPiecesGivesTheSameBytesAndRefusesTheSameFiles) {
    testsupport::Temp_Dir dir;
    // Five bytes up to the first line feed, fourteen of text and a last line feed make 20. The
    // caps of 20 and 19 in the table therefore sit exactly on and just below the size.
    const std::string plain("a\0b\r\nsome more text\n", 20);
    testsupport::write_text(dir / "plain", plain);
    testsupport::write_text(dir / "empty", "");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    using platform::fs::Read_Error;
    struct Case {
        const char* name;
        int64_t cap;
        Read_Error error;
        std::string bytes;
    } cases[] = {
        {"plain", 1 << 20, Read_Error::None, plain},
        {"plain", 20, Read_Error::None, plain},
        {"plain", 19, Read_Error::Too_Large, ""},
        {"empty", 1 << 20, Read_Error::None, ""},
        {"fifo", 1 << 20, Read_Error::Not_Regular, ""},
        {"zero", 1 << 20, Read_Error::Not_Regular, ""},
        {"sub", 1 << 20, Read_Error::Not_Regular, ""},
        {"missing", 1 << 20, Read_Error::Open_Failed, ""},
    };
    // The sizes cover one byte at a time, a size that does not divide 20 and so leaves a last
    // piece of 2, a piece equal to the whole file, and one larger than it.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{20}, size_t{4096}}) {
        for (const Case& c : cases) {
            std::string got;
            size_t largest = 0;
            platform::fs::Piece_Reader reader;
            reader.piece_size = piece;
            reader.alloc = test_alloc;
            reader.release = test_release;
            // The view is copied at once, so nothing depends on its bytes after the callback
            // returns. The largest piece is recorded to show that piece_size is an upper bound on
            // what is handed over.
            reader.each = [&](std::string_view p) {
                got.append(p);
                largest = std::max(largest, p.size());
            };
            auto r = platform::fs::read_regular_file_in_pieces(dir / c.name, c.cap, reader);
            EXPECT_EQ(r.error, c.error) << c.name << " " << piece;
            // The bytes go to the callback only, so data stays null on success too and there is
            // nothing for the caller to free.
            EXPECT_EQ(r.data, nullptr);
            // For the refused rows this also proves that no bytes were handed over before the
            // error was found, for example with the 20-byte file under a cap of 19.
            EXPECT_EQ(got, c.bytes) << c.name << " " << piece;
            EXPECT_EQ(r.size, static_cast<int64_t>(c.bytes.size())) << c.name;
            EXPECT_LE(largest, piece) << c.name;
            if (c.error == Read_Error::None) {
                EXPECT_GT(r.mtime, 116444736000000000LL) << c.name;
            }
        }
    }
}

TEST(ReadRegularFile, InPiecesAsksBeforeReadingAndCanBeRefused) {
    testsupport::Temp_Dir dir;
    testsupport::write_text(dir / "f", "12345");
    // A value no file size can have, so a question that was never asked would show up below.
    int64_t asked = -1;
    bool read_any = false;
    platform::fs::Piece_Reader reader;
    reader.alloc = test_alloc;
    reader.release = test_release;
    // The callback learns the size before anything is read and can turn the file down. The refusal
    // comes back as No_Memory, the same error as a failed allocation, so a caller cannot tell the
    // two apart by the error alone.
    reader.admit = [&](int64_t size) {
        asked = size;
        return false;
    };
    reader.each = [&](std::string_view) { read_any = true; };
    auto r = platform::fs::read_regular_file_in_pieces(dir / "f", 5, reader);
    EXPECT_EQ(r.error, platform::fs::Read_Error::No_Memory);
    EXPECT_EQ(asked, 5);
    EXPECT_FALSE(read_any);
    // Without this callback no question is asked and the read goes on to the allocator, which now
    // fails. The flag read_any is not reset between the two runs, so the last check covers both.
    reader.admit = nullptr;
    reader.alloc = [](size_t) -> void* { return nullptr; };
    r = platform::fs::read_regular_file_in_pieces(dir / "f", 5, reader);
    EXPECT_EQ(r.error, platform::fs::Read_Error::No_Memory);
    EXPECT_FALSE(read_any);
}

TEST(ReadNamedFile, ReadsSmallRegularFilesAndRefusesAnythingElseAtOnce) {
    testsupport::Temp_Dir dir;
    const std::string plain("a\0b\r\n", 5);
    testsupport::write_text(dir / "plain", plain);
    // A line feed, an escape sequence and a control byte in the name have to reach the system
    // unaltered; a name cleaned up for display would not find the file.
    testsupport::write_text(dir / "odd\n\x1b[2J\x01name", plain);
    testsupport::write_text(dir / "empty", "");
    ASSERT_EQ(::symlink((dir / "plain").c_str(), (dir / "link").c_str()), 0);
    using platform::fs::Read_Error;
    struct Case {
        std::string label, path;
        Read_Error error;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"plain", dir / "plain", Read_Error::None, plain},
        {"exactly the cap", dir / "plain", Read_Error::None, plain},
        {"link to a regular file", dir / "link", Read_Error::None, plain},
        {"name with control bytes", dir / "odd\n\x1b[2J\x01name", Read_Error::None, plain},
        {"empty", dir / "empty", Read_Error::None, ""},
        {"missing", dir / "missing", Read_Error::Open_Failed, ""},
        // A kernel file reports no size: the cap still holds while reading.
        {"reports no size", "/proc/self/status", Read_Error::Too_Large, ""},
    };
    // The oversized file is one byte above the cap of 5 used below, so it tests the limit itself.
    // It is a regular file and gets Too_Large, while the other hostile entries are refused for
    // their kind.
    const testsupport::Hostile_Set hostile(6);
    ASSERT_FALSE(hostile.files.empty());
    for (const testsupport::Hostile_File& h : hostile.files)
        cases.push_back({h.label, h.path,
                         h.label == "oversized" ? Read_Error::Too_Large : Read_Error::Not_Regular,
                         ""});
    // Seven rows are written out above and seven come from the hostile set. The fixed count makes
    // a change in that set visible, and it has to be updated along with either part.
    ASSERT_EQ(cases.size(), 14u);
    for (const Case& c : cases) {
        // The string starts out filled, so each refusal also has to clear it; a caller that
        // ignored the error would otherwise go on with the bytes of an earlier file.
        std::pmr::string out("left over");
        EXPECT_EQ(platform::fs::read_named_file(c.path, 5, out), c.error) << c.label;
        EXPECT_EQ(std::string_view(out), c.bytes) << c.label;
    }
    std::pmr::string out;
    EXPECT_EQ(platform::fs::read_named_file(dir / "plain", 4, out), Read_Error::Too_Large);
    EXPECT_EQ(out, "");
    // The file the user names goes through the same checks, without a cap.
    EXPECT_TRUE(platform::fs::read_file(dir / "plain", out));
    EXPECT_EQ(std::string_view(out), plain);
    EXPECT_FALSE(platform::fs::read_file(hostile.dir / "fifo", out));
    EXPECT_FALSE(platform::fs::read_file(hostile.dir / "zero", out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(hostile.watch.opened) << "a FIFO was opened for reading";
}

// The start of a named file: its first bytes whatever its size (a sparse 2^40-byte file
// included), with the same refusals of anything that is no regular file.
// The lines of a named file are read as far as the line asked for, in chunks: a line near the
// start of a large file costs one chunk, a line past the cap is not had, and what is no regular
// file is refused before anything waits on it.
TEST(ReadNamedLines, ALineIsReadOnlyAsFarAsItLies) {
    testsupport::Temp_Dir dir;
    const std::string big = dir / "big";
    // Two lines, a thousand chunks of short lines, "far", then a sparse gigabyte without one.
    std::string text = "first\r\nsecond\n";
    // 2097152 lines of two bytes are 4 MiB, or 1024 chunks of 4096 bytes. The two lines before
    // them take 14 bytes, so "far" begins at offset 4194318, just inside the next chunk.
    const int64_t short_lines = 2 << 20;
    for (int64_t i = 0; i < short_lines; ++i) text += "l\n";
    const off_t far = off_t(text.size());
    text += "far\n";
    testsupport::write_text(big, text);
    // Extending the file leaves a hole of zeros after "far", with no line feed, so the line after
    // it runs to the end of the file.
    ASSERT_EQ(::truncate(big.c_str(), off_t{1} << 30), 0);
    using platform::fs::Read_Error;
    const size_t chunk = 4096;
    platform::fs::Named_Lines lines;
    // The cap ends 64 bytes past the start of "far": the line and its line feed fit, and 60 bytes
    // of the unending line after it do as well.
    ASSERT_EQ(platform::fs::open_named_lines(lines, big, far + 64, chunk), Read_Error::None);
    std::string_view line;
    // Lines are counted from 0, so 1 asks for the second one.
    ASSERT_TRUE(platform::fs::named_line(lines, 1, line));
    EXPECT_EQ(line, "second");
    EXPECT_EQ(lines.bytes_read, int64_t(chunk));
    ASSERT_TRUE(platform::fs::named_line(lines, 0, line));
    // Only the line feed ends a line; the carriage return stays part of it and is left to the
    // caller.
    EXPECT_EQ(line, "first\r");
    EXPECT_EQ(lines.bytes_read, int64_t(chunk)) << "a line already read is not read again";
    // Only the lines since the last one reached stay in memory.
    ASSERT_TRUE(platform::fs::named_line(lines, 2 + short_lines, line));
    EXPECT_EQ(line, "far");
    EXPECT_LE(lines.bytes_read, int64_t(far) + int64_t(chunk));
    // 16 KiB at most, after passing 4 MiB of lines: the buffer must not grow with the distance
    // covered.
    EXPECT_LE(lines.held.capacity(), 4 * chunk);
    // Back before what is held: the file is read again from its start.
    ASSERT_TRUE(platform::fs::named_line(lines, 0, line));
    EXPECT_EQ(line, "first\r");
    // The counter restarts with the file, so it tells how far the current pass has read and not
    // the total over all passes.
    EXPECT_EQ(lines.bytes_read, int64_t(chunk));
    // The next line runs on past the cap: it is not had, and reading stops at the cap.
    EXPECT_FALSE(platform::fs::named_line(lines, 3 + short_lines, line));
    EXPECT_TRUE(lines.cut);
    // Exactly the cap, neither a whole chunk beyond it nor short of it. Once cut, asking for a
    // still later line fails again without reading more, as the second request shows.
    EXPECT_EQ(lines.bytes_read, int64_t(far) + 64);
    EXPECT_FALSE(platform::fs::named_line(lines, 9 + short_lines, line));
    EXPECT_EQ(lines.bytes_read, int64_t(far) + 64);
}

// A line far longer than a chunk is held only when it is asked for whole: passed on the way to
// another line, or asked for its start only, it costs its reading and no room.
TEST(ReadNamedLines, ALongLineIsHeldOnlyWhenItIsAskedForWhole) {
    testsupport::Temp_Dir dir;
    const std::string path = dir / "long";
    // 8 MiB is 2048 chunks, far above the 16 KiB allowed for the buffer below, so holding the line
    // even once would show in its capacity.
    const size_t long_line = size_t{8} << 20, chunk = 4096;
    testsupport::write_text(path, "a\n" + std::string(long_line, 'x') + "\nb\n");
    platform::fs::Named_Lines lines;
    // The cap is far above the file's size, so nothing in this test is cut by it and only the
    // limit on the line length matters.
    ASSERT_EQ(platform::fs::open_named_lines(lines, path, int64_t{1} << 30, chunk),
              platform::fs::Read_Error::None);
    std::string_view line;
    ASSERT_TRUE(platform::fs::named_line(lines, 2, line));
    EXPECT_EQ(line, "b");
    EXPECT_LE(lines.held.capacity(), 4 * chunk);
    // Before the line passed: read again from the start.
    ASSERT_TRUE(platform::fs::named_line(lines, 0, line));
    EXPECT_EQ(line, "a");
    EXPECT_EQ(lines.bytes_read, int64_t(chunk));
    // Starts as true so that the call has to write false itself for the shortened line.
    bool whole = true;
    // The limit of 10 hands out the start of the line only. The first chunk holds "a", its line
    // feed and 4094 bytes of the long line, so no further read is needed, as the byte count below
    // confirms.
    ASSERT_TRUE(platform::fs::named_line(lines, 1, line, 10, &whole));
    EXPECT_EQ(line, "xxxxxxxxxx");
    EXPECT_FALSE(whole);
    EXPECT_EQ(lines.bytes_read, int64_t(chunk));
    // "b" is shorter than the limit and is reported whole, and getting there passes the rest of
    // the long line without keeping it.
    ASSERT_TRUE(platform::fs::named_line(lines, 2, line, 10, &whole));
    EXPECT_EQ(line, "b");
    EXPECT_TRUE(whole);
    EXPECT_LE(lines.held.capacity(), 4 * chunk);
    // Asked for whole, it is had whole.
    ASSERT_TRUE(platform::fs::named_line(lines, 1, line));
    EXPECT_EQ(line.size(), long_line);
    // The content is checked as well as the length, since a line joined from about two thousand
    // chunks could have the right size and still hold foreign bytes at a seam.
    EXPECT_EQ(line.find_first_not_of('x'), std::string_view::npos);
}

// The holes of a sparse file hold no line feed: passed on the way to a line they are not read,
// yet count towards the cap and the bytes read as if they were.
TEST(ReadNamedLines, TheHolesOfASparseFileArePassedUnread) {
    testsupport::Temp_Dir dir;
    const std::string path = dir / "sparse";
    const off_t half = off_t{512} << 20;
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "a\n", 2, 0), 2);
    ASSERT_EQ(::pwrite(fd, "\nb\n", 3, half), 3);
    ASSERT_EQ(::ftruncate(fd, half * 2), 0);
    ::close(fd);
    const size_t chunk = 4096;
    {
        platform::fs::Named_Lines lines;
        ASSERT_EQ(platform::fs::open_named_lines(lines, path, int64_t{4} << 30, chunk),
                  platform::fs::Read_Error::None);
        std::string_view line;
        ASSERT_TRUE(platform::fs::named_line(lines, 2, line));
        EXPECT_EQ(line, "b");
        // Where holes are not reported the zeros are read like other data and the counts below
        // cannot hold. The skip returns from the whole test, so the part with the cap inside the
        // hole is left out as well.
        if (lines.holes_passed == 0) GTEST_SKIP() << "the file system shows no holes";
        // The slack of two chunks covers the data around the hole, which is read in the normal way
        // and not passed over.
        EXPECT_GE(lines.holes_passed, int64_t(half) - int64_t(2 * chunk));
        EXPECT_LE(lines.bytes_read, int64_t(half) + int64_t(2 * chunk));
        EXPECT_LE(lines.held.capacity(), 4 * chunk);
        // The last line, the hole after "b", is passed to the end of the file.
        EXPECT_FALSE(platform::fs::named_line(lines, 4, line));
        // The line does not exist because the file ended, not because the cap was reached, and cut
        // tells those two apart. The bytes read then equal the full 1 GiB, holes included.
        EXPECT_FALSE(lines.cut);
        EXPECT_EQ(lines.bytes_read, int64_t(half) * 2);
        EXPECT_GE(lines.holes_passed, 2 * int64_t(half) - int64_t(4 * chunk));
        // Before the hole: read again from the start.
        ASSERT_TRUE(platform::fs::named_line(lines, 0, line));
        EXPECT_EQ(line, "a");
        EXPECT_EQ(lines.bytes_read, int64_t(chunk));
    }
    // A cap within the hole: reading stops there, as it would have reading the zeros.
    platform::fs::Named_Lines lines;
    // 256 MiB lies in the middle of the first hole, before the line feed at 512 MiB. Passing the
    // hole in one step must not jump over the cap, so the count has to stop exactly there.
    ASSERT_EQ(platform::fs::open_named_lines(lines, path, int64_t{256} << 20, chunk),
              platform::fs::Read_Error::None);
    std::string_view line;
    EXPECT_FALSE(platform::fs::named_line(lines, 2, line));
    EXPECT_TRUE(lines.cut);
    EXPECT_EQ(lines.bytes_read, int64_t{256} << 20);
}

TEST(ReadNamedLines, TheLastLineAndWhatIsNoRegularFile) {
    testsupport::Temp_Dir dir;
    testsupport::write_text(dir / "plain", "a\nlast");
    testsupport::write_text(dir / "ends", "a\n");
    testsupport::write_text(dir / "empty", "");
    ASSERT_EQ(::symlink((dir / "plain").c_str(), (dir / "link").c_str()), 0);
    using platform::fs::Read_Error;
    struct Case {
        std::string label, path;
        int64_t cap, line;
        Read_Error error;
        bool had;
        std::string text;
    };
    std::vector<Case> cases = {
        {"the last line without a line feed", dir / "plain", 64, 1, Read_Error::None, true, "last"},
        {"a link to a regular file", dir / "link", 64, 1, Read_Error::None, true, "last"},
        {"past the last line", dir / "plain", 64, 2, Read_Error::None, false, ""},
        {"the empty line after the last line feed", dir / "ends", 64, 1, Read_Error::None, true,
         ""},
        {"an empty file", dir / "empty", 64, 0, Read_Error::None, true, ""},
        {"a last line the cap cuts", dir / "plain", 5, 1, Read_Error::None, false, ""},
        {"a line within the cap", dir / "plain", 2, 0, Read_Error::None, true, "a"},
        // A kernel file reports no size: its lines are read all the same.
        {"reports no size", "/proc/self/status", 64, 0, Read_Error::None, true, ""},
        {"missing", dir / "missing", 64, 0, Read_Error::Open_Failed, false, ""},
    };
    const testsupport::Hostile_Set hostile(int64_t{1} << 40);
    ASSERT_FALSE(hostile.files.empty());
    for (const testsupport::Hostile_File& h : hostile.files) {
        // An oversized regular file is no refusal here: its start is read.
        if (h.label == "oversized")
            cases.push_back({h.label, h.path, 64, 0, Read_Error::None, false, ""});
        else
            cases.push_back({h.label, h.path, 64, 0, Read_Error::Not_Regular, false, ""});
    }
    for (const Case& c : cases) {
        platform::fs::Named_Lines lines;
        // Chunks of 2 bytes make even these short lines cross chunk borders: "a\nlast" arrives as
        // three pieces.
        EXPECT_EQ(platform::fs::open_named_lines(lines, c.path, c.cap, 2), c.error) << c.label;
        std::string_view line;
        // Asked for after a failed open too: a refused file has to answer false to any line, so a
        // caller may go on without checking the open first.
        bool had = platform::fs::named_line(lines, c.line, line);
        EXPECT_EQ(had, c.had) << c.label;
        // The kernel's text changes with the process, so only its fixed beginning is compared.
        if (c.label == "reports no size") {
            EXPECT_TRUE(line.starts_with("Name:")) << line;
        } else if (had) {
            EXPECT_EQ(line, c.text) << c.label;
        }
        EXPECT_LE(lines.bytes_read, c.cap) << c.label;
    }
    EXPECT_FALSE(hostile.watch.opened) << "a FIFO was opened for reading";
}

// None gives an empty text, so the result can be shown or tested for emptiness without checking
// the error first.
TEST(ReadNamedFile, ErrorsReadAsTheUserSeesThem) {
    using platform::fs::Read_Error;
    EXPECT_EQ(platform::fs::read_error_text(Read_Error::Not_Regular), "not a regular file");
    EXPECT_EQ(platform::fs::read_error_text(Read_Error::Too_Large), "too large");
    EXPECT_EQ(platform::fs::read_error_text(Read_Error::None), "");
}

TEST(ReplaceFileAtomic, AFailedWriteLeavesTheOldFileAndItsModeAlone) {
    testsupport::Temp_Dir dir;
    std::string path = dir / "keep.txt";
    testsupport::write_text(path, "the only good copy\n");
    // The mode is set by hand so that a replacement created with default permissions would be
    // noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    std::optional<bool> saved = testsupport::run_with_full_disk(
        [&] { return platform::fs::replace_file_atomic(path, std::string(1 << 20, 'x'), 7); });
    // Checked before the value is used, since reading an empty optional is undefined. An empty one
    // carries no result of the save to judge.
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(*saved) << "the save reports the failure";
    EXPECT_EQ(testsupport::read_text(path), "the only good copy\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // keep.txt is the one entry expected. A second one would be the partly written replacement,
    // left behind after the failure.
    int leftovers = 0;
    platform::fs::read_dir(dir.path, [&](const platform::fs::Dir_Entry_View&) { ++leftovers; });
    EXPECT_EQ(leftovers, 1) << "no temporary file is left behind";

    // A write that fits keeps the mode and writes through a symbolic link to its target.
    std::string link = dir / "via-link";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(platform::fs::replace_file_atomic(link, "new\n", 7));
    EXPECT_EQ(testsupport::read_text(path), "new\n");
    struct stat lst {};
    // lstat looks at the link itself and shows that it is still a link; stat on the target then
    // shows that the mode survived the successful write as well.
    ASSERT_EQ(::lstat(link.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

namespace {

// A file the editor writes on its own replaces whatever entry is at its path: a link there goes,
// and the file it named keeps its bytes and mode; a regular file keeps its mode; a folder stays.
TEST(ReplaceOwnFile, ReplacesTheEntryItselfAndNeverWritesThroughALink) {
    testsupport::Temp_Dir dir;
    const std::string victim = dir / "victim";
    testsupport::write_text(victim, "precious\n");
    // The victim's mode differs from the 0600 expected of the new file, so taking over the mode of
    // the link's target would be noticed.
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    const std::string path = dir / "state";
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_TRUE(platform::fs::replace_own_file(path, "mine\n", 7));
    EXPECT_EQ(testsupport::read_text(victim), "precious\n");
    EXPECT_EQ(testsupport::read_text(path), "mine\n");
    struct stat st {};
    // The entry has to be examined without following it, or a link still in place would pass for
    // the regular file it names.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "a new file is private";
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // Now that a regular file is at the path, its mode is kept: 0640 survives the next write,
    // where the private mode was used only because a link stood there before.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(platform::fs::replace_own_file(path, "again\n", 7));
    EXPECT_EQ(testsupport::read_text(path), "again\n");
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "a regular file keeps its mode";

    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    // A link's relative target is looked up beside the link, so writing through it would have
    // created "nowhere" in this folder. The next check shows that it was not.
    ASSERT_TRUE(platform::fs::replace_own_file(dir / "dangling", "x", 7));
    EXPECT_FALSE(platform::fs::exists(dir / "nowhere"));
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    EXPECT_FALSE(platform::fs::replace_own_file(dir / "folder", "x", 7));
    EXPECT_TRUE(platform::fs::is_directory(dir / "folder"));
}

// A file with a second name cannot be swapped for a new one without parting the two names, so it
// is overwritten where it is. Such a write can fail halfway, and the copy set aside beforehand is
// then the only place where the old bytes are certain to be.
TEST(SaveFile, AWriteInPlaceThatFailsLeavesTheOldBytesInTheCopy) {
    testsupport::Temp_Dir tmp;
    std::string file = tmp / "f.txt", link = tmp / "g.txt", aside = tmp / "f.old";
    testsupport::write_text(file, "old\n");
    ASSERT_EQ(::link(file.c_str(), link.c_str()), 0); // a second name: written in place
    // The name proposed for the copy is already taken, so the next free one, with ".2" added, has
    // to be used and reported back in the outcome.
    testsupport::write_text(aside, "an earlier copy\n");
    std::string big(8000, 'z');
    // Only a bool comes out of the run, so both the result and the name of the copy are judged
    // inside the callback.
    std::optional<bool> failed = testsupport::run_with_full_disk([&] {
        platform::fs::Save_Outcome out = platform::fs::save_file(file, big, aside, 1);
        return out.result == platform::fs::Save_Result::Failed_Copy_Kept &&
               out.aside == aside + ".2";
    });
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(*failed);
    EXPECT_EQ(testsupport::read_text(aside + ".2"), "old\n");
    EXPECT_EQ(testsupport::read_text(aside), "an earlier copy\n") << "never written over";

    // Without a place for the copy nothing is written in place.
    testsupport::write_text(file, "old\n");
    // An empty name gives no place for a copy. The save is refused before the file is touched,
    // which the second name below confirms by still showing the old text.
    platform::fs::Save_Outcome out = platform::fs::save_file(file, big, "", 1);
    EXPECT_EQ(out.result, platform::fs::Save_Result::No_Copy);
    EXPECT_EQ(testsupport::read_text(link), "old\n");
    // With one, it is, and the copy goes.
    out = platform::fs::save_file(file, "new\n", aside, 1);
    EXPECT_EQ(out.result, platform::fs::Save_Result::Ok);
    EXPECT_EQ(testsupport::read_text(link), "new\n");
    // The plain name and ".2" are both taken by now, so this is the name a further copy would get.
    // After a successful write it must be gone, while the copy kept from the earlier failure
    // stays.
    EXPECT_FALSE(platform::fs::exists(aside + ".3"));
    EXPECT_EQ(testsupport::read_text(aside + ".2"), "old\n");
}

} // namespace

// A link to a folder is listed as no folder, so a walk that descends only into folders does not
// leave the tree or run in circles through links.
TEST(FsDirKinds, KindsComeWithoutFollowingLinks) {
    testsupport::Temp_Dir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    testsupport::write_text(dir / "file", "x");
    ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "link").c_str()), 0);
    std::map<std::string, bool> seen;
    // The callback captures nothing and reaches the map through the data pointer passed beside it.
    // The name is copied into the key, since the entry is only a view.
    auto each = [](void* data, const platform::fs::Dir_Entry_View& e) {
        (*static_cast<std::map<std::string, bool>*>(data))[std::string(e.name)] = e.is_dir;
    };
    ASSERT_TRUE(platform::fs::read_dir_kinds(dir.path, each, &seen));
    EXPECT_EQ(seen, (std::map<std::string, bool>{{"file", false}, {"link", false}, {"sub", true}}));
    EXPECT_FALSE(platform::fs::read_dir_kinds(dir / "missing", each, &seen));
}

TEST(FsOwnFile, OnlyAFileNoOneElseMayWriteIsRead) {
    testsupport::Temp_Dir dir;
    using R = platform::fs::Own_Read;
    struct Case {
        mode_t mode;
        R want;
    };
    // Write permission for the group (020) or for others (002) is what disqualifies a file. Being
    // readable by others, as with 0644, does not, and the owner needs no write permission, as 0400
    // shows.
    const Case cases[] = {{0600, R::Ok},      {0644, R::Ok},      {0400, R::Ok},
                          {0620, R::Not_Own}, {0602, R::Not_Own}, {0666, R::Not_Own}};
    std::string path = dir / "f";
    for (const Case& c : cases) {
        testsupport::write_text(path, "data");
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        std::pmr::string out;
        EXPECT_EQ(platform::fs::read_own_file(path, 1 << 20, out), c.want) << std::oct << c.mode;
        // The state check has to agree with the read for each mode, so that a caller may ask first
        // and read later by the same rule.
        EXPECT_EQ(platform::fs::own_file_state(path), c.want) << std::oct << c.mode;
        EXPECT_EQ(out, c.want == R::Ok ? "data" : "") << std::oct << c.mode;
    }
    std::pmr::string out;
    testsupport::write_text(path, "data");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(platform::fs::read_own_file(path, 4, out), R::Ok);
    EXPECT_EQ(platform::fs::read_own_file(path, 3, out), R::Too_Large);
    EXPECT_EQ(out, "");
    // Oversized here means 5 bytes against a cap of 4. The other entries are no regular files and
    // come back as Not_Own, since this interface has no separate result for their kind.
    const testsupport::Hostile_Set hostile(5);
    ASSERT_FALSE(hostile.files.empty());
    for (const testsupport::Hostile_File& h : hostile.files) {
        EXPECT_EQ(platform::fs::read_own_file(h.path, 4, out),
                  h.label == "oversized" ? R::Too_Large : R::Not_Own)
            << h.label;
        EXPECT_EQ(out, "") << h.label;
    }
    EXPECT_EQ(platform::fs::read_own_file(dir / "none", 1 << 20, out), R::Missing);
    EXPECT_EQ(platform::fs::read_own_file(dir.path, 1 << 20, out), R::Not_Own) << "a directory";
    // Only root can give a file to another user, so this part runs only then. The mode is the
    // acceptable 0600, which leaves the owner as the one reason to refuse.
    if (::geteuid() == 0) {
        // A file of another user is refused even when nobody else may write it.
        testsupport::write_text(path, "data");
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        ASSERT_EQ(::chown(path.c_str(), 12345, 12345), 0);
        EXPECT_EQ(platform::fs::read_own_file(path, 1 << 20, out), R::Not_Own);
    }
}

// The entry itself is judged and read: a link there is Link whatever it names, and what it names
// is never opened.
TEST(FsOwnFile, TheEntryItselfIsJudgedNeverWhatALinkNames) {
    testsupport::Temp_Dir dir;
    using R = platform::fs::Own_Read;
    const std::string own = dir / "own";
    testsupport::write_text(own, "data");
    ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(own.c_str(), (dir / "link").c_str()), 0);
    std::pmr::string out;
    EXPECT_EQ(platform::fs::read_own_entry(own, 1 << 20, out), R::Ok);
    EXPECT_EQ(out, "data");
    EXPECT_EQ(platform::fs::read_own_entry(dir / "link", 1 << 20, out), R::Link);
    EXPECT_EQ(out, "");
    EXPECT_EQ(platform::fs::own_entry_state(dir / "link"), R::Link);
    // read_own_file follows the link and accepts the file it reaches, which is the difference
    // between the two families of calls.
    EXPECT_EQ(platform::fs::read_own_file(dir / "link", 1 << 20, out), R::Ok) << "the other reads";
    EXPECT_EQ(platform::fs::read_own_entry(dir / "none", 1 << 20, out), R::Missing);
    const testsupport::Hostile_Set hostile(5);
    for (const testsupport::Hostile_File& h : hostile.files) {
        // The link test comes first because being a link outweighs the kind or size of whatever is
        // behind it.
        const R want = h.label.starts_with("link") ? R::Link
                       : h.label == "oversized"    ? R::Too_Large
                                                   : R::Not_Own;
        EXPECT_EQ(platform::fs::read_own_entry(h.path, 4, out), want) << h.label;
        EXPECT_EQ(out, "") << h.label;
    }
    EXPECT_FALSE(hostile.watch.opened) << "a FIFO was opened";
}

namespace {

// Uses lstat, so a link whose target is missing still counts as a link. A path with no entry gives
// false.
bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

TEST(FsMove, NeverReplacesWhatIsAtTheDestination) {
    // Both ways of moving: the rename that refuses to replace, and the link-and-unlink fallback.
    using Move = bool (*)(const std::string&, const std::string&);
    // The fallback is called directly, because where the system supports the refusing rename it
    // might otherwise never run.
    const Move moves[] = {platform::fs::rename_no_replace, platform::fs::_link_then_unlink};
    for (Move move : moves) {
        // A fresh folder for each way of moving, since the moves below change what is in it.
        testsupport::Temp_Dir dir;
        testsupport::write_text(dir / "a", "a");
        testsupport::write_text(dir / "b", "b");
        ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
        EXPECT_FALSE(move(dir / "a", dir / "b"));
        // A dangling link still occupies its name. A check that followed it would find nothing
        // there and take the name for free.
        EXPECT_FALSE(move(dir / "a", dir / "dangling"));
        EXPECT_EQ(testsupport::read_text(dir / "a"), "a");
        EXPECT_EQ(testsupport::read_text(dir / "b"), "b");
        EXPECT_TRUE(is_link(dir / "dangling"));
        EXPECT_TRUE(move(dir / "a", dir / "c"));
        EXPECT_FALSE(platform::fs::exists(dir / "a"));
        EXPECT_EQ(testsupport::read_text(dir / "c"), "a");
        // A link is moved as the link itself.
        EXPECT_TRUE(move(dir / "dangling", dir / "moved"));
        EXPECT_TRUE(is_link(dir / "moved"));
    }
}

// The fallback depends on hard links, which cannot be made for folders, so it fails and leaves the
// folder where it was. The refusing rename has no such limit.
TEST(FsMove, TheFallbackRefusesAFolder) {
    testsupport::Temp_Dir dir;
    ASSERT_EQ(::mkdir((dir / "d").c_str(), 0700), 0);
    EXPECT_FALSE(platform::fs::_link_then_unlink(dir / "d", dir / "e"));
    EXPECT_TRUE(platform::fs::is_directory(dir / "d"));
    EXPECT_TRUE(platform::fs::rename_no_replace(dir / "d", dir / "e"));
    EXPECT_TRUE(platform::fs::is_directory(dir / "e"));
}

TEST(FsCreate, MakeDirsAndCreateNewFile) {
    testsupport::Temp_Dir dir;
    EXPECT_TRUE(platform::fs::make_dirs(dir / "a/b/c"));
    EXPECT_TRUE(platform::fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(platform::fs::make_dirs(dir / "a/b")); // already there
    testsupport::write_text(dir / "f", "x");
    EXPECT_FALSE(platform::fs::make_dirs(dir / "f/g")); // a file is in the way
    // The path exists but is a file, so "already there" counts as success only for a folder.
    EXPECT_FALSE(platform::fs::make_dirs(dir / "f"));

    using platform::fs::Create_Result;
    EXPECT_EQ(platform::fs::create_new_file(dir / "a/new"), Create_Result::Created);
    EXPECT_EQ(testsupport::read_text(dir / "a/new"), "");
    // Text is put into the file so that creating it a second time would show if it emptied the
    // existing one.
    testsupport::write_text(dir / "a/new", "kept");
    EXPECT_EQ(platform::fs::create_new_file(dir / "a/new"), Create_Result::Exists);
    EXPECT_EQ(testsupport::read_text(dir / "a/new"), "kept");
    // A link planted under the name is not written through.
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    // The target does not exist, so only the link itself can be the reason for Exists. Following
    // it would have created the target, which the next check rules out.
    EXPECT_EQ(platform::fs::create_new_file(dir / "link"), Create_Result::Exists);
    EXPECT_FALSE(platform::fs::exists(dir / "target"));
    // The parent folder is missing, which is Failed and not Exists: a caller trying other names
    // would gain nothing here.
    EXPECT_EQ(platform::fs::create_new_file(dir / "missing/x"), Create_Result::Failed);
}

TEST(FsRemove, RemoveTreeTakesLinksAwayWithoutFollowingThem) {
    // The link targets live in a directory of their own, so anything missing from it afterwards
    // can only have been lost by following a link out of the removed tree.
    testsupport::Temp_Dir outside;
    testsupport::write_text(outside / "keep.txt", "keep");
    ASSERT_EQ(::mkdir((outside / "keepdir").c_str(), 0700), 0);
    testsupport::write_text(outside / "keepdir/inner", "inner");

    testsupport::Temp_Dir dir;
    ASSERT_TRUE(platform::fs::make_dirs(dir / "t/a/b"));
    testsupport::write_text(dir / "t/a/b/f", "f");
    testsupport::write_text(dir / "t/g", "g");
    ASSERT_EQ(::symlink((outside / "keepdir").c_str(), (dir / "t/a/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "keep.txt").c_str(), (dir / "t/filelink").c_str()), 0);
    EXPECT_TRUE(platform::fs::dir_has_entries(dir / "t"));
    EXPECT_TRUE(platform::fs::remove_tree(dir / "t"));
    EXPECT_FALSE(platform::fs::exists(dir / "t"));
    EXPECT_EQ(testsupport::read_text(outside / "keep.txt"), "keep");
    EXPECT_EQ(testsupport::read_text(outside / "keepdir/inner"), "inner");

    // A link to a folder given itself goes as a link.
    ASSERT_EQ(::symlink((outside / "keepdir").c_str(), (dir / "top").c_str()), 0);
    EXPECT_TRUE(platform::fs::remove_tree(dir / "top"));
    EXPECT_FALSE(platform::fs::exists(dir / "top"));
    EXPECT_EQ(testsupport::read_text(outside / "keepdir/inner"), "inner");

    // A tree that is not there counts as removed, so the call can be repeated. remove_dir is
    // stricter: its second call on the same folder below returns false.
    EXPECT_TRUE(platform::fs::remove_tree(dir / "never-there"));

    ASSERT_EQ(::mkdir((dir / "empty").c_str(), 0700), 0);
    EXPECT_FALSE(platform::fs::dir_has_entries(dir / "empty"));
    // A missing folder gives the same answer as an empty one, so false does not prove that the
    // folder exists.
    EXPECT_FALSE(platform::fs::dir_has_entries(dir / "never-there"));
    EXPECT_TRUE(platform::fs::remove_dir(dir / "empty"));
    EXPECT_FALSE(platform::fs::remove_dir(dir / "empty"));
}
