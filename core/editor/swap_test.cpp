#include "core/editor/swap.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/backup/backup.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/exec_command.h"
#include "core/editor/key_test_support.h"
#include "core/sysfs/sysfs.h"
#include "platform/fs.h"
#include "tests/support/file_names.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_dir.h"

using editor_test::Editor_Ptr;
using editor_test::text_of;

namespace {

// A batch, and then the swap write it may have started, taken as the UI thread takes it.
template <class F> void batch_and_flush(editor::Editor* e, F&& f) {
    editor_test::batch(e, f);
    editor::_swap_flush_wait(e);
}
void edit_and_flush(editor::Editor* e, int64_t offset, std::string_view text) {
    editor_test::change(e, offset, text);
    editor::_swap_flush_wait(e);
}

// Every test of this binary gets a home of its own: editors of absolute paths keep swap files
// there, and one test's swap file must not turn another test's buffer read-only.
struct Private_Home : ::testing::EmptyTestEventListener {
    std::unique_ptr<testsupport::Temp_Dir> home;
    void OnTestStart(const ::testing::TestInfo&) override {
        home = std::make_unique<testsupport::Temp_Dir>();
        setenv("USERPROFILE", home->path.c_str(), 1);
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        unsetenv("USERPROFILE");
        home.reset();
    }
};
const bool private_home_installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Private_Home);
    return true;
}();

int64_t fake_now = 0;
int64_t fake_clock() {
    return fake_now;
}
constexpr int64_t ms = 1000000;

const std::string backup_plain =
    "backup found \xE2\x80\x94 :swap-recover / :swap-discard / :swap-abort";
const std::string backup_changed = "backup found (file changed on disk since crash) \xE2\x80\x94 "
                                   ":swap-recover / :swap-discard / :swap-abort";
// The writer of a swap file left behind by another editor process.
const backup::Owner other_process{1, 1};

const std::string write_failed =
    "W: swap write failed \xE2\x80\x94 crash recovery disabled (check ~/.editor.backups)";

struct Swap : ::testing::Test {
    testsupport::Temp_Dir home;
    void SetUp() override {
        setenv("USERPROFILE", home.path.c_str(), 1);
        fake_now = 5000 * ms;
        editor::_set_swap_clock(fake_clock);
    }
    void TearDown() override {
        editor::_set_swap_clock(nullptr);
        unsetenv("USERPROFILE");
    }
    static std::string swap_text(std::string_view path) {
        std::string swap = backup::swap_path_for(path);
        return platform::fs::exists(swap) ? testsupport::read_text(swap) : "<none>";
    }
    static std::string image(std::string_view path, int64_t mtime, std::string_view body,
                             backup::Owner owner = backup::this_process()) {
        return backup::_build_header(path, mtime, owner) + std::string(body);
    }
};

editor::Action run(editor::Editor* e, std::string_view text) {
    e->cmdline.set(text, 255);
    return editor::_exec_command(e);
}

TEST_F(Swap, FlushIsThrottledToOncePerSecond) {
    Editor_Ptr e("abc\n", "/p/a.c");
    edit_and_flush(e, 0, "1");
    EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "1abc\n"));
    EXPECT_FALSE(e->swap_dirty);

    fake_now += 200 * ms;
    edit_and_flush(e, 0, "2");
    EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "1abc\n")) << "200 ms later: not yet";
    EXPECT_TRUE(e->swap_dirty);

    fake_now += 799 * ms;
    batch_and_flush(e, [&] { buffer::cursor_set(e->cursor, e->rope, 0, 1, true); });
    EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "1abc\n")) << "999 ms: not yet";

    fake_now += 1 * ms;
    batch_and_flush(e, [&] { buffer::cursor_set(e->cursor, e->rope, 0, 2, true); });
    EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "21abc\n"))
        << "a cursor move after the second writes the last state";
    EXPECT_FALSE(e->swap_dirty);
}

