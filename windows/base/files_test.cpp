/*
 * Runs the file layer against real files in a temporary folder and checks what is left in three
 * places: the bytes on disk, the editor's text and path, and its status line. The usual path is to
 * write a file, load it into the focused editor, save it and read the result back. Loading turns
 * CR LF pairs into LF and notes the format in fileformat, and saving turns them back, so line ends
 * are checked on both sides. The cases of a test share one editor, so checks that something stayed
 * unchanged first put known content or an empty status there.
 */
#include "windows/base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/app_memory/app_memory.h"
#include "core/backup/backup.h"
#include "core/editor/editor.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"
#include "platform/fs.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::read_text;
using testsupport::write_text;

// The writer of a swap file another editor process left behind.
const backup::Owner crashed_editor{1, 1};

struct Files : panetree_test::Tree_Test {
    testsupport::Temp_Dir dir;
    // A copy of the rope's text, so what a test compares does not depend on what a later load does
    // with the rope.
    std::string text_of(editor::Editor* e) { return std::string(editor::_rope_text(e->rope)); }
};

TEST_F(Files, EveryFileSurvivesAnOpenAndASaveByteForByte) {
    // The nul case has to pass its length, because a string built from the literal alone would end
    // at the first nul. Its 17 bytes are the 16 written out plus the literal's own terminator, so
    // that file also ends in a nul after its last LF.
    const std::string cases[] = {
        "",
        "one line",
        "lf\nfile\n",
        "crlf\r\nfile\r\n",
        "crlf without final\r\nnewline",
        "lone\rcr\rbytes\r",
        "lone cr before crlf\r\r\nnext\r\n",
        std::string("nul\0bytes\0\nkept\n", 17),
        "\n\n\n",
        "\r\n",
    };
    editor::Editor* e = focused();
    for (const std::string& bytes : cases) {
        std::string path = dir / "round";
        write_text(path, bytes);
        windows::load_file_into_editor(e, path);
        EXPECT_EQ(editor::editor_path(e), path);
        // Saved under another name, so the comparison cannot succeed merely because the loaded
        // file was left as it was.
        std::string other = dir / "out";
        ASSERT_EQ(windows::save_editor_to(e, other.c_str()), 1);
        EXPECT_EQ(read_text(other), bytes) << bytes;
    }
}

TEST_F(Files, BytesCutAnywhereWhileLoadingComeOutTheSame) {
    // The piece size is a global that later tests share. A destructor puts it back even when a
    // failed ASSERT leaves the test early.
    struct Restore {
        size_t saved = windows::_load_piece_size;
        ~Restore() { windows::_load_piece_size = saved; }
    } restore;
    // Only the CR directly before an LF belongs to a pair. In the third case "b\r\r\n" becomes
    // "b\r\n" in the buffer, and the save must still add a CR there to get the file's bytes back,
    // although the text already looks like a pair. The fourth case has no pair at all, so its
    // format is 0 and its CRs are plain text.
    struct Case {
        std::string file, text; // text: what the buffer holds, written out by hand
        int32_t fileformat;
    } cases[] = {
        {"ab\r\ncd\r\n", "ab\ncd\n", 1},                          // a pair across every cut
        {"\xC3\xA9t\xC3\xA9\r\n\xE2\x82\xAC\xF0\x9F\x98\x80\r\n", // UTF-8 cut inside characters
         "\xC3\xA9t\xC3\xA9\n\xE2\x82\xAC\xF0\x9F\x98\x80\n", 1},
        {"a\rb\r\r\nc\r", "a\rb\r\nc\r", 1}, // lone CRs, one at the very end
        {"x\ny\r\rz\n", "x\ny\r\rz\n", 0},
    };
    editor::Editor* e = focused();
    // With a piece of 1, the CR and LF of every pair arrive in separate reads. With 3, the first
    // file is read as "ab\r", "\ncd", "\r\n", which cuts one pair and keeps the other whole. The
    // last size takes each case in a single read.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{1} << 20}) {
        windows::_load_piece_size = piece;
        for (const Case& c : cases) {
            std::string path = dir / "cut";
            write_text(path, c.file);
            windows::load_file_into_editor(e, path);
            EXPECT_EQ(text_of(e), c.text) << piece;
            EXPECT_EQ(e->fileformat, c.fileformat) << piece;
            std::string other = dir / "out";
            ASSERT_EQ(windows::save_editor_to(e, other.c_str()), 1);
            EXPECT_EQ(read_text(other), c.file) << piece;
        }
    }
}

