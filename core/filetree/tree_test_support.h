#pragma once
// A pane tree and a directory for the file tree to show: the directory is the root (through the
// ":cd" override), and the tree forgets editors the pane tree destroys, as in the program.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/filetree/filetree.h"
#include "core/filetree/model.h"
#include "core/grep/grep.h"
#include "core/panetree/panetree.h"
#include "core/panetree/tree_test_support.h"
#include "tests/support/temp_dir.h"

namespace filetree_test {

inline std::string real(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

struct Tree_Dir_Test : panetree_test::Tree_Test {
    testsupport::Temp_Dir dir;
    std::string base = real(dir.path);

    void SetUp() override {
        Tree_Test::SetUp();
        panetree::editor_closing_hook = filetree::forget_editor;
        grep::set_root_override(base);
    }
    void TearDown() override {
        Tree_Test::TearDown();
        panetree::editor_closing_hook = nullptr;
        grep::set_root_override("");
        filetree::clear_rows();
        filetree::root.clear();
        filetree::find_pattern.clear();
        filetree::tree_editor = nullptr;
        filetree::target_editor = nullptr;
        filetree::hover_row = -1;
    }

    void mkdir(const std::string& rel) { ASSERT_EQ(::mkdir((base + "/" + rel).c_str(), 0700), 0); }
    void file(const std::string& rel, const std::string& text = "") {
        testsupport::write_text(base + "/" + rel, text);
    }
    bool exists(const std::string& rel) {
        struct stat st {};
        return ::lstat((base + "/" + rel).c_str(), &st) == 0;
    }

    // The visible rows' paths, in order.
    static std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const filetree::Node& n : filetree::rows) out.push_back(n.path);
        return out;
    }
    static int64_t index_of(const std::string& path) {
        for (size_t i = 0; i < filetree::rows.size(); ++i)
            if (filetree::rows[i].path == path) return static_cast<int64_t>(i);
        return -1;
    }
    // Expands the row with that path; fails the test when there is none.
    static void expand(const std::string& path) {
        int64_t i = index_of(path);
        ASSERT_GE(i, 0) << path;
        ASSERT_TRUE(filetree::expand_at(i)) << path;
    }
};

} // namespace filetree_test