std::vector<std::pair<editor::Editor*, int64_t>> deferred;

// A write held back by the throttle tells the host when it may be made, so that the last edits
// before a pause reach the swap file without another key.
TEST_F(Swap, AWriteHeldBackAsksForALaterTurn) {
    deferred.clear();
    editor::swap_deferred_hook = [](editor::Editor* e, int64_t wait_ms) {
        deferred.emplace_back(e, wait_ms);
    };
    Editor_Ptr e("abc\n", "/p/a.c");
    edit_and_flush(e, 0, "1");
    EXPECT_TRUE(deferred.empty()) << "written at once: nothing to ask for";

    fake_now += 200 * ms;
    edit_and_flush(e, 0, "2");
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0].first, e.e);
    EXPECT_EQ(deferred[0].second, 801) << "the rest of the second, rounded up";

    // The host's turn, when the time has come: the last state is written with no batch behind it.
    fake_now += 801 * ms;
    editor::_swap_flush(e);
    editor::_swap_flush_wait(e);
    EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "21abc\n"));
    EXPECT_FALSE(e->swap_dirty);
    EXPECT_EQ(deferred.size(), 1u);

    // Buffers without a swap file never ask.
    Editor_Ptr scratch("t\n", "[scratch]");
    edit_and_flush(scratch, 0, "x");
    fake_now += 10 * ms;
    edit_and_flush(scratch, 0, "y");
    EXPECT_EQ(deferred.size(), 1u);
    editor::swap_deferred_hook = nullptr;
}

