#pragma once
// The parts of the test picker that its tests reach directly.
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/editor/dbg_test.h"
#include "core/editor/odin_tokens.h"

namespace editor {

// One declaration found by the test finder.
struct Odin_Decl {
    std::string_view name;
    bool is_test = false;
    int32_t prev_line = 0;  // line of the token before the declaration (0: none)
    int32_t first_line = 0; // first attribute, else the name
    int32_t last_line = 0;  // line of its last token
};
std::pmr::vector<Odin_Decl> _odin_decls(std::string_view source, std::pmr::memory_resource* alloc);

// The rows of the project's tests: every listed path (relative to `root`) that is a readable .odin
// file with a package clause and test markers.
void _add_project_tests(std::pmr::vector<float_::Item>& items, std::string_view root,
                        std::span<const std::pmr::string> paths, std::string_view editor_abs,
                        std::pmr::memory_resource* alloc);

// Steps after the items are gathered: open the picker with them, or close it and say why there
// are none. `root` and `finished` matter only for mode 2.
bool _dbg_tests_picker_show(Editor* e, int mode, std::string_view filter,
                            std::span<const float_::Item> items, std::string_view root,
                            bool finished);

} // namespace editor
