#pragma once
#include <string>
#include <string_view>

namespace editor {
struct Editor;
}

namespace windows {

struct App;

// A path read from a row of a results list as a jump opens it: the grep list names files
// relative to the project root it searched, which need not be the working directory.
std::string results_jump_path(const editor::Editor* list, std::string_view path);

void search_build_search(editor::Editor* e, std::string_view word, bool all_buffers);
void search_build_grep(editor::Editor* e, std::string_view pattern);
void search_build_diagnostics(editor::Editor* e);
void search_build_breakpoints(editor::Editor* e);
void search_build_marks(editor::Editor* e);
void show_quickref(App& app, editor::Editor* e);

} // namespace windows