TEST_F(Swap, OnlyNamedFilesGetSwapFilesUnderTheirIdentity) {
    testsupport::Temp_Dir work;
    testsupport::In_Dir in(work.path);
    ASSERT_TRUE(in.ok);
    struct Case {
        const char* path;
        bool real;
    } cases[] = {
        {"", false},        {"[chat]", false},   {"[diff] a.c", false}, {"help.md", false},
        {"rel/a.c", true},  {"a.c", true},       {"/", true},           {"/x/help.md", true},
        {"C:/w/a.c", true}, {"c:a.c", true},     {"[x]y", true},        {"1:/a", true},
        {"/[chat]", true},  {"./help.md", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(editor::_swap_path_is_real(c.path), c.real) << c.path;
        Editor_Ptr e("t\n", c.path);
        edit_and_flush(e, 0, "x");
        std::string identity = platform::fs::file_identity(c.path);
        bool written = c.real && platform::fs::exists(backup::swap_path_for(identity));
        EXPECT_EQ(written, c.real) << c.path;
        if (written) {
            EXPECT_EQ(swap_text(identity), image(identity, 0, "xt\n"))
                << "named and headed by the identity: " << c.path;
        }
        EXPECT_EQ(e->swap_dirty, !c.real) << c.path;
    }
}

// A relative name and an absolute one of the same file meet in one swap file: what was typed
// under one is offered when the file is opened under the other.
TEST_F(Swap, EveryNameOfAFileFindsItsOneSwapFile) {
    testsupport::Temp_Dir work;
    testsupport::In_Dir in(work.path);
    ASSERT_TRUE(in.ok);
    std::string absolute = platform::fs::file_identity("notes.txt");
    ASSERT_EQ(absolute.front(), '/');
    {
        editor::Editor* e = editor::editor_create();
        editor::editor_set_content(e, "text\n", "notes.txt");
        edit_and_flush(e, 0, "typed ");
        EXPECT_EQ(swap_text(absolute), image(absolute, 0, "typed text\n"));
        editor::editor_destroy(e); // the swap file stays, as after a crash
    }
    // As an earlier run that crashed left it: another process wrote it.
    ASSERT_TRUE(backup::write(absolute, 0, "typed text\n", other_process));
    for (std::string name : {std::string("./notes.txt"), absolute, std::string("x/../notes.txt")}) {
        Editor_Ptr again("text\n", name);
        EXPECT_TRUE(again->backup_pending) << name;
        EXPECT_EQ(again->status.view(), backup_plain) << name;
        EXPECT_EQ(editor::editor_path(again), name) << "the name typed stays the editor's";
        again->backup_pending = false; // keeps the swap file for the next name
        again->read_only = false;
        editor::editor_destroy(again.e);
        again.e = nullptr;
    }
    Editor_Ptr last("text\n", "notes.txt");
    ASSERT_TRUE(last->backup_pending);
    EXPECT_EQ(run(last, "swap-recover"), editor::Action::None);
    EXPECT_EQ(text_of(last), "typed text\n");
}

// The swap file is named and headed by the file the system opens under the name typed: after a
// crash the work comes back to that file under each name with its identity, and never to the
// file a lexical fold of ".." names.
TEST_F(Swap, TheSwapFileIsThatOfTheFileOpened) {
    testsupport::Named_Files f;
    ASSERT_TRUE(f.ok);
    for (const testsupport::Name_Pair& p : testsupport::name_pairs(f)) {
        const std::string original = p.exists ? testsupport::read_text(p.file) : "";
        const std::string identity = platform::fs::file_identity(p.first);
        {
            editor::Editor* e = editor::editor_create();
            editor::editor_set_content(e, original, p.first);
            edit_and_flush(e, 0, "typed ");
            EXPECT_EQ(swap_text(identity), image(identity, 0, "typed " + original)) << p.way;
            editor::editor_destroy(e); // the swap file stays, as after a crash
        }
        EXPECT_EQ(swap_text(f / "x.c"), "<none>") << p.way;
        ASSERT_TRUE(backup::write(identity, 0, "typed " + original, other_process)) << p.way;
        {
            Editor_Ptr lexical("int lexical;\n", f / "x.c");
            EXPECT_FALSE(lexical->backup_pending) << p.way;
        }
        for (const std::string& name : {p.second, p.first}) {
            if (platform::fs::file_identity(name) != identity) continue;
            // As an earlier run that crashed left it; each recovery below removes it.
            ASSERT_TRUE(backup::write(identity, 0, "typed " + original, other_process)) << p.way;
            Editor_Ptr again(original, name);
            ASSERT_TRUE(again->backup_pending) << p.way << ": " << name;
            EXPECT_EQ(run(again, "swap-recover"), editor::Action::None) << p.way;
            EXPECT_EQ(text_of(again), "typed " + original) << p.way;
            EXPECT_EQ(editor::editor_path(again), name) << p.way;
        }
        EXPECT_EQ(swap_text(identity), "<none>") << p.way;
    }
}

// At the end of the program the last keys are written at once, throttle or not.
TEST_F(Swap, FlushNowWritesWhatTheThrottleHeldBack) {
    Editor_Ptr e("abc\n", "/p/a.c");
    edit_and_flush(e, 0, "1");
    fake_now += 100 * ms;
    edit_and_flush(e, 0, "2");
    ASSERT_TRUE(e->swap_dirty);
    EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "1abc\n")) << "held back";
    editor::_swap_flush_now(e);
    EXPECT_FALSE(e->swap_dirty);
    EXPECT_FALSE(editor::_swap_flush_pending(e));
    EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "21abc\n"));

    // Nothing new: nothing is written (a saved buffer's swap file is not brought back).
    editor::_swap_remove(e);
    editor::_swap_flush_now(e);
    EXPECT_EQ(swap_text("/p/a.c"), "<none>");
    Editor_Ptr scratch("t\n", "[scratch]");
    edit_and_flush(scratch, 0, "x");
    editor::_swap_flush_now(scratch);
    EXPECT_TRUE(scratch->swap_dirty) << "a pane's own buffer has no swap file";
}

