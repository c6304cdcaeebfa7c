// Every command once, on a small text: its effect on the text, cursor, mode and status, or the
// action it hands the host. Expectations are written from the command table, row by row.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/editor/command_names.h"
#include "core/editor/execute.h"
#include "core/editor/marked_text_test_support.h"
#include "core/editor/register.h"
#include "core/float/float.h"

using editor::Action;
using editor::Command;
using editor::Mode;
using editor::PickerKind;

namespace {

// Holds the start state of one command and what must be true after it. The defaults describe a
// command that changes nothing: the text a|bc over def, Normal mode, no action, an empty status
// line and no undo entry. A row therefore names only what differs. In the marked strings | is the
// main cursor, ^ another cursor and @ the anchor of a selection.
struct Row {
    Command command;
    char32_t rune_ = 0;
    const char* start_ = "a|bc\ndef";
    Mode mode_ = Mode::Normal;
    // Some commands act only when the buffer is a certain picker. DbgAddWatchRow, for one, is run
    // with PickerKind::Debug and then hands the host an action.
    PickerKind picker_ = PickerKind::None;
    // The empty default means an unnamed buffer, and results depend on it: SetMark is refused for
    // want of a filename. Rows for comments and folds give a.c, so that ToggleComment knows to
    // write // before the text.
    const char* path_ = "";
    // With nullptr the command line is left as the new editor has it. An empty string is
    // different: it sets an empty input, as the SearchChar row does before it types q.
    const char* cmdline_ = nullptr;
    // With nullptr the register is emptied for the row, not left alone, so text from an earlier
    // row can't be pasted by a later one.
    const char* reg_ = nullptr;
    const char* marked_ = nullptr; // expected text with cursors; nullptr: the start text
    const char* text_ = nullptr;   // expected plain text, when the cursor is not checked
    // Turns off the comparison with the start text. It doesn't turn off text_: a row that sets
    // both, such as MoveSelUp, still has its plain text compared, by the separate check further
    // down in the loop.
    bool any_text_ = false;        // the text is not checked
    // A row that sets no mode expects Normal at the end, even when it starts elsewhere.
    // CommandExecute starts in Command mode and names no mode, so it must come back to Normal,
    // while CommandChar has to say that it stays in Command mode.
    Mode expect_mode_ = Mode::Normal;
    bool mode_set_ = false;
    Action action_ = Action::None;
    // The empty default is a real expectation: the command must leave no message. Only nullptr
    // skips the check, which ChatScrollToggle needs because its message depends on whether
    // autoscroll was on before.
    const char* status_ = "";
    // Here nullptr means not checked and an empty string means that the input must be empty, as
    // after EnterCommand.
    const char* cmdline_after_ = nullptr;
    // Entries on the undo stack after the command. EnterInsert already counts 1, because the
    // snapshot is taken on entering the mode, and the Insert mode rows expect 0 because they start
    // inside a stay that has its snapshot.
    size_t undo_ = 0;
    // A value below zero skips the check. Zero can't serve for that, since FoldOpenAll really
    // expects no folds to be left.
    int64_t folds_ = -1;

    explicit Row(Command c) : command(c) {}
    // Like the other setters it returns the row itself, so calls can be chained on a temporary.
    // The reference stays good until the end of the full expression, and by then the row has been
    // copied into the table.
    Row& rune(char32_t r) {
        rune_ = r;
        return *this;
    }
    Row& start(const char* s) {
        start_ = s;
        return *this;
    }
    Row& in(Mode m) {
        mode_ = m;
        return *this;
    }
    Row& picker(PickerKind p) {
        picker_ = p;
        return *this;
    }
    Row& path(const char* p) {
        path_ = p;
        return *this;
    }
    Row& input(const char* c) {
        cmdline_ = c;
        return *this;
    }
    Row& reg(const char* r) {
        reg_ = r;
        return *this;
    }
    Row& gives(const char* m) {
        marked_ = m;
        return *this;
    }
    Row& text(const char* t) {
        text_ = t;
        return *this;
    }
    Row& any_text() {
        any_text_ = true;
        return *this;
    }
    // Records that a mode was given along with its value, so the loop can tell a row with an
    // expectation from one that relies on the Normal default.
    Row& mode(Mode m) {
        expect_mode_ = m;
        mode_set_ = true;
        return *this;
    }
    Row& action(Action a) {
        action_ = a;
        return *this;
    }
    Row& status(const char* s) {
        status_ = s;
        return *this;
    }
    Row& input_after(const char* c) {
        cmdline_after_ = c;
        return *this;
    }
    Row& undo(size_t n) {
        undo_ = n;
        return *this;
    }
    Row& folds(int64_t n) {
        folds_ = n;
        return *this;
    }
};

// Shorthand for commands that only pass work to the host. All other defaults stay in force, so
// such a row also proves that the text, cursor, mode, undo stack and status were left alone.
Row act(Command c, Action a) {
    return Row(c).action(a);
}

} // namespace

