/*
 * Holds the four context menus as constant tables. A row gives a label, a key hint, the payload
 * that runs when it is picked, and a test on the Menu_Facts that decides whether it shows. The
 * tests capture nothing, so a row's visibility depends on the facts alone. Table order is menu
 * order, since rows are filtered but not sorted.
 */
#include "core/editor/context_menu.h"

namespace editor {

namespace {

using F = const Menu_Facts&;

// A payload that starts with ':' is a command line; any other must be a name that
// command_from_name knows. Word_Use::Label puts the quoted word after the label, and
// Label_And_Payload also appends it to the payload: with "foo", ":grep " becomes ":grep foo", so
// both trailing spaces matter.
constexpr Menu_Row text_rows[] = {
    {"Copy", "y", "YankVisual", [](F f) { return f.visual; }},
    {"Cut", "d", "DeleteVisual", [](F f) { return f.visual && f.writable; }},
    {"Copy Line", "yy", "YankLine", [](F f) { return !f.visual; }},
    {"Cut Line", "dd", "DeleteLine", [](F f) { return !f.visual && f.writable; }},
    {"Paste", "", "PasteClipboard", [](F f) { return f.writable; }},
    {"Select All", "", "SelectAll", [](F) { return true; }},
    {"Go to Definition", "Ctrl+]", "GotoDefinition",
     [](F f) { return f.has_word && (f.lsp_ready || f.tags); }},
    {"Find References", "gr", "LspFindReferences", [](F f) { return f.has_word && f.lsp_ready; }},
    {"Search for ", "*", "FindUnderCursor", [](F f) { return f.has_word; }, Word_Use::Label},
    {"Grep for ", "", ":grep ", [](F f) { return f.has_word; }, Word_Use::Label_And_Payload},
    {"Toggle Comment", "gc", "ToggleComment", [](F f) { return f.writable; }},
    {"Undo", "u", "Undo", [](F f) { return f.writable && f.can_undo; }},
    {"Redo", "U", "Redo", [](F f) { return f.writable && f.can_redo; }},
};

// line_numbers is 0 for none, 1 for absolute and 2 for relative. The row for the current setting
// hides itself, so at 2 the menu offers Absolute and No Line Numbers.
constexpr Menu_Row gutter_rows[] = {
    {"Toggle Breakpoint", "F9", "ToggleBreakpoint", [](F f) { return f.has_name; }},
    {"Toggle Fold", "za", "FoldToggle", [](F f) { return f.fold_here; }},
    {"Toggle Hunk", "gh", "HunkToggle", [](F f) { return f.diff_view; }},
    {"Next Hunk", "]c", "HunkNext", [](F f) { return f.diff_view; }},
    {"Previous Hunk", "[c", "HunkPrev", [](F f) { return f.diff_view; }},
    {"Absolute Line Numbers", "", ":set nu", [](F f) { return f.line_numbers != 1; }},
    {"Relative Line Numbers", "", ":set rnu", [](F f) { return f.line_numbers != 2; }},
    {"No Line Numbers", "", ":set nonu", [](F f) { return f.line_numbers != 0; }},
};

// Serves both the tab bar and a buffer strip: on_strip picks the buffer rows or the tab rows,
// while Save and the splits ignore it. Next and Previous need a count of at least 2.
constexpr Menu_Row tab_rows[] = {
    {"Save", "", ":w", [](F f) { return f.saveable; }},
    {"Next Buffer", "Ctrl+W n", "PaneBufNext",
     [](F f) { return f.on_strip && f.buffer_count >= 2; }},
    {"Previous Buffer", "Ctrl+W p", "PaneBufPrev",
     [](F f) { return f.on_strip && f.buffer_count >= 2; }},
    {"New Tab", "", "TabNew", [](F f) { return !f.on_strip; }},
    {"Next Tab", "gt", "TabNext", [](F f) { return !f.on_strip && f.tab_count >= 2; }},
    {"Previous Tab", "gT", "TabPrev", [](F f) { return !f.on_strip && f.tab_count >= 2; }},
    {"Split Horizontally", "Ctrl+W s", "WinSplitH", [](F) { return true; }},
    {"Split Vertically", "Ctrl+W v", "WinSplitV", [](F) { return true; }},
    {"Close Buffer", "Ctrl+W q", "WinClose", [](F f) { return f.on_strip; }},
    {"Close Tab", "", "TabClose", [](F f) { return !f.on_strip && f.tab_count >= 2; }},
};

// is_dir counts only together with on_row, so a click below the rows gets just the rows that need
// no target.
constexpr Menu_Row tree_rows[] = {
    {"Expand", "l", "TreeExpandDir", [](F f) { return f.on_row && f.is_dir; }},
    {"Collapse", "h", "TreeCollapseDir", [](F f) { return f.on_row && f.is_dir; }},
    {"Set as Root", "c", "TreeSetRoot", [](F f) { return f.on_row && f.is_dir; }},
    {"Open", "Enter", "TreeActivateRow", [](F f) { return f.on_row && !f.is_dir; }},
    {"New File\xE2\x80\xA6", "a", "TreeAddPrompt", [](F) { return true; }},
    {"New Folder\xE2\x80\xA6", "A", "TreeAddDirPrompt", [](F) { return true; }},
    {"Rename\xE2\x80\xA6", "r", "TreeRenamePrompt", [](F f) { return f.on_row; }},
    {"Delete\xE2\x80\xA6", "d", "TreeDeletePrompt", [](F f) { return f.on_row; }},
    {"Copy Path", "y", "TreeYankPath", [](F f) { return f.on_row; }},
    {"Find\xE2\x80\xA6", "/", "TreeFindPrompt", [](F) { return true; }},
    {"Parent Directory", "-", "TreeUpDir", [](F) { return true; }},
    {"Collapse All", "z", "TreeCollapseAll", [](F) { return true; }},
    {"Refresh", "R", "TreeRefresh", [](F) { return true; }},
};

} // namespace

// The span points at arrays with static lifetime, so callers may keep it.
std::span<const Menu_Row> context_menu_table(Menu menu) {
    switch (menu) {
    case Menu::Text: return text_rows;
    case Menu::Gutter: return gutter_rows;
    case Menu::Tabs: return tab_rows;
    case Menu::Tree: return tree_rows;
    }
    // Reached only by a value outside the four enumerators; the empty span then yields no rows.
    return {};
}

} // namespace editor
