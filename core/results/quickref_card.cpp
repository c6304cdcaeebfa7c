// The space menu's command card: one row per command, its label padded so that the command
// starts in column 41, groups apart by an empty line.
#include <array>
#include <string>

#include "core/results/results.h"

namespace results {

namespace {

// One line of the card. Both views point at string literals from the table below, so an entry owns
// nothing and can't outlive its text.
struct Card_Entry {
    std::string_view label; // empty: the empty line between two groups
    std::string_view command;
};

// Listed in display order, since make_card() walks it from top to bottom. A bare {} leaves both
// views empty and becomes the blank line between groups. The space menu reads commands back from
// the finished rows, so a placeholder such as <path> is input for that parser as well as a hint
// for the user. The tests pin the row counts and the total size, so an edit here has to be matched
// there.
constexpr Card_Entry card[] = {
    {"Open file", ":e <path>"},
    {"Save", ":w"},
    {"Save as", ":w <path>"},
    {"Close buffer", ":bd"},
    {"Force close buffer", ":bd!"},
    {"Change working directory", ":cd <dir>"},
    {"Show working directory", ":pwd"},
    {"Help", ":help"},
    {"Quit", ":q"},
    {"Force quit", ":q!"},
    {},
    {"Find in current buffer", ":find <pat>"},
    {"Find in all open buffers", ":Find <pat>"},
    {"Grep in project", ":grep <pat>"},
    {"Replace on this line", ":s/<pat>/<rep>/"},
    {"Replace in whole buffer", ":%s/<pat>/<rep>/g"},
    {},
    {"Inline diff (toggle)", ":diff"},
    {"Diff against a revision", ":diff <rev>"},
    {"Diff against a file", ":diff <path>"},
    {"Repo-wide changed files", ":diff all"},
    {"Diff off (back to HEAD gutter)", ":diff off"},
    {},
    {"Horizontal split", ":split"},
    {"Horizontal split (open file)", ":split <path>"},
    {"Vertical split", ":vsplit"},
    {"Vertical split (open file)", ":vsplit <path>"},
    {},
    {"New tab", ":tabnew"},
    {"Open file in new tab", ":tabe <path>"},
    {"Next tab", ":tabn"},
    {"Previous tab", ":tabp"},
    {"Close tab", ":tabc"},
    {},
    {"Go to line", ":<n>"},
    {},
    {"Toggle file tree", ":tree"},
    {"Toggle last floating pane", ":float"},
    {"Toggle results float", ":float results"},
    {"Toggle chat float", ":float chat"},
    {"Toggle process-output float", ":float proc"},
    {},
    {"Start language servers", ":lsp on"},
    {"Stop language servers", ":lsp off"},
    {"Show LSP status", ":lsp"},
    {"Show diagnostics", ":diag"},
    {},
    {"Run project", ":run"},
    {"Run project with debugger", ":run debug"},
    {"Set run command", ":run set <cmd>"},
    {"Set debug command", ":run debug set <cmd>"},
    {"Set build command", ":run build set <cmd>"},
    {"Run build command", ":run build"},
    {"Set run type", ":run type <native|flutter|dart>"},
    {"Stop run / debug session", ":run stop"},
    {"Restart run / debug session", ":run restart"},
    {},
    {"Show debugger status", ":dbg"},
    {"Toggle debug pane", ":dbg panes"},
    {"Show debug output", ":dbg output"},
    {"Debug the test at cursor", ":dbg-test"},
    {"Pick a test to debug", ":dbg-test list"},
    {"Pick a test to debug (project)", ":dbg-test list all"},
    {"Rerun the last test", ":dbg-test last"},
    {"Toggle breakpoint", ":break"},
    {"Continue", ":continue"},
    {"Step over", ":next"},
    {"Step into", ":step"},
    {"Step out", ":finish"},
    {"Add watch", ":watch <expr>"},
    {"Remove watch", ":unwatch"},
    {"Evaluate expression", ":eval <expr>"},
    {"Select stack frame", ":frame <n>"},
    {},
    {"Flutter hot reload", ":run reload"},
    {"Flutter DevTools", ":run devtools"},
    {"Flutter device picker", ":run pick"},
    {},
    {"Absolute line numbers", ":set nu"},
    {"Relative line numbers", ":set rnu"},
    {"Hide line numbers", ":set nonu"},
    {"Set font family", ":font <name>"},
    {"Set font size", ":fontsize <n>"},
    {"Style a utility pane family", ":pane <family> <fontsize|bg|fg> <value>"},
    {"Switch theme", ":theme <name>"},
    {"Override colour", ":color <role> <#hex>"},
};

// The column the commands start in.
constexpr size_t command_column = 41;

std::string make_card() {
    std::string out;
    for (const Card_Entry& entry : card) {
        // The label alone decides: an entry with an empty label gives a bare line feed, and its
        // command is not looked at.
        if (!entry.label.empty()) {
            out += "  ";
            out += entry.label;
            // Fills up to the command column, counting the two leading blanks. "Save" has 4
            // characters, so 41 - 2 - 4 = 35 blanks follow and ":w" starts at offset 41. The
            // subtraction is unsigned, so a label must not exceed 39 characters, and only up to 37
            // leaves the two blanks that the tests expect before the colon.
            out.append(command_column - 2 - entry.label.size(), ' ');
            out += entry.command;
        }
        // Written for separators and commands alike, so the card also ends in a line feed.
        out += '\n';
    }
    return out;
}

} // namespace

// The card is built on the first call and kept until the program ends, so the returned view stays
// valid and later calls cost nothing.
std::string_view quickref_card() {
    static const std::string text = make_card();
    return text;
}

} // namespace results