TEST_F(Swap, WriteFailureIsReportedOnceUntilAWriteSucceeds) {
    // A file where the folder should be: the folder cannot be made.
    std::string dir = home.path + "/.editor.backups";
    testsupport::write_text(dir, "in the way");
    Editor_Ptr e("abc\n", "/p/a.c");
    edit_and_flush(e, 0, "1");
    EXPECT_EQ(e->status.view(), write_failed);
    EXPECT_TRUE(e->swap_dirty);

    e->status.clear();
    fake_now += 1000 * ms;
    edit_and_flush(e, 0, "2");
    EXPECT_EQ(e->status.view(), "") << "the second failure stays silent";

    ::unlink(dir.c_str());
    fake_now += 1000 * ms;
    edit_and_flush(e, 0, "3");
    EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "321abc\n"));
    EXPECT_FALSE(e->swap_failure_reported);

    unsetenv("USERPROFILE");
    std::string saved = getenv("HOME") ? getenv("HOME") : "";
    unsetenv("HOME");
    fake_now += 1000 * ms;
    edit_and_flush(e, 0, "4");
    EXPECT_EQ(e->status.view(), write_failed) << "re-armed by the success";
    if (!saved.empty()) setenv("HOME", saved.c_str(), 1);
}

TEST_F(Swap, OpenDeletesAnIdenticalSwapAndOffersADifferentOne) {
    ASSERT_TRUE(backup::write("/p/a.c", 0, "same\n", other_process));
    {
        Editor_Ptr e("same\n", "/p/a.c");
        EXPECT_FALSE(e->backup_pending);
        EXPECT_FALSE(e->read_only);
        EXPECT_EQ(e->status.view(), "");
        EXPECT_EQ(swap_text("/p/a.c"), "<none>");
    }
    struct Case {
        int64_t swap_mtime, file_mtime;
        const std::string& message;
    } cases[] = {
        {0, 0, backup_plain}, {7, 0, backup_plain},   {0, 7, backup_plain},
        {7, 7, backup_plain}, {7, 8, backup_changed},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(backup::write("/p/a.c", c.swap_mtime, "newer\n", other_process));
        editor::Editor* e = editor::editor_create();
        e->file_mtime = c.file_mtime;
        editor::editor_set_content(e, "older\n", "/p/a.c");
        EXPECT_TRUE(e->backup_pending);
        EXPECT_TRUE(e->read_only);
        EXPECT_EQ(e->backup_mtime, c.swap_mtime);
        EXPECT_EQ(e->status.view(), c.message) << c.swap_mtime << " " << c.file_mtime;
        editor::editor_destroy(e);
    }
    EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 7, "newer\n", other_process))
        << "an offered swap stays";
}

// A swap file this process wrote belongs to a buffer it has open or had: it is no crash's, and
// opening its file again neither offers it nor turns the buffer read-only.
TEST_F(Swap, ASwapThisProcessWroteIsNeverOffered) {
    Editor_Ptr first("text\n", "/p/a.c");
    edit_and_flush(first, 0, "more ");
    ASSERT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "more text\n"));
    {
        Editor_Ptr again("text\n", "/p/a.c");
        EXPECT_FALSE(again->backup_pending);
        EXPECT_FALSE(again->read_only);
        EXPECT_EQ(again->status.view(), "");
        EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "more text\n"))
            << "the first buffer's swap stays";
        editor_test::feed_keys(again, "x");
        EXPECT_EQ(text_of(again), "ext\n") << "edits go through";
    }

    // Any other writer's is offered: another id, the same id of an earlier process, or a file
    // that names none.
    const backup::Owner me = backup::this_process();
    for (backup::Owner writer : {backup::Owner{me.pid + 1, me.start},
                                 backup::Owner{me.pid, me.start + 1}, backup::Owner{}}) {
        ASSERT_TRUE(backup::write("/p/a.c", 0, "more text\n", writer));
        Editor_Ptr again("text\n", "/p/a.c");
        EXPECT_TRUE(again->backup_pending) << writer.pid << " " << writer.start;
        EXPECT_TRUE(again->read_only);
        EXPECT_EQ(again->status.view(), backup_plain);
    }
}

