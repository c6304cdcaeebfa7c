#include "core/editor/palette_rows.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/editor/cmd_test_support.h"
#include "core/files/files.h"
#include "core/files/files_internal.h"
#include "core/float/float.h"

using editor_test::Editor_Ptr;
using editor_test::feed_keys;

namespace {

// The walker's hook as start-up fills it: the rows are built on the walker's thread. A test may
// hold the builders back until it lets them go.
struct Builders {
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;
    int ended = 0;
    int handed = 0;
};
Builders* builders = nullptr;

void build_after_walk(std::string_view root, uint64_t serial,
                      std::shared_ptr<const files::File_List> list) {
    Builders& b = *builders;
    {
        std::unique_lock<std::mutex> lk(b.m);
        b.cv.wait(lk, [&] { return !b.hold; });
    }
    bool handed = editor::_build_file_rows_ahead(root, serial, *list);
    std::lock_guard<std::mutex> lk(b.m);
    b.ended++;
    b.handed += handed ? 1 : 0;
    b.cv.notify_all();
}

// The label and payload of each visible row, in display order.
std::vector<std::string> shown_rows() {
    std::vector<std::string> out;
    for (int64_t i : float_::state.visible) {
        const float_::Item& it = float_::state.items[static_cast<size_t>(i)];
        out.push_back(std::string(it.label) + " | " + std::string(it.payload));
    }
    return out;
}

std::vector<std::string> sorted_labels() {
    std::vector<std::string> out;
    for (int64_t i : float_::state.visible)
        out.emplace_back(float_::state.items[static_cast<size_t>(i)].label);
    std::sort(out.begin(), out.end());
    return out;
}

struct Rows_Fixture : editor_test::Command_Fixture {
    Builders b;
    testsupport::Temp_Dir project;
    std::vector<std::string> files_made;
    int64_t alive_before = 0;

    void SetUp() override {
        Command_Fixture::SetUp();
        builders = &b;
        alive_before = float_::_ready_lists_alive();
        ASSERT_EQ(::mkdir((project / ".git").c_str(), 0700), 0);
        // Names that share stems, word starts and camel humps, in nested directories, so that
        // filters tie on scores and fall back to the key order.
        const char* dirs[] = {"", "src/", "src/core/", "src/ui/", "tests/", "docs/"};
        const char* stems[] = {"main",   "mode",     "motion", "demo",       "ModeLine",
                               "parser", "widget_m", "rope",   "key_tables", "handleKey"};
        for (const char* d : {"src", "src/core", "src/ui", "tests", "docs"})
            ASSERT_EQ(::mkdir((project / d).c_str(), 0700), 0);
        for (int i = 0; i < 240; i++) {
            std::string rel = std::string(dirs[i % 6]) + stems[i % 10] + "_" + std::to_string(i) +
                              (i % 3 == 0   ? ".cpp"
                               : i % 3 == 1 ? ".h"
                                            : ".md");
            make(rel);
        }
    }
    void TearDown() override {
        wait_builders(b.ended);
        files::list_walked_hook = nullptr;
        files::invalidate(project.path);
        float_::close();
        editor::_reopen_file_rows();
        editor::_adopt_file_rows(false);
        EXPECT_EQ(editor::_file_rows_waiting(), 0);
        EXPECT_EQ(float_::_ready_lists_alive(), alive_before);
        builders = nullptr;
        Command_Fixture::TearDown();
    }
    void make(const std::string& rel) {
        testsupport::write_text(project / rel, "x\n");
        files_made.push_back(rel);
    }
    std::vector<std::string> all_files() const {
        std::vector<std::string> out = files_made;
        std::sort(out.begin(), out.end());
        return out;
    }
    // The walk redone in the background; true once its builder has ended (`ended` builders in
    // all so far).
    bool walk_ahead(int ended) {
        files::list_walked_hook = build_after_walk;
        files::invalidate(project.path);
        files::prefetch(project.path);
        return wait_builders(ended);
    }
    bool wait_builders(int ended) {
        std::unique_lock<std::mutex> lk(b.m);
        return b.cv.wait_for(lk, std::chrono::seconds(60), [&] { return b.ended >= ended; });
    }
    void let_go() {
        std::lock_guard<std::mutex> lk(b.m);
        b.hold = false;
        b.cv.notify_all();
    }
    uint64_t serial() const { return files::ensure_sync(project.path).serial; }
};

} // namespace

// The same rows in the same order for each filter, typed after Ctrl+P, whether the rows were built
// on the walker's thread and kept, or built by the palette when it opened.
TEST_F(Rows_Fixture, RowsBuiltAheadAreTheRowsBuiltWhenThePaletteOpens) {
    Editor_Ptr e("one\n", project / "src/main_1.h");
    struct Case {
        const char* filter;
        bool some;
    };
    const Case cases[] = {
        {"", true},   {"m", true},      {"mo", true},   {"src/", true},
        {"Mo", true}, {"ml", true},     {"t/w", true},  {"parser_1", true},
        {"hK", true}, {"core/m", true}, {"qqq", false},
    };
    int ended = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        files::list_walked_hook = nullptr;
        files::invalidate(project.path);
        ASSERT_TRUE(feed_keys(e, std::string("<C-p>") + c.filter));
        ASSERT_TRUE(float_::state.open);
        const std::vector<std::string> here = shown_rows();
        EXPECT_EQ(!here.empty(), c.some);
        if (c.filter[0] == '\0') {
            EXPECT_EQ(sorted_labels(), all_files());
        }
        ASSERT_TRUE(feed_keys(e, "<Esc>"));

        ASSERT_TRUE(walk_ahead(++ended));
        EXPECT_EQ(b.handed, ended);
        EXPECT_EQ(editor::_file_rows_waiting(), 1);
        // The UI thread's wake-up: the rows are kept under the list's serial before any opening.
        editor::_reopen_file_rows();
        editor::_adopt_file_rows(false);
        EXPECT_EQ(editor::_file_rows_waiting(), 0);
        EXPECT_TRUE(float_::has_list(serial()));
        EXPECT_EQ(float_::_ready_lists_alive(), alive_before);
        ASSERT_TRUE(feed_keys(e, std::string("<C-p>") + c.filter));
        EXPECT_EQ(float_::state.kept_key, serial());
        EXPECT_EQ(shown_rows(), here);
        ASSERT_TRUE(feed_keys(e, "<Esc>"));
    }
}

