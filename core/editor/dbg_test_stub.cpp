#include "core/editor/dbg_test.h"

// Stand-in until the test picker is built: no line is a list request and no picker opens.
namespace editor {

Dbg_Test_List _parse_dbg_test_list(std::string_view) { return {}; }

bool _dbg_tests_picker_open(Editor*, int, std::string_view, std::pmr::memory_resource*) {
    return false;
}

} // namespace editor
