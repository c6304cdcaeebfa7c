#pragma once
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

#include "core/editor/commands.h"

namespace editor {
struct Editor;
}

// The results lists: a header line, a rule line and one row per item, each row starting with a
// position the results pane's Return turns into a jump. Rows of an unnamed buffer start with two
// blanks so that Return leaves them alone.
namespace results {

// 60 box-drawing horizontal lines and a line feed.
std::string_view rule_line();
// Appends `text` to a row: a row is one line, so a line feed in a name (a file may be called
// that) shows as U+FFFD instead of cutting the row in two, whose second half would name another
// file.
void append_row_text(std::string& row, std::string_view text);
void append_row_text(std::pmr::string& row, std::string_view text);
// The name rows give an editor without a path.
constexpr std::string_view no_name = "[No Name]";

// Each builder returns the whole text, or an empty string when there is nothing to list.
// Lines of the editors that hold the pattern (a plain, case-sensitive byte search).
std::pmr::string build_search(std::span<editor::Editor* const> editors, std::string_view pattern,
                              std::pmr::memory_resource* allocator);
// The diagnostics of the editors, counted by severity.
std::pmr::string build_diagnostics(std::span<editor::Editor* const> editors,
                                   std::pmr::memory_resource* allocator);
// The debugger's breakpoints, with the source line when one of the editors shows the file.
std::pmr::string build_breakpoints(std::span<editor::Editor* const> editors,
                                   std::pmr::memory_resource* allocator);
// The file marks a..z that are set.
std::pmr::string build_marks(std::pmr::memory_resource* allocator);

// The files of `git diff --name-status -z` output as rows "<root>/<path>:1:  <status letter>" under
// the header "Diff vs <base>  (<n> files)", which also counts the files whose names hold a line
// break and so cannot be rows; empty when no line names a file.
std::pmr::string build_diff_files(std::string_view name_status, std::string_view root,
                                  std::string_view base, std::pmr::memory_resource* allocator);

// The header of a list of matches: `Search: "p"  (3 matches)`.
std::pmr::string match_header(std::string_view title, std::string_view pattern, int64_t count,
                              std::pmr::memory_resource* allocator);

// The command card of the space menu.
std::string_view quickref_card();

// Puts the text into the float pane of the kind (kind 0, the results list, is shared by every
// list; kind 1 is the space menu), names it, switches it to Results mode with the picker, and
// takes the pattern (when not empty) as its search pattern. nullptr when no pane can be had.
editor::Editor* open_results_pane(int32_t kind, std::string_view name, std::string_view text,
                                  std::string_view pattern, editor::PickerKind picker);

} // namespace results