// Each walk of the project hands over rows; only the rows of the list the project now has are
// kept, the others are freed unread, whether they were still waiting or already kept.
TEST_F(Rows_Fixture, ALaterWalkReplacesTheRowsOfTheEarlierOne) {
    Editor_Ptr e("one\n", project / "src/main_1.h");
    ASSERT_TRUE(walk_ahead(1));
    const uint64_t first = serial();
    ASSERT_TRUE(walk_ahead(2));
    const uint64_t second = serial();
    EXPECT_NE(first, second);
    EXPECT_EQ(editor::_file_rows_waiting(), 2);
    EXPECT_EQ(float_::_ready_lists_alive(), alive_before + 2);
    editor::_adopt_file_rows(false);
    EXPECT_EQ(editor::_file_rows_waiting(), 0);
    EXPECT_EQ(float_::_ready_lists_alive(), alive_before) << "both freed, the second once kept";
    EXPECT_FALSE(float_::has_list(first));
    EXPECT_TRUE(float_::has_list(second));

    // Kept rows give way to those of the next walk.
    make("src/zzfresh.cpp");
    ASSERT_TRUE(walk_ahead(3));
    const uint64_t third = serial();
    editor::_adopt_file_rows(false);
    EXPECT_FALSE(float_::has_list(second));
    EXPECT_TRUE(float_::has_list(third));
    ASSERT_TRUE(feed_keys(e, "<C-p>"));
    EXPECT_EQ(float_::state.kept_key, third);
    EXPECT_EQ(sorted_labels(), all_files());

    // While the palette shows kept rows, newer ones wait for its next opening.
    make("docs/zznewest.md");
    ASSERT_TRUE(walk_ahead(4));
    const uint64_t fourth = serial();
    editor::_adopt_file_rows(false);
    EXPECT_EQ(editor::_file_rows_waiting(), 1);
    EXPECT_EQ(float_::state.kept_key, third);
    ASSERT_TRUE(feed_keys(e, "<Esc><C-p>"));
    EXPECT_EQ(editor::_file_rows_waiting(), 0);
    EXPECT_EQ(float_::state.kept_key, fourth);
    EXPECT_EQ(sorted_labels(), all_files());
    ASSERT_TRUE(feed_keys(e, "<Esc>"));
    EXPECT_FALSE(float_::has_list(third));
}

// Ctrl+P before the rows were built ahead: the palette builds them at once and shows the whole
// list; the builder that comes later hands nothing over.
TEST_F(Rows_Fixture, APaletteOpenedBeforeTheRowsAreBuiltAheadBuildsThemItself) {
    Editor_Ptr e("one\n", project / "src/main_1.h");
    ASSERT_TRUE(feed_keys(e, "<C-p>mo"));
    const std::vector<std::string> filtered = shown_rows();
    ASSERT_FALSE(filtered.empty());
    ASSERT_TRUE(feed_keys(e, "<Esc>"));

    b.hold = true;
    files::list_walked_hook = build_after_walk;
    files::invalidate(project.path);
    files::prefetch(project.path);
    for (int i = 0; i < 60000 && !files::_cached(project.path); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(files::_cached(project.path)) << "the walk published its list";
    ASSERT_TRUE(feed_keys(e, "<C-p>"));
    EXPECT_EQ(sorted_labels(), all_files());
    EXPECT_EQ(float_::state.kept_key, serial());
    ASSERT_TRUE(feed_keys(e, "mo"));
    EXPECT_EQ(shown_rows(), filtered);

    let_go();
    ASSERT_TRUE(wait_builders(1));
    EXPECT_EQ(b.handed, 0);
    EXPECT_EQ(editor::_file_rows_waiting(), 0);
    EXPECT_EQ(float_::_ready_lists_alive(), alive_before);
    ASSERT_TRUE(feed_keys(e, "<Esc><C-p>mo"));
    EXPECT_EQ(shown_rows(), filtered);
    ASSERT_TRUE(feed_keys(e, "<Esc>"));
}

// Rows handed over but not yet taken when the editor shuts down are freed; a builder that ends
// afterwards keeps nothing.
TEST_F(Rows_Fixture, ShutdownFreesRowsNotYetTaken) {
    ASSERT_TRUE(walk_ahead(1));
    EXPECT_EQ(editor::_file_rows_waiting(), 1);
    editor::_close_file_rows();
    EXPECT_EQ(editor::_file_rows_waiting(), 0);
    EXPECT_EQ(float_::_ready_lists_alive(), alive_before);
    ASSERT_TRUE(walk_ahead(2));
    EXPECT_EQ(b.handed, 1);
    EXPECT_EQ(editor::_file_rows_waiting(), 0);
    EXPECT_EQ(float_::_ready_lists_alive(), alive_before);
}