TEST_F(Files, AMixedFileIsSavedInItsDetectedFormat) {
    // Here the round trip changes bytes, because one format is applied to every line. Two CR LF
    // against one LF give the line "b" a CR; one against two take the CR away from the line "a".
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\r\nb\nc\r\n", "a\r\nb\r\nc\r\n"}, // mostly CR LF: dos
        {"a\r\nb\nc\n", "a\nb\nc\n"},         // mostly LF: unix
    };
    editor::Editor* e = focused();
    for (const Case& c : cases) {
        write_text(dir / "mixed", c.in);
        windows::load_file_into_editor(e, dir / "mixed");
        ASSERT_EQ(windows::save_editor_to(e, (dir / "mixed").c_str()), 1);
        EXPECT_EQ(read_text(dir / "mixed"), c.out) << c.in;
    }
}

TEST_F(Files, TheFormatSettingDecidesTheLineEndsWritten) {
    editor::Editor* e = focused();
    editor::editor_set_content(e, "a\nb\n", "");
    EXPECT_EQ(e->fileformat, 0);
    ASSERT_EQ(windows::save_editor_to(e, (dir / "f").c_str()), 1);
    EXPECT_EQ(read_text(dir / "f"), "a\nb\n");
    // Only the format changes, not the text, and the same four bytes of text are then written as
    // six.
    e->fileformat = 1;
    ASSERT_EQ(windows::save_editor_to(e, (dir / "f").c_str()), 1);
    EXPECT_EQ(read_text(dir / "f"), "a\r\nb\r\n");
}

TEST_F(Files, SavingWritesTheTextExactlyAndKeepsTheMode) {
    struct Case {
        std::string text;
    } cases[] = {{""}, {"no final newline"}, {"final newline\n"}, {std::string("a\0b", 3)}};
    editor::Editor* e = focused();
    std::string path = dir / "mode";
    write_text(path, "old");
    // The execute bits make this a mode that a file created with ordinary permissions would not
    // have, so it can only be there after the save if it was carried over from the old file.
    ASSERT_EQ(::chmod(path.c_str(), 0751), 0);
    for (const Case& c : cases) {
        editor::editor_set_content(e, c.text, "");
        ASSERT_EQ(windows::save_editor_to(e, path.c_str()), 1);
        EXPECT_EQ(read_text(path), c.text);
        struct stat st {};
        // The mask drops the file type, which st_mode holds beside the permission bits.
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0751u);
        EXPECT_NE(e->file_mtime, 0);
    }
    // An empty path, a null path and a null editor are each turned down with 0 rather than treated
    // as a precondition of the caller.
    EXPECT_EQ(windows::save_editor_to(e, ""), 0);
    EXPECT_EQ(windows::save_editor_to(e, nullptr), 0);
    EXPECT_EQ(windows::save_editor_to(nullptr, path.c_str()), 0);
}

TEST_F(Files, AFailedSaveLeavesTheOldFileByteIdentical) {
    std::string path = dir / "precious";
    write_text(path, "the only good copy\r\n");
    editor::Editor* e = focused();
    windows::load_file_into_editor(e, path);
    // The new text is 1 MiB against the 20 bytes on disk, so a write that stopped partway through
    // the old file would show up in the comparison below.
    editor::editor_set_content(e, std::string(1 << 20, 'x'), path);
    std::optional<bool> saved = testsupport::run_with_full_disk(
        [&] { return windows::save_editor_to(e, path.c_str()) == 1; });
    // A missing value is kept apart from false: false is the save's own report of failure, which
    // is the result wanted here.
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(*saved) << "the save reports the failure";
    EXPECT_EQ(read_text(path), "the only good copy\r\n");

    // A folder that cannot be written: the status says so.
    ASSERT_EQ(::chmod(dir.path.c_str(), 0500), 0);
    // A privileged user can write to the folder in spite of mode 0500, so these checks run only
    // where access is really denied. The mode is put back afterwards so that the folder can be
    // cleaned up.
    if (::access(dir.path.c_str(), W_OK) != 0) {
        EXPECT_EQ(windows::save_editor_to(e, path.c_str()), 0);
        EXPECT_EQ(e->status.view(), "E: cannot write " + path);
        EXPECT_EQ(read_text(path), "the only good copy\r\n");
    }
    ::chmod(dir.path.c_str(), 0700);
}

