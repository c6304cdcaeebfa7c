#pragma once
#include <memory_resource>
#include <string_view>

namespace editor {

struct Editor;

// A `:dbg-test list` request typed on the command line: mode 1 lists this file's tests, mode 2
// the project's, 0 means the line is not a list request.
struct Dbg_Test_List {
    int mode = 0;
    std::string_view filter;
};
Dbg_Test_List _parse_dbg_test_list(std::string_view command);

// Opens (or refilters) the test picker on the command line. True when a picker is open.
bool _dbg_tests_picker_open(Editor* e, int mode, std::string_view filter,
                            std::pmr::memory_resource* alloc);

} // namespace editor
