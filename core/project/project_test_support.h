#pragma once
// A pane tree and a project directory for the project tests: files load through the same slot the
// host fills, and every project-owned setting starts and ends empty.
#include <sys/stat.h>

#include <string>

#include "core/api/load_file.h"
#include "core/debug/breakpoints.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/editor/editor.h"
#include "core/flutter_cfg/flutter_cfg.h"
#include "core/marks/marks.h"
#include "core/panetree/tree_test_support.h"
#include "core/project/project.h"
#include "core/run_cfg/run_cfg.h"
#include "platform/fs.h"

namespace project_test {

inline void load_into(editor::Editor* e, const char* path) {
    std::pmr::string bytes(app_memory::pool_resource());
    if (!platform::fs::read_file(path, bytes)) return;
    editor::editor_set_content(e, bytes, path);
}

struct Project_Test : panetree_test::Tree_Test {
    testsupport::Temp_Dir dir;
    // The answers about project commands go to a data folder of the test's own.
    testsupport::Temp_Dir data_dir;
    testsupport::Scoped_Env data_env{"LOCALAPPDATA", data_dir.path.c_str()};
    std::string prj() const { return dir / ".editor.prj"; }

    void SetUp() override {
        Tree_Test::SetUp();
        api::load_file_hook = load_into;
        reset();
    }
    void TearDown() override {
        reset();
        api::load_file_hook = nullptr;
        Tree_Test::TearDown();
    }
    static void reset() {
        project::_free_state();
        project::loading = 0;
        debug::session = nullptr;
        debug::breakpoints_clear_all();
        debug::watches_clear_all();
        marks::clear_all();
    }
    void write(const std::string& name, const std::string& text) {
        std::string path = dir / name;
        for (size_t i = dir.path.size() + 1; i < path.size(); ++i)
            if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
        testsupport::write_text(path, text);
        ::chmod(path.c_str(), 0600);
    }
    // Every editor of the active tab's focused leaf.
    std::vector<std::string> group_paths(const panetree::Pane* leaf) const {
        std::vector<std::string> out;
        for (int64_t i = 0; i < leaf->count; ++i)
            out.emplace_back(editor::editor_path(leaf->editors[static_cast<size_t>(i)]));
        return out;
    }
};

} // namespace project_test