TEST_F(Swap, AForeignSwapIsKeptAndIgnored) {
    std::string swap = backup::swap_path_for("/p/a.c");
    ASSERT_TRUE(backup::write("/p/a.c", 0, "x", other_process));
    const std::string foreign = image("/q/a.c", 0, "lost work\n");
    testsupport::write_text(swap, foreign);
    Editor_Ptr e("text\n", "/p/a.c");
    EXPECT_FALSE(e->backup_pending);
    EXPECT_FALSE(e->read_only);
    EXPECT_EQ(testsupport::read_text(swap), foreign) << "never deleted";
    EXPECT_EQ(run(e, "swap-recover"), editor::Action::None);
    EXPECT_EQ(e->status.view(), "no swap prompt active");
}

TEST_F(Swap, AnUnreadableSwapIsMovedWhereNoLaterWriteReachesIt) {
    std::string swap = backup::swap_path_for("/p/a.c");
    ASSERT_TRUE(backup::write("/p/a.c", 0, "x", other_process));
    const std::string broken[] = {
        "EDITORSWAP\npath=/p/a.c\nmtime=soon\n--\nlost work\n",
        "EDITORSWAP\npath=/p/a.c\nmtime=1\nno separator, more lost work\n",
    };
    const std::string aside[] = {swap + ".unreadable", swap + ".unreadable.2"};
    for (int i = 0; i < 2; ++i) {
        testsupport::write_text(swap, broken[i]);
        Editor_Ptr e("text\n", "/p/a.c");
        EXPECT_FALSE(e->backup_pending);
        EXPECT_FALSE(e->read_only);
        EXPECT_EQ(e->status.view(),
                  "swap file unreadable \xE2\x80\x94 moved to " + aside[static_cast<size_t>(i)]);
        EXPECT_FALSE(platform::fs::exists(swap));
        // The next keys write this buffer's own swap file; the unreadable one stays as it was.
        fake_now += 2000 * ms;
        edit_and_flush(e, 0, "typed ");
        EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "typed text\n"));
        for (int j = 0; j <= i; ++j)
            EXPECT_EQ(testsupport::read_text(aside[static_cast<size_t>(j)]),
                      broken[static_cast<size_t>(j)]);
        e->status.clear();
        edit_and_flush(e, 0, "more ");
        EXPECT_EQ(e->status.view(), "") << "said once";
    }
}

// A swap file's name that leads to a FIFO, a device, a folder or a file larger than any swap the
// editor writes is unreadable: moved aside without waiting on it or reading it.
TEST_F(Swap, ASwapThatIsNoSmallRegularFileIsMovedAsideUnread) {
    const testsupport::Hostile_Set hostile_set(sysfs::max_open_file_bytes + (int64_t{1} << 16) + 1);
    const std::vector<testsupport::Hostile_File>& hostile = hostile_set.files;
    ASSERT_FALSE(hostile.empty());
    const std::string swap = backup::swap_path_for("/p/a.c");
    ASSERT_TRUE(backup::write("/p/a.c", 0, "x"));
    for (const testsupport::Hostile_File& h : hostile) {
        ::unlink(swap.c_str());
        ::unlink((swap + ".unreadable").c_str());
        ASSERT_EQ(::symlink(h.path.c_str(), swap.c_str()), 0) << h.label;
        Editor_Ptr e("text\n", "/p/a.c");
        EXPECT_FALSE(e->backup_pending) << h.label;
        EXPECT_FALSE(e->read_only) << h.label;
        EXPECT_EQ(e->status.view(),
                  "swap file unreadable \xE2\x80\x94 moved to " + swap + ".unreadable")
            << h.label;
        EXPECT_FALSE(platform::fs::exists(swap)) << h.label;
    }
    EXPECT_FALSE(hostile_set.watch.opened) << "a FIFO was opened for reading";
}

