#pragma once
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/buffer/rope.h"
#include "core/editor/commands.h"
#include "core/float/float.h"

namespace editor {

struct Editor;

// One test procedure found in a source.
struct Dbg_Test {
    std::pmr::string name;
    int32_t line = 0; // 1-based: the declaration's first attribute, else its name
};

// The test started last, for `:dbg-test last`.
struct Last_Dbg_Test {
    std::string path; // absolute
    std::string name; // "<package>.<procedure>"
};
extern Last_Dbg_Test last_dbg_test;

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

// The editor's path when it is a saved .odin file without unsaved changes; otherwise the status
// says why not.
std::optional<std::string_view> _dbg_test_source_path(Editor* e);
// The name of the test procedure the cursor is in (or in the blank lines and comments above).
std::optional<std::pmr::string> _find_test_at_cursor(Editor* e, std::pmr::memory_resource* alloc);
std::optional<std::pmr::string> _buffer_package_name(const buffer::Rope_Node* rope,
                                                     std::pmr::memory_resource* alloc);
// The identifier after a leading `package` keyword; comments and semicolons before it are
// skipped, any other first token gives none. A slice of `source`.
std::optional<std::string_view> _odin_package_name(std::string_view source);
// The test procedures of a source, in source order.
std::pmr::vector<Dbg_Test> _odin_tests_in_src(std::string_view path, std::string_view source,
                                              std::pmr::memory_resource* alloc);
// One picker row per test. The payload names the source relative to the working directory when
// it lies inside it.
void add_tests(std::pmr::vector<float_::Item>& items, std::string_view package,
               const std::pmr::vector<Dbg_Test>& tests, std::string_view abs_source,
               std::string_view display_path, bool this_file, std::pmr::memory_resource* alloc);
// Hands the source and the test name to the host: DbgTestStart, or None with the status saying
// why not.
Action _dbg_test_start(Editor* e, std::string_view source, std::string_view test_name,
                       std::pmr::memory_resource* alloc);
void _stash_last_dbg_test(std::string_view abs_path, std::string_view test_name);

} // namespace editor