// Runs each row on its own editor, then checks that the rows together name every command. A new
// command thus fails this test until it gets a row, even if nothing else uses it.
TEST(ExecuteAll, EveryCommandOnASmallText) {
    using C = Command;
    using A = Action;
    // The cursor rules differ by mode. In Normal mode MoveLineEnd stops on the last character,
    // ab|c, while EnterInsertLineEnd goes one past it, abc|. Word changes differ in their end: on
    // abc def, ChangeWordForward also takes the blank and leaves def, but ChangeWordEnd keeps the
    // blank in front of def. AddCursorBelow leaves ^ at the old place and moves the main cursor
    // down.
    const std::vector<Row> rows = {
        Row(C::None),
        Row(C::MoveLeft).gives("|abc\ndef"),
        Row(C::MoveRight).gives("ab|c\ndef"),
        Row(C::MoveUp).start("abc\nd|ef").gives("a|bc\ndef"),
        Row(C::MoveDown).gives("abc\nd|ef"),
        Row(C::MoveLineStart).gives("|abc\ndef"),
        Row(C::MoveLineEnd).gives("ab|c\ndef"),
        Row(C::MoveWordForward).start("a|bc def").gives("abc |def"),
        Row(C::MoveWordBackward).start("abc d|ef").gives("abc |def"),
        Row(C::MoveWordEnd).start("|abc def").gives("ab|c def"),
        Row(C::MoveFileEnd).gives("abc\n|def"),
        Row(C::HalfPageUp).start("abc\ndef\n|ghi").gives("|abc\ndef\nghi"),
        Row(C::HalfPageDown).start("|abc\ndef\nghi").gives("abc\ndef\n|ghi"),
        Row(C::PageUp).start("abc\ndef\n|ghi").gives("|abc\ndef\nghi"),
        Row(C::PageDown).start("|abc\ndef\nghi").gives("abc\ndef\n|ghi"),
        Row(C::PendingDelete),
        Row(C::PendingG),
        Row(C::PendingYank),
        Row(C::PendingZ),
        Row(C::PendingCtrlW),
        Row(C::PendingSetMark),
        Row(C::PendingJumpMarkExact),
        Row(C::PendingJumpMarkLine),
        Row(C::PendingRBracket),
        Row(C::PendingLBracket),
        Row(C::DeleteLine).start("abc\n|def\nghi").gives("abc\n|ghi").undo(1),
        Row(C::MoveFileStart).start("abc\nd|ef").gives("|abc\ndef"),
        Row(C::YankLine),
        Row(C::CenterLine),
        Row(C::FoldToggle).path("a.c").start("{\n  |x\n}\n").gives("|{\n  x\n}\n").folds(1),
        Row(C::FoldOpen).path("a.c").start("{\n  |x\n}\n").folds(0).status("no fold under cursor"),
        Row(C::FoldClose).path("a.c").start("{\n  |x\n}\n").gives("|{\n  x\n}\n").folds(1),
        Row(C::FoldOpenAll).path("a.c").start("{\n  |x\n}\n").folds(0),
        Row(C::FoldCloseAll).path("a.c").start("{\n  |x\n}\n").gives("|{\n  x\n}\n").folds(1),
        Row(C::FoldCreate)
            .start("@abc\nd|ef\nghi")
            .in(Mode::Visual_Line)
            .gives("a|bc\ndef\nghi")
            .folds(1),
        Row(C::HunkNext).status("diff: no hunks"),
        Row(C::HunkPrev).status("diff: no hunks"),
        Row(C::HunkToggle).any_text().status("diff: no hunk here"),
        act(C::WinSplitV, A::SplitV),
        act(C::WinSplitH, A::SplitH),
        act(C::WinClose, A::CloseBuffer),
        act(C::WinFocusNext, A::WinFocusNext),
        act(C::WinFocusH, A::WinFocusH),
        act(C::WinFocusL, A::WinFocusL),
        act(C::WinFocusK, A::WinFocusK),
        act(C::WinFocusJ, A::WinFocusJ),
        act(C::WinResizeWGrow, A::WinResizeWGrow),
        act(C::WinResizeWShrink, A::WinResizeWShrink),
        act(C::WinResizeHGrow, A::WinResizeHGrow),
        act(C::WinResizeHShrink, A::WinResizeHShrink),
        act(C::WinMoveH, A::WinMoveH),
        act(C::WinMoveL, A::WinMoveL),
        act(C::WinMoveK, A::WinMoveK),
        act(C::WinMoveJ, A::WinMoveJ),
        act(C::WinSwap, A::WinSwap),
        act(C::PaneBufNext, A::PaneBufNext),
        act(C::PaneBufPrev, A::PaneBufPrev),
        act(C::TabNext, A::TabNext),
        act(C::TabPrev, A::TabPrev),
        act(C::TabNew, A::TabNew),
        act(C::TabClose, A::TabClose),
        Row(C::EnterInsert).mode(Mode::Insert).undo(1),
        Row(C::EnterInsertAfter).gives("ab|c\ndef").mode(Mode::Insert).undo(1),
        Row(C::EnterInsertLineEnd).gives("abc|\ndef").mode(Mode::Insert).undo(1),
        Row(C::EnterInsertNewBelow).gives("abc\n|\ndef").mode(Mode::Insert).undo(1),
        Row(C::EnterInsertNewAbove)
            .start("abc\nd|ef")
            .gives("abc\n|\ndef")
            .mode(Mode::Insert)
            .undo(1),
        Row(C::EnterNormal).start("a|bc\ndef").in(Mode::Insert).gives("|abc\ndef"),
        Row(C::EnterCommand).mode(Mode::Command).input_after(""),
        Row(C::EnterVisualChar).gives("a@|bc\ndef").mode(Mode::Visual),
        Row(C::EnterVisualLine).gives("@a|bc\ndef").mode(Mode::Visual_Line),
        Row(C::EnterVisualBlock).gives("a@|bc\ndef").mode(Mode::Visual_Block),
        Row(C::DeleteCharForward).gives("a|c\ndef").undo(1),
        Row(C::DeleteToLineEnd).gives("|a\ndef").undo(1),
        Row(C::Indent).gives("    a|bc\ndef").undo(1),
        Row(C::Dedent).start("    a|bc\ndef").gives("a|bc\ndef").undo(1),
        Row(C::ToggleComment).path("a.c").gives("// a|bc\ndef").undo(1),
        Row(C::PasteAfter).reg("X").gives("ab|Xc\ndef").undo(1),
        Row(C::PasteBefore).reg("X").gives("a|Xbc\ndef").undo(1),
        act(C::PasteClipboard, A::ClipboardPaste),
        Row(C::SelectAll).any_text().mode(Mode::Visual),
        Row(C::YankVisual).start("@a|bc\ndef").in(Mode::Visual).any_text(),
        Row(C::DeleteVisual).start("@a|bc\ndef").in(Mode::Visual).gives("|c\ndef").undo(1),
        Row(C::EvalSelection)
            .start("@a|bc\ndef")
            .in(Mode::Visual)
            .gives("a|bc\ndef")
            .action(A::DbgEval),
        Row(C::MoveSelLeft)
            .start("@    a|bc\ndef")
            .in(Mode::Visual_Line)
            .text("abc\ndef")
            .mode(Mode::Visual_Line)
            .undo(1),
        Row(C::MoveSelRight)
            .start("@a|bc\ndef")
            .in(Mode::Visual_Line)
            .text("    abc\ndef")
            .mode(Mode::Visual_Line)
            .undo(1),
        Row(C::MoveSelUp)
            .start("abc\n@d|ef")
            .in(Mode::Visual_Line)
            .text("def\nabc")
            .any_text()
            .mode(Mode::Visual_Line)
            .undo(1),
        Row(C::MoveSelDown)
            .start("@a|bc\ndef")
            .in(Mode::Visual_Line)
            .text("def\nabc")
            .any_text()
            .mode(Mode::Visual_Line)
            .undo(1),
        Row(C::Undo).status("Already at oldest change"),
        Row(C::Redo).status("Already at newest change"),
        act(C::GotoDefinition, A::LookupDefinition),
        act(C::TagJumpBack, A::TagJumpBack),
        act(C::LspFindReferences, A::LspReferences),
        act(C::Hover, A::HoverAt),
        Row(C::CompletionAt).start("abc| x").action(A::CompletionAt),
        act(C::SignatureHelpAt, A::SignatureHelpAt),
        act(C::FindUnderCursor, A::OpenSearch),
        Row(C::FollowLink),
        Row(C::NavigateResult).start("|a.c:3:1: x").action(A::GotoFile),
        act(C::CloseResults, A::CloseBuffer),
        Row(C::ToggleBreakpoint).path("/tmp/t.c").action(A::DbgToggleBreakpoint),
        act(C::DbgContinue, A::DbgContinue),
        act(C::DbgStepOver, A::DbgStepOver),
        act(C::DbgStepIn, A::DbgStepIn),
        act(C::DbgStepOut, A::DbgStepOut),
        act(C::DbgRestart, A::DbgRestart),
        act(C::DbgTogglePanes, A::DbgTogglePanes),
        act(C::FloatToggleMru, A::FloatToggleMru),
        act(C::FloatToggleResults, A::FloatToggleResults),
        act(C::FloatToggleChat, A::FloatToggleChat),
        act(C::FloatToggleProc, A::FloatToggleProc),
        act(C::FloatReset, A::FloatReset),
        act(C::DbgToggleInlineValues, A::DbgToggleInlineValues),
        act(C::DbgExpandVar, A::DbgExpandVar),
        Row(C::DbgSetValuePrompt).picker(PickerKind::Debug).action(A::DbgSetValuePrompt),
        Row(C::DbgAddWatchRow).picker(PickerKind::Debug).action(A::DbgAddWatch),
        Row(C::DbgMemViewRow).picker(PickerKind::Debug).action(A::DbgMemViewRow),
        Row(C::DbgMemToggleMode).picker(PickerKind::DbgMemory).action(A::DbgMemSetMode),
        Row(C::DbgMemPageNext).picker(PickerKind::DbgMemory).action(A::DbgMemPage),
        Row(C::DbgMemPagePrev).picker(PickerKind::DbgMemory).action(A::DbgMemPage),
        Row(C::NavigateFlutterDevice).start("|emulator-5554 x").action(A::FlutterLaunch),
        act(C::FlutterReloadKey, A::FlutterHotReload),
        act(C::FlutterRestartKey, A::FlutterHotRestart),
        act(C::FlutterStopKey, A::FlutterStop),
        act(C::FlutterDevToolsKey, A::FlutterDevTools),
        act(C::ShellStopKey, A::ShellStop),
        act(C::OpenSpaceMenu, A::OpenSpaceMenu),
        Row(C::NavigateSpaceMenu).start("|Save  :w").action(A::SpaceMenuSelect),
        act(C::CloseSpaceMenu, A::CloseBuffer),
        act(C::TreeToggle, A::TreeToggle),
        act(C::TreeActivateRow, A::TreeActivate),
        act(C::TreeExpandDir, A::TreeExpand),
        act(C::TreeCollapseDir, A::TreeCollapse),
        act(C::TreeAddPrompt, A::TreeAddPrompt),
        act(C::TreeRenamePrompt, A::TreeRenamePrompt),
        act(C::TreeDeletePrompt, A::TreeDeletePrompt),
        act(C::TreeRefresh, A::TreeRefresh),
        act(C::TreeSetRoot, A::TreeSetRoot),
        act(C::TreeYankPath, A::TreeYankPath),
        act(C::TreeCollapseAll, A::TreeCollapseAll),
        act(C::TreeUpDir, A::TreeUpDir),
        act(C::TreeAddDirPrompt, A::TreeAddDirPrompt),
        act(C::TreeFindPrompt, A::TreeFindPrompt),
        act(C::TreeFindNext, A::TreeFindNext),
        act(C::TreeFindPrev, A::TreeFindPrev),
        Row(C::AddCursorAbove).start("abc\nd|ef").gives("a|bc\nd^ef"),
        Row(C::AddCursorBelow).gives("a^bc\nd|ef"),
        Row(C::AddCursorWordNext).start("|abc abc").any_text(),
        Row(C::ChatSendKey),
        Row(C::ChatPlanToggle),
        Row(C::ChatScrollToggle).any_text().status(nullptr),
        Row(C::InsertChar).rune(U'X').in(Mode::Insert).gives("aX|bc\ndef").mode(Mode::Insert),
        Row(C::InsertNewline).in(Mode::Insert).gives("a\n|bc\ndef").mode(Mode::Insert),
        Row(C::InsertBackspace).in(Mode::Insert).gives("|bc\ndef").mode(Mode::Insert),
        Row(C::InsertDelete).in(Mode::Insert).gives("a|c\ndef").mode(Mode::Insert),
        Row(C::InsertTab).in(Mode::Insert).any_text().mode(Mode::Insert),
        Row(C::GhostAcceptWord).in(Mode::Insert).mode(Mode::Insert),
        Row(C::GhostAcceptLine).in(Mode::Insert).mode(Mode::Insert),
        Row(C::CommandChar)
            .rune(U'x')
            .in(Mode::Command)
            .input("w")
            .input_after("wx")
            .mode(Mode::Command),
        Row(C::CommandExecute).in(Mode::Command).input("2").gives("abc\n|def"),
        Row(C::CommandBackspace).in(Mode::Command).input("ab").input_after("a").mode(Mode::Command),
        Row(C::CommandCancel).in(Mode::Command).input("ab").input_after("ab"),
        Row(C::CommandHistoryUp)
            .in(Mode::Command)
            .input("ab")
            .input_after("ab")
            .mode(Mode::Command),
        Row(C::CommandHistoryDown)
            .in(Mode::Command)
            .input("ab")
            .input_after("ab")
            .mode(Mode::Command),
        Row(C::CmdlineCursorLeft)
            .in(Mode::Command)
            .input("ab")
            .input_after("ab")
            .mode(Mode::Command),
        Row(C::CmdlineCursorRight)
            .in(Mode::Command)
            .input("ab")
            .input_after("ab")
            .mode(Mode::Command),
        Row(C::CmdlineDelete).in(Mode::Command).input("ab").input_after("ab").mode(Mode::Command),
        Row(C::EnterSearch).mode(Mode::Search).input_after(""),
        Row(C::SearchChar)
            .rune(U'q')
            .in(Mode::Search)
            .input("")
            .input_after("q")
            .mode(Mode::Search),
        Row(C::SearchExecute).in(Mode::Search).input("def").gives("abc\n|def"),
        Row(C::SearchBackspace).in(Mode::Search).input("ab").input_after("a").mode(Mode::Search),
        Row(C::SearchCancel).in(Mode::Search).input("ab"),
        Row(C::SearchNext).status("E: no search pattern"),
        Row(C::SearchPrev).status("E: no search pattern"),
        Row(C::EnterAlign)
            .start("@a|bc\ndef")
            .in(Mode::Visual_Line)
            .gives("a|bc\ndef")
            .mode(Mode::Align),
        Row(C::AlignChar)
            .rune(U'=')
            .start("a=1\n|bb=2")
            .in(Mode::Align)
            .text("a  =1\nbb =2")
            .undo(1),
        Row(C::AlignCancel).in(Mode::Align),
        Row(C::MoveLineFirstNonBlank).start("  a|bc").gives("  |abc"),
        Row(C::MoveParagraphForward).start("|a\nb\n\nc").gives("a\nb\n|\nc"),
        Row(C::MoveParagraphBackward).start("a\n\nb\n|c").gives("a\n|\nb\nc"),
        Row(C::MoveMatchingBracket).start("|(x)").gives("(x|)"),
        Row(C::MoveScreenHigh).start("abc\nd|ef").gives("|abc\ndef"),
        Row(C::MoveScreenMid).any_text(),
        Row(C::MoveScreenLow).any_text(),
        Row(C::MoveWordBigForward).start("a|.c d").gives("a.c |d"),
        Row(C::MoveWordBigBackward).start("a.c d|e").gives("a.c |de"),
        Row(C::MoveWordBigEnd).start("|a.c d").gives("a.|c d"),
        Row(C::PendingFindForward),
        Row(C::PendingFindBackward),
        Row(C::PendingTillForward),
        Row(C::PendingTillBackward),
        Row(C::FindCharForward).rune(U'c').start("|abc").gives("ab|c"),
        Row(C::FindCharBackward).rune(U'a').start("ab|c").gives("|abc"),
        Row(C::TillCharForward).rune(U'c').start("|abc").gives("a|bc"),
        Row(C::TillCharBackward).rune(U'a').start("ab|c").gives("a|bc"),
        Row(C::RepeatFind),
        Row(C::RepeatFindReverse),
        Row(C::PendingChange),
        Row(C::ChangeLine).gives("|\ndef").mode(Mode::Insert).undo(1),
        Row(C::ChangeWordForward).start("|abc def").gives("|def").mode(Mode::Insert).undo(1),
        Row(C::ChangeWordBackward).start("abc d|ef").gives("abc |ef").mode(Mode::Insert).undo(1),
        Row(C::ChangeWordEnd).start("|abc def").gives("| def").mode(Mode::Insert).undo(1),
        Row(C::ChangeWordBigForward).start("|a.c d").gives("|d").mode(Mode::Insert).undo(1),
        Row(C::ChangeWordBigBackward).start("a.c d|e").gives("a.c |e").mode(Mode::Insert).undo(1),
        Row(C::ChangeWordBigEnd).start("|a.c d").gives("| d").mode(Mode::Insert).undo(1),
        Row(C::ChangeToLineEnd).gives("a|\ndef").mode(Mode::Insert).undo(1),
        Row(C::ChangeVisual)
            .start("@a|bc\ndef")
            .in(Mode::Visual)
            .gives("|c\ndef")
            .mode(Mode::Insert)
            .undo(1),
        Row(C::PendingReplace),
        Row(C::ReplaceChar).rune(U'z').gives("a|zc\ndef").undo(1),
        Row(C::SubstituteChar).gives("a|c\ndef").mode(Mode::Insert).undo(1),
        Row(C::SubstituteLine).gives("|\ndef").mode(Mode::Insert).undo(1),
        Row(C::ToggleCase).gives("aB|c\ndef").undo(1),
        Row(C::JoinLines).text("abc def").undo(1),
        Row(C::EnterInsertFirstNonBlank).start("  a|bc").gives("  |abc").mode(Mode::Insert).undo(1),
        Row(C::SetMark).rune(U'a').status("E: no filename \xE2\x80\x94 cannot set mark"),
        Row(C::JumpMarkExact).rune(U'z').status("E: mark z not set"),
        Row(C::JumpMarkLine).rune(U'y').status("E: mark y not set"),
        Row(C::OpenFilePalette),
        Row(C::OpenCommandPalette),
    };

    // Collects the commands met so far. Together with the size check after the loop it shows that
    // the table is complete: no command twice, and as many commands as there are names.
    std::set<Command> seen;
    for (const Row& r : rows) {
        std::string name(editor::command_name(r.command));
        // The second member of the pair that insert returns is false when the command was already
        // there. Without this check a duplicated row would only show up as extra work, not as a
        // mistake.
        EXPECT_TRUE(seen.insert(r.command).second) << name << " twice";
        editor_test::Marked m = editor_test::parse_marked(r.start_);
        editor_test::Marked_Editor e(r.start_, r.mode_);
        // The editor was built from the marked string, and this loads the plain text again so that
        // it also gets the row's path. The cursor, anchor and mode are set after it, because they
        // have to describe the text that is loaded now.
        editor::editor_set_content(e, m.text, r.path_);
        editor_test::place(e, e->cursor, m.cursor);
        // A negative anchor means that the start text has no @, and then the editor's own anchor
        // values stay as they are.
        if (m.anchor >= 0) {
            buffer::Line_Col lc = buffer::line_col_of_offset(e->rope, m.anchor);
            e->visual_anchor_line = lc.line;
            e->visual_anchor_col = lc.col;
        }
        e->mode = r.mode_;
        // A row in Insert mode runs inside a stay whose snapshot was taken on entering it.
        e->insert_undo_taken = r.mode_ == Mode::Insert;
        e->picker = r.picker_;
        if (r.mode_ == Mode::Align) {
            e->align_first = 0;
            e->align_last = buffer::rope_newlines(e->rope);
        }
        if (r.cmdline_) {
            e->cmdline.set(r.cmdline_, 255);
            // Input happens at this cursor, so it goes to the end as if the text had just been
            // typed. That is why x typed after w gives wx, why a backspace turns ab into a, and
            // why CmdlineDelete finds nothing to its right and leaves ab.
            e->cmdline_cursor = e->cmdline.len;
        }
        // The register doesn't belong to the editor, so it outlives the row and must be set afresh
        // each time. The PasteAfter row loads X and expects it inside the line: a|bc becomes
        // ab|Xc.
        editor::_reg_set(r.reg_ ? r.reg_ : "", false);
        Action a = Action::None;
        // The callback given to batch has no result of its own, so the action is carried out
        // through the captured variable.
        editor_test::batch(e, [&] { a = editor::_execute_command(e, r.command, r.rune_); });

        EXPECT_EQ(a, r.action_) << name;
        // Both forms are made before the choice below: one with cursors and anchor drawn in, and
        // one with the bare text.
        std::string marked = editor_test::render_marked(e);
        std::string plain = editor_test::text_of(e);
        // The most exact expectation wins: marked text first, then plain text, then the unchanged
        // start text. JoinLines gives only plain text, so its cursor isn't checked. FoldOpen gives
        // neither and must show its start string again, markers included, so that a cursor that
        // moved fails too.
        if (r.marked_) {
            EXPECT_EQ(marked, r.marked_) << name;
        } else if (r.text_ && !r.any_text_) {
            EXPECT_EQ(plain, r.text_) << name;
        } else if (!r.any_text_) {
            EXPECT_EQ(marked, r.start_) << name;
        }
        if (r.text_ && r.any_text_) {
            EXPECT_EQ(plain, r.text_) << name;
        }
        Mode expect_mode = r.mode_set_ ? r.expect_mode_ : Mode::Normal;
        EXPECT_EQ(e->mode, expect_mode) << name;
        if (r.status_) {
            EXPECT_EQ(e->status.view(), r.status_) << name;
        }
        if (r.cmdline_after_) {
            EXPECT_EQ(e->cmdline.view(), r.cmdline_after_) << name;
        }
        // The size is compared even where the text isn't, so a command that changes nothing but
        // leaves a snapshot behind is caught.
        EXPECT_EQ(e->undo.size(), r.undo_) << name;
        // The count is turned into a signed number because the expected value is signed, with
        // negative values kept for rows that don't care about folds.
        if (r.folds_ >= 0) {
            EXPECT_EQ(static_cast<int64_t>(e->folds.folds.size()), r.folds_) << name;
        }
        // Tests whether the name begins with Pending. Such a command must leave itself as the
        // waiting prefix, and each other command must leave none, so a new prefix command needs a
        // name of this form for its row to pass.
        bool pending = name.rfind("Pending", 0) == 0;
        EXPECT_EQ(e->pending, pending ? r.command : Command::None) << name;
        // Floating windows aren't reached through the row's editor. Closing here keeps one that a
        // command opened from still being there when the next row runs.
        float_::close();
    }
    // Duplicates don't enlarge the set, so an equal size means that the number of different
    // commands matches the name table. A command added there without a row makes the two differ.
    EXPECT_EQ(seen.size(), editor::command_name_count);
}