TEST_F(Swap, RecoverBringsBackTheSwapTextAndKeepsTheView) {
    std::string older, newer;
    for (int i = 0; i < 50; ++i) older += "line " + std::to_string(i) + "\n";
    newer = "head\n" + older;
    ASSERT_TRUE(backup::write("/p/a.c", 0, newer, other_process));
    Editor_Ptr e(older, "/p/a.c");
    ASSERT_TRUE(e->backup_pending);
    e->cursor->height = 10;
    buffer::cursor_set(e->cursor, e->rope, 30, 3, true);
    e->cursor->top = 25;

    editor::editor_paste_external(e, "typed", false); // refused: the buffer is read-only
    EXPECT_EQ(text_of(e), older);
    EXPECT_EQ(e->status.view(), backup_plain);

    EXPECT_EQ(run(e, "swap-recover"), editor::Action::None);
    EXPECT_EQ(text_of(e), newer);
    EXPECT_EQ(e->status.view(),
              "swap recovered \xE2\x80\x94 :w to save, :swap-discard to drop the swap file");
    EXPECT_TRUE(e->modified);
    EXPECT_FALSE(e->backup_pending);
    EXPECT_FALSE(e->read_only);
    EXPECT_TRUE(e->swap_dirty);
    EXPECT_TRUE(e->undo.empty());
    EXPECT_EQ(e->cursor->line, 30);
    EXPECT_EQ(e->cursor->col, 3);
    EXPECT_EQ(e->cursor->top, 25);
    EXPECT_EQ(e->cursor->height, 10);

    fake_now += 1000 * ms;
    batch_and_flush(e, [&] {});
    EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, newer)) << "rewritten by the next batch";
}

// File names are bytes: a name holding line feeds, even ones that look like the swap file's own
// header lines, gets its swap file written, offered and recovered like any other.
TEST_F(Swap, ANameHoldingLineFeedsIsRecovered) {
    for (std::string path : {std::string("/p/a\nb.c"), std::string("/p/x\nmtime=7\n--\ny.c"),
                             std::string("/p/\n\n")}) {
        SCOPED_TRACE(path);
        {
            Editor_Ptr e("text\n", path);
            ASSERT_FALSE(e->backup_pending);
            edit_and_flush(e, 0, "typed ");
            ASSERT_EQ(swap_text(path), image(path, 0, "typed text\n"));
        }
        ASSERT_TRUE(backup::write(path, 0, "typed text\n", other_process));
        Editor_Ptr again("text\n", path);
        ASSERT_TRUE(again->backup_pending);
        EXPECT_EQ(again->status.view(), backup_plain);
        EXPECT_EQ(run(again, "swap-recover"), editor::Action::None);
        EXPECT_EQ(text_of(again), "typed text\n");
        EXPECT_FALSE(again->backup_pending);
        editor::_swap_remove(again);
    }
}

TEST_F(Swap, RecoverRefusalsKeepThePrompt) {
    ASSERT_TRUE(backup::write("/p/a.c", 0, "newer\n", other_process));
    Editor_Ptr e("older\n", "/p/a.c");
    ASSERT_TRUE(e->backup_pending);
    std::string swap = backup::swap_path_for("/p/a.c");

    testsupport::write_text(swap, image("/q/other.c", 0, "newer\n"));
    run(e, "swap-recover");
    EXPECT_EQ(e->status.view(),
              "E: swap header is for a different path \xE2\x80\x94 not recovering");
    EXPECT_TRUE(e->backup_pending);

    ::unlink(swap.c_str());
    run(e, "swap-recover");
    EXPECT_EQ(e->status.view(), "E: swap file unreadable");
    EXPECT_TRUE(e->backup_pending);
    EXPECT_TRUE(e->read_only);
    EXPECT_EQ(text_of(e), "older\n");
}