TEST_F(Files, LoadingRefusesWhatIsNotARegularFileOrTooLarge) {
    editor::Editor* e = focused();
    editor::editor_set_content(e, "keep me", "/kept");
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a load
    // that did not guard against this would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string big = dir / "sparse";
    {
        int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Extending the file this way gives it a size one byte over the cap without writing any
        // data, so the test does not need a gigabyte of disk.
        ASSERT_EQ(::ftruncate(fd, windows::max_file_size + 1), 0);
        ::close(fd);
    }
    struct Case {
        std::string path;
        const char* status;
    } cases[] = {
        {dir / "fifo", "E: not a regular file"},
        {dir.path, "E: not a regular file"},
        {big, "E: file too large to open (> 1 GiB)"},
        {dir / "missing", ""},
    };
    for (const Case& c : cases) {
        // Cleared for each case, or the message of the case before could pass for this one's. A
        // missing file is expected to leave the status empty.
        e->status.clear();
        windows::load_file_into_editor(e, c.path);
        EXPECT_EQ(e->status.view(), c.status) << c.path;
        EXPECT_EQ(text_of(e), "keep me") << c.path;
        EXPECT_EQ(editor::editor_path(e), "/kept") << c.path;
    }
}

// A file the user names need not be there yet: the buffer then takes its path, so that :w makes
// it. What is there and cannot be read is refused with a word and loses nothing.
TEST_F(Files, ANamedFileNotOnDiskYetOpensEmptyUnderItsPath) {
    std::string there = dir / "there.txt";
    write_text(there, "on disk\n");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The link itself exists while its target does not. It must count as something that is there
    // and cannot be read, not as a new file.
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    struct Case {
        std::string path;
        std::string text, path_after, status;
    } cases[] = {
        {dir / "new.c", "", dir / "new.c", "new file"},
        {there, "on disk\n", there, ""},
        {dir / "dangling", "keep me", "/kept", "E: cannot read " + (dir / "dangling")},
        {dir / "fifo", "keep me", "/kept", "E: not a regular file"},
        {dir.path, "keep me", "/kept", "E: not a regular file"},
    };
    editor::Editor* e = focused();
    for (const Case& c : cases) {
        // Set again for each case, since the first two replace the content and the refused ones
        // are judged by what they leave in place.
        editor::editor_set_content(e, "keep me", "/kept");
        e->status.clear();
        windows::edit_named_file(e, c.path);
        EXPECT_EQ(text_of(e), c.text) << c.path;
        EXPECT_EQ(editor::editor_path(e), c.path_after) << c.path;
        EXPECT_EQ(e->status.view(), c.status) << c.path;
        EXPECT_FALSE(e->modified) << c.path;
    }

    // The new buffer saves to the path it was named with.
    windows::edit_named_file(e, dir / "made.c");
    // The copy gives the save a terminated string of its own, apart from the editor's path field.
    std::string made(editor::editor_path(e));
    ASSERT_EQ(windows::save_editor_to(e, made.c_str()), 1);
    EXPECT_EQ(read_text(dir / "made.c"), "");

    // Work left in a swap file for a path never saved is offered back, not hidden under "new file".
    std::string lost = dir / "lost.c";
    // The 0 is the recorded time of the file, which has never been on disk.
    ASSERT_TRUE(backup::write(lost, 0, "typed before the crash\n", crashed_editor));
    windows::edit_named_file(e, lost);
    EXPECT_TRUE(e->backup_pending);
    EXPECT_EQ(editor::editor_path(e), lost);
    EXPECT_NE(e->status.view(), "new file");
}

TEST_F(Files, AFileOfExactlyTheCapLoads) {
    std::string path = dir / "cap";
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, windows::max_file_size), 0);
    ::close(fd);
    editor::Editor* e = focused();
    windows::load_file_into_editor(e, path);
    // Whether the cap can be reached depends on the memory pool as well as on the size check, so a
    // refusal for lack of memory skips the test instead of failing it.
    if (e->status.view().find("not enough editor memory") != std::string_view::npos)
        GTEST_SKIP() << "the editor memory pool cannot hold 1 GiB here";
    EXPECT_EQ(buffer::rope_len(e->rope), windows::max_file_size);
    EXPECT_EQ(editor::editor_path(e), path);
}