TEST_F(Swap, DiscardAndAbort) {
    {
        ASSERT_TRUE(backup::write("/p/a.c", 0, "newer\n", other_process));
        Editor_Ptr e("older\n", "/p/a.c");
        run(e, "swap-discard");
        EXPECT_EQ(e->status.view(), "swap file discarded");
        EXPECT_EQ(swap_text("/p/a.c"), "<none>");
        EXPECT_FALSE(e->swap_dirty) << "unmodified";
        EXPECT_FALSE(e->read_only);
        run(e, "swap-discard");
        EXPECT_EQ(e->status.view(), "no swap prompt active");
    }
    {
        ASSERT_TRUE(backup::write("/p/a.c", 0, "newer\n", other_process));
        Editor_Ptr e("older\n", "/p/a.c");
        run(e, "swap-abort");
        EXPECT_EQ(e->status.view(), "swap file left in place");
        EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "newer\n", other_process));
        EXPECT_FALSE(e->read_only);
        run(e, "swap-abort");
        EXPECT_EQ(e->status.view(), "no swap prompt active");
        edit_and_flush(e, 0, "x");
        EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "xolder\n"));
    }
    {
        // A prompt armed late, after edits: discarding leaves the next batch to write a new file.
        ASSERT_TRUE(backup::write("/p/a.c", 0, "newer\n", other_process));
        Editor_Ptr e("older\n", "/p/a.c");
        e->modified = true;
        run(e, "swap-discard");
        EXPECT_TRUE(e->swap_dirty);
        batch_and_flush(e, [&] {});
        EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "older\n"));
    }
}

TEST_F(Swap, RemoveDeletesTheFileAndCleansTheFlag) {
    Editor_Ptr e("abc\n", "/p/a.c");
    edit_and_flush(e, 0, "1");
    ASSERT_NE(swap_text("/p/a.c"), "<none>");
    e->swap_dirty = true;
    editor::_swap_remove(e);
    EXPECT_EQ(swap_text("/p/a.c"), "<none>");
    EXPECT_FALSE(e->swap_dirty);
    editor::_swap_remove(e); // a missing file is fine
}

// The write runs off the UI thread from the root held at the flush: later edits neither reach
// that file nor lose their own dirty mark when it ends.
TEST_F(Swap, AWriteInFlightKeepsItsTextAndLaterEditsStayDirty) {
    Editor_Ptr e("abc\n", "/p/a.c");
    editor_test::change(e, 0, "1"); // the write starts; not waited for
    EXPECT_FALSE(e->swap_dirty);
    fake_now += 200 * ms;
    editor_test::change(e, 0, "2"); // throttled, with the first write perhaps still running
    EXPECT_TRUE(e->swap_dirty);
    editor::_swap_flush_wait(e);
    EXPECT_FALSE(editor::_swap_flush_pending(e));
    EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "1abc\n"));
    EXPECT_TRUE(e->swap_dirty) << "the second edit is still to be written";
    fake_now += 1000 * ms;
    edit_and_flush(e, 0, "3");
    EXPECT_EQ(swap_text("/p/a.c"), image("/p/a.c", 0, "321abc\n"));
    EXPECT_FALSE(e->swap_dirty);
}

struct Posted_Calls {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::pair<void (*)(void*), void*>> calls;
};
Posted_Calls posted;

// The worker wakes the UI thread through the host's post; the UI thread takes the result there.
TEST_F(Swap, TheWorkerPostsItsResultToTheUiThread) {
    editor::swap_post_hook = [](void (*proc)(void*), void* arg) {
        std::lock_guard<std::mutex> g(posted.lock);
        posted.calls.emplace_back(proc, arg);
        posted.cv.notify_all();
        return true;
    };
    std::string dir = home.path + "/.editor.backups";
    testsupport::write_text(dir, "in the way");
    Editor_Ptr e("abc\n", "/p/a.c");
    editor_test::change(e, 0, "1");
    {
        std::unique_lock<std::mutex> g(posted.lock);
        posted.cv.wait(g, [] { return !posted.calls.empty(); });
    }
    EXPECT_TRUE(editor::_swap_flush_pending(e)) << "nothing is taken off the UI thread";
    EXPECT_EQ(e->status.view(), "");
    auto [proc, arg] = posted.calls.front();
    posted.calls.clear();
    proc(arg);
    editor::swap_post_hook = nullptr;
    EXPECT_FALSE(editor::_swap_flush_pending(e));
    EXPECT_EQ(e->status.view(), write_failed);
    EXPECT_TRUE(e->swap_dirty);
}

// Saving, reloading and closing while a write runs: no swap file comes back after the save, and
// the rope pool outlives the worker's reads.
TEST_F(Swap, SaveReloadAndCloseWaitForTheWrite) {
    std::string big(4 << 20, 'x');
    {
        Editor_Ptr e(big, "/p/big.c");
        editor_test::change(e, 0, "1");
        editor::_swap_remove(e); // as after a save
        EXPECT_EQ(swap_text("/p/big.c"), "<none>");
        fake_now += 1000 * ms;
        editor_test::change(e, 0, "2");
        editor::editor_set_content(e, "fresh\n", "/p/other.c");
        EXPECT_FALSE(editor::_swap_flush_pending(e));
        EXPECT_EQ(swap_text("/p/big.c"), image("/p/big.c", 0, "21" + big));
    }
    editor::Editor* e = editor::editor_create();
    editor::editor_set_content(e, big, "/p/closed.c");
    editor_test::change(e, 0, "3");
    editor::editor_destroy(e); // with the write in flight
    EXPECT_EQ(swap_text("/p/closed.c"), image("/p/closed.c", 0, "3" + big));
}

// The text after `n` edits of the crash child.
std::string state(int n) {
    std::string s = "base\n";
    for (int i = 1; i <= n; ++i) s += "edit " + std::to_string(i) + "\n";
    return s;
}

TEST_F(Swap, NothingFlushedIsLostWhenTheProcessIsKilled) {
    const std::string path = home.path + "/work/a.txt";
    std::mt19937 rng(20261217);
    int offered = 0;
    for (int round = 0; round < 20; ++round) {
        ::unlink(backup::swap_path_for(path).c_str());
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            Editor_Ptr e(state(0), path);
            for (int n = 1;; ++n) {
                fake_now += 1000 * ms; // every batch is due
                int64_t end = static_cast<int64_t>(text_of(e).size());
                edit_and_flush(e, end, "edit " + std::to_string(n) + "\n");
                if (e->swap_dirty) _exit(2);
                // Told only once the write is done: the parent's floor.
                if (::write(fds[1], &n, sizeof n) != sizeof n) _exit(3);
            }
        }
        ::close(fds[1]);
        // The kill lands at a random moment after the first flush, however slow the machine is
        // to start the child.
        int last = 0, n = 0;
        if (::read(fds[0], &n, sizeof n) == sizeof n) last = n;
        std::uniform_int_distribution<int> wait_us(0, 200000);
        usleep(static_cast<useconds_t>(wait_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " status " << status;
        while (::read(fds[0], &n, sizeof n) == sizeof n) last = n;
        ::close(fds[0]);

        Editor_Ptr e(state(0), path);
        if (!e->backup_pending) {
            EXPECT_EQ(last, 0) << "round " << round << ": a flushed swap was not offered";
            continue;
        }
        ++offered;
        run(e, "swap-recover");
        std::string got = text_of(e);
        bool found = false;
        for (int k = std::max(last, 1); k <= last + 1 && !found; ++k) found = got == state(k);
        EXPECT_TRUE(found) << "round " << round << ": last flush " << last << ", recovered "
                           << got.size() << " bytes";
    }
    EXPECT_EQ(offered, 20) << "every round flushed before the kill, so every round offers";
}

} // namespace