TEST_F(Files, OpenPathReusesTheEditorShowingThePathByteForByte) {
    write_text(dir / "README", "upper\n");
    write_text(dir / "readme", "lower\n");
    write_text(dir / "back\\slash", "slash\n");
    editor::Editor* first = windows::open_path(dir / "README");
    ASSERT_NE(first, nullptr);
    // The fixture starts with one tab and each new path adds one, so README sits at index 1, the
    // tab expected to be active further down.
    EXPECT_EQ(panetree::state->tab_count, 2);
    editor::Editor* lower = windows::open_path(dir / "readme");
    EXPECT_NE(lower, first) << "names that differ only in case are two files";
    EXPECT_EQ(text_of(lower), "lower\n");
    editor::Editor* slash = windows::open_path(dir / "back\\slash");
    EXPECT_EQ(text_of(slash), "slash\n");
    EXPECT_EQ(panetree::state->tab_count, 4);
    // Open again from another tab: the same editor, focused in its tab, not reloaded.
    editor::editor_set_content(first, "edited", dir / "README");
    // The buffer now differs from the file, so a reload would show as "upper\n" in place of
    // "edited".
    first->modified = true;
    EXPECT_EQ(windows::open_path(dir / "README"), first);
    EXPECT_EQ(panetree::state->active_tab, 1);
    EXPECT_EQ(text_of(first), "edited");
    EXPECT_EQ(panetree::state->tab_count, 4);
}

TEST_F(Files, OpenPathWithSixteenTabsNeverReplacesUnsavedChanges) {
    write_text(dir / "a", "A\n");
    write_text(dir / "b", "B\n");
    while (panetree::state->tab_count < 16) panetree::tab_new();
    // Taken once all sixteen tabs exist, because the editor focused at that point is the one that
    // has to receive the file.
    editor::Editor* e = focused();
    editor::Editor* got = windows::open_path(dir / "a");
    EXPECT_EQ(got, e) << "the focused editor takes the file";
    EXPECT_EQ(text_of(e), "A\n");
    EXPECT_EQ(windows::open_path(dir / "a"), e) << "the same path: as it is";

    // Now every way is closed: no pane shows b, no tab can be added and the focused editor holds
    // changes. The result is nullptr and the editor keeps a's text.
    e->modified = true;
    EXPECT_EQ(windows::open_path(dir / "b"), nullptr);
    EXPECT_EQ(text_of(e), "A\n");
    EXPECT_EQ(e->status.view(), "E: unsaved changes in " + (dir / "a") +
                                    " \xE2\x80\x94 use :w first, or close a tab");
}

TEST_F(Files, StatusTextKeepsTheFirst512Bytes) {
    editor::Editor* e = focused();
    std::string long_text(600, 's');
    windows::set_status_message(e, long_text);
    EXPECT_EQ(e->status.len, 512);
    // A null text leaves the earlier status alone, hence still 512 bytes. The call with a null
    // editor has nothing to compare; it only has to return.
    windows::set_status_cstring(e, nullptr);
    EXPECT_EQ(e->status.len, 512);
    windows::set_status_cstring(nullptr, "x");
}

TEST_F(Files, SetPathFieldCutsAt4095BytesAndForgetsTheTagsAnswer) {
    editor::Editor* e = focused();
    // The 1 is an answer found for the old path, so a new path has to set it back to 0.
    e->tags_available = 1;
    windows::set_path_field(e, std::string(5000, 'p'));
    EXPECT_EQ(editor::editor_path(e).size(), 4095u);
    EXPECT_EQ(e->tags_available, 0);
}

} // namespace

namespace {

// The file's time is known when the swap check on load runs, so a swap recorded for another
// version of the file says so.
TEST_F(Files, LoadingComparesTheSwapTimeWithTheFileTime) {
    std::string path = dir / "crashed.txt";
    testsupport::write_text(path, "on disk\n");
    int64_t mtime = platform::fs::file_mtime(path);
    ASSERT_NE(mtime, 0);
    // One time equal to the file's and one off by the smallest step, which shows that any
    // difference counts and not just a large one.
    struct Case {
        int64_t recorded;
        std::string message;
    } cases[] = {
        {mtime, "backup found \xE2\x80\x94 :swap-recover / :swap-discard / :swap-abort"},
        {mtime - 1, "backup found (file changed on disk since crash) \xE2\x80\x94 :swap-recover / "
                    ":swap-discard / :swap-abort"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(backup::write(path, c.recorded, "typed before the crash\n", crashed_editor));
        editor::Editor* e = focused();
        editor::editor_set_content(e, "", "");
        // Zeroed so that the time left by the case before cannot hide a load that checks the swap
        // before it has read the file's time.
        e->file_mtime = 0;
        windows::load_file_into_editor(e, path);
        EXPECT_TRUE(e->backup_pending);
        EXPECT_EQ(e->file_mtime, mtime);
        EXPECT_EQ(e->status.view(), c.message);
    }
}

} // namespace
