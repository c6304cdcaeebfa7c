/*
 * Runs command lines against small editors and checks the three things a row can leave behind: the
 * returned action, the status text and the editor's fields. Most tests go through run_line; one
 * calls the chat group directly and one feeds keys. Fields are often given an odd value first, so
 * that a row that forgets to write them is caught. The diff tests share a fixture that makes a
 * real temporary file, because the kind of base depends on what is on disk.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/editor/editor_test_support.h"
#include "core/editor/exec_chain.h"
#include "core/editor/exec_command.h"
#include "core/editor/exec_test_support.h"
#include "core/editor/ghost.h"
#include "core/editor/key_test_support.h"

using editor::Action;
using editor_test::Editor_Ptr;
using editor_test::run_line;
using editor_test::status_of;

namespace {} // namespace

// These rows only return an action. The empty status shows that the line was neither refused nor
// reported as unknown.
TEST(ToolCommands, PlainRowsReturnTheirActions) {
    struct Case {
        const char* text;
        Action action;
    } cases[] = {
        {"float", Action::FloatToggleMru},
        {"float results", Action::FloatToggleResults},
        {"float chat", Action::FloatToggleChat},
        {"float proc", Action::FloatToggleProc},
        {"float reset", Action::FloatReset},
        {"float dbg", Action::DbgTogglePanes},
        {"marks", Action::OpenMarks},
        {"assoc-remove", Action::AssocRemove},
        {"unassoc", Action::AssocRemove},
        {"tree", Action::TreeToggle},
        {"chat", Action::ChatOpen},
        {"send", Action::ChatSend},
        {"stop", Action::ChatStop},
        {"allow", Action::ChatAllow},
        {"deny", Action::ChatDeny},
        {"allowsession", Action::ChatAllowSession},
        {"allowprompt", Action::ChatAllowPrompt},
        {"revoke", Action::ChatRevoke},
    };
    for (const Case& c : cases) {
        // Each line gets a fresh editor, so a status left by one case cannot hide or fake the
        // result of the next.
        Editor_Ptr e("text\n");
        EXPECT_EQ(run_line(e, c.text), c.action) << c.text;
        EXPECT_EQ(status_of(e), "") << c.text;
    }
}

TEST(ToolCommands, AssocAllSetsTheInteger) {
    Editor_Ptr e("x");
    // With 7 in place first, the 0 expected after 'assoc' must have been written by the command.
    e->action_line = 7;
    EXPECT_EQ(run_line(e, "assoc"), Action::AssocRegister);
    EXPECT_EQ(e->action_line, 0);
    EXPECT_EQ(run_line(e, "assoc all"), Action::AssocRegister);
    EXPECT_EQ(e->action_line, 1);
}

// Each line runs twice: in an editor whose picker is the file tree, where it must give its action
// and name, and in a plain one, where it must be refused.
TEST(ToolCommands, TreePromptsOnlyInTheFileTreePane) {
    struct Case {
        // In the first case the prefix takes one of the two blanks after "tree-add"; the trim has
        // to remove the other one and the one at the end.
        const char* text;
        Action action;
        const char* name;
        int64_t integer; // -1: not looked at
        const char* refusal;
    } cases[] = {
        {"tree-add  new.txt ", Action::TreeAdd, "new.txt", -1,
         "E: :tree-add only works in the file tree pane"},
        {"tree-mkdir src/sub", Action::TreeMkdir, "src/sub", -1,
         "E: :tree-mkdir only works in the file tree pane"},
        {"tree-find main", Action::TreeFind, "main", -1,
         "E: :tree-find only works in the file tree pane"},
        {"tree-rename b.txt", Action::TreeRename, "b.txt", -1,
         "E: :tree-rename only works in the file tree pane"},
        {"tree-delete old", Action::TreeDelete, "old", 0,
         "E: :tree-delete only works in the file tree pane"},
        {"tree-delete! old", Action::TreeDelete, "old", 1,
         "E: :tree-delete only works in the file tree pane"},
    };
    for (const Case& c : cases) {
        Editor_Ptr tree("");
        tree->picker = editor::PickerKind::FileTree;
        // 5 is neither of the values that the delete forms write, so finding 0 or 1 afterwards
        // proves the write.
        tree->action_line = 5;
        EXPECT_EQ(run_line(tree, c.text), c.action) << c.text;
        EXPECT_EQ(tree->action_text.view(), c.name) << c.text;
        if (c.integer >= 0) {
            EXPECT_EQ(tree->action_line, c.integer) << c.text;
        }

        Editor_Ptr plain("");
        EXPECT_EQ(run_line(plain, c.text), Action::None) << c.text;
        EXPECT_EQ(status_of(plain), c.refusal) << c.text;
        // A refused prompt must not leave a name behind for some later action to pick up.
        EXPECT_EQ(plain->action_text.len, 0) << c.text;
    }
}

TEST(ToolCommands, ChatCommandsOnlyInChatPanes) {
    // With this text and the name "[chat]" the editor counts as a chat pane; the one below, named
    // like an ordinary file, does not.
    Editor_Ptr chat("### User\n", "[chat]");
    EXPECT_EQ(run_line(chat, "chat-model big-model-1"), Action::ChatCommand);
    EXPECT_EQ(chat->chat_command.view(), "model big-model-1");
    EXPECT_EQ(run_line(chat, "chat-plan"), Action::ChatCommand);
    EXPECT_EQ(chat->chat_command.view(), "plan");
    EXPECT_EQ(run_line(chat, "chat-effort high"), Action::ChatCommand);
    EXPECT_EQ(chat->chat_command.view(), "effort high");

    Editor_Ptr plain("x", "/tmp/notes.md");
    EXPECT_EQ(run_line(plain, "chat-model big-model-1"), Action::None);
    EXPECT_EQ(status_of(plain), "E: not a chat pane");
    EXPECT_EQ(plain->chat_command.len, 0);

    // An unknown word gives the same message in both panes, since the word is checked before the
    // pane. 'chat-models' begins with a known word and must still fail.
    for (editor::Editor* e : {chat.e, plain.e}) {
        EXPECT_EQ(run_line(e, "chat-colour red"), Action::None);
        EXPECT_EQ(status_of(e), "E: unknown command ':chat-colour red'");
        EXPECT_EQ(run_line(e, "chat-models"), Action::None);
        EXPECT_EQ(status_of(e), "E: unknown command ':chat-models'");
    }
}

TEST(ToolCommands, DenyWithReasonAndAnswer) {
    Editor_Ptr e("x");
    EXPECT_EQ(run_line(e, "deny not that file"), Action::ChatCommand);
    EXPECT_EQ(e->chat_command.view(), "deny not that file");
    // An empty reason is still a deny with a reason: the result is ChatCommand with the blank
    // kept, and not the ChatDeny of a bare 'deny'.
    EXPECT_EQ(run_line(e, "deny "), Action::ChatCommand);
    EXPECT_EQ(e->chat_command.view(), "deny ");

    // Blanks and the tab are cut at both ends, while the blanks between the words stay.
    EXPECT_EQ(run_line(e, "answer   yes, the second one \t"), Action::ChatAnswer);
    EXPECT_EQ(e->chat_command.view(), "yes, the second one");
    EXPECT_EQ(run_line(e, "answer"), Action::ChatAnswer);
    EXPECT_EQ(e->chat_command.len, 0);

    // Longer than the command line holds: as run_command passes it.
    std::string long_answer = "answer " + std::string(600, 'a') + "b";
    // The input line holds at most 255 bytes, so this text is handed straight to the chat group.
    // After the trim 601 bytes remain; the limit of 512 cuts off 88 of the 'a's and the final "b".
    std::optional<Action> a = editor::_exec_chain(e, long_answer, editor::chain::chat);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, Action::ChatAnswer);
    EXPECT_EQ(e->chat_command.view(), std::string(512, 'a'));
}

TEST(ToolCommands, Ghost) {
    Editor_Ptr e("int main\n");
    e->mode = editor::Mode::Insert;
    // "int main" is 8 bytes long, so the cursor is at the end of the line, and that column is
    // expected as the ghost's anchor.
    e->cursor->col = 8;
    EXPECT_EQ(run_line(e, "ghost () {  }"), Action::None);
    EXPECT_EQ(e->ghost.view(), "() {  }");
    EXPECT_EQ(e->ghost_kind, 1);
    EXPECT_EQ(e->ghost_anchor, 8);
    // The bare command has to undo all three fields that the line above it set.
    EXPECT_EQ(run_line(e, "ghost"), Action::None);
    EXPECT_EQ(e->ghost.len, 0);
    EXPECT_EQ(e->ghost_kind, 0);
    EXPECT_EQ(e->ghost_anchor, 0);
    EXPECT_EQ(status_of(e), "ghost cleared");
}

// Gives each test its own empty regular file, which is removed again after the test.
class DiffCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkstemp writes the unique name over the six X's, so it needs a writable array and not a
        // string literal.
        char name[] = "/tmp/cmd_tools_base_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // Only the name is needed. The file stays on disk after the close.
        close(fd);
        file = name;
    }
    void TearDown() override { std::remove(file.c_str()); }
    std::string file;
};

TEST_F(DiffCommands, BaseIsAFileOrARevision) {
    Editor_Ptr e("a\nb\n", "/tmp/cmd_tools_edited.txt");
    // Set beforehand to show that choosing a base turns the git diff back on.
    e->gitdiff.disabled = true;
    EXPECT_EQ(run_line(e, "diff  " + file + " "), Action::GitdiffRefresh);
    EXPECT_EQ(e->diff_base_kind, editor::Diff_Base_Kind::File);
    EXPECT_EQ(e->diff_base_name.view(), file);
    EXPECT_TRUE(e->diff_on);
    EXPECT_TRUE(e->diff_dirty);
    EXPECT_FALSE(e->gitdiff.disabled);
    EXPECT_EQ(status_of(e), "inline diff on (vs file " + file + ")");
    // With a File base the repository diff is against HEAD.
    EXPECT_EQ(run_line(e, "diff all"), Action::OpenRepoDiff);
    EXPECT_EQ(e->action_text.view(), "HEAD");

    // "/tmp" exists but is a directory, so it counts as a revision like the others. Nothing on
    // this path asks git whether the revision exists. The other names count as revisions only
    // while no regular file answers to them.
    for (const char* rev : {"main", "v1.2", "HEAD~3", "/tmp"}) {
        EXPECT_EQ(run_line(e, std::string("diff ") + rev), Action::GitdiffRefresh) << rev;
        EXPECT_EQ(e->diff_base_kind, editor::Diff_Base_Kind::Revision) << rev;
        EXPECT_EQ(e->diff_base_name.view(), rev);
        EXPECT_EQ(status_of(e), std::string("inline diff on (vs ") + rev + ")");
        EXPECT_EQ(run_line(e, "diff all"), Action::OpenRepoDiff);
        EXPECT_EQ(e->action_text.view(), rev);
    }

    // The last base was the revision "/tmp". Turning the diff off has to drop it, which the final
    // 'diff all' confirms by giving HEAD.
    EXPECT_EQ(run_line(e, "diff off"), Action::GitdiffRefresh);
    EXPECT_FALSE(e->diff_on);
    EXPECT_EQ(e->diff_base_kind, editor::Diff_Base_Kind::Head);
    EXPECT_EQ(status_of(e), "diff off (base HEAD)");
    EXPECT_EQ(run_line(e, "diff all"), Action::OpenRepoDiff);
    EXPECT_EQ(e->action_text.view(), "HEAD");
}

// Only a regular file (or a link to one) is a File base: a device, a FIFO or a dangling link is
// taken as a revision name.
TEST_F(DiffCommands, OnlyARegularFileIsAFileBase) {
    // All three names are built from the unique temporary name, so runs at the same time do not
    // collide.
    std::string fifo = file + ".fifo", dangling = file + ".dangling", link = file + ".link";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The target is never created, so this link leads nowhere.
    ASSERT_EQ(symlink((file + ".missing").c_str(), dangling.c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    struct Case {
        std::string base;
        editor::Diff_Base_Kind kind;
    } cases[] = {
        {file, editor::Diff_Base_Kind::File},
        {link, editor::Diff_Base_Kind::File},
        {"/dev/null", editor::Diff_Base_Kind::Revision},
        {fifo, editor::Diff_Base_Kind::Revision},
        {dangling, editor::Diff_Base_Kind::Revision},
    };
    for (const Case& c : cases) {
        Editor_Ptr e("a\n", "/tmp/cmd_tools_edited.txt");
        EXPECT_EQ(run_line(e, "diff " + c.base), Action::GitdiffRefresh) << c.base;
        EXPECT_EQ(e->diff_base_kind, c.kind) << c.base;
        EXPECT_EQ(e->diff_base_name.view(), c.base);
    }
    // TearDown removes only the fixture's own file, so the extra entries are removed here.
    std::remove(fifo.c_str());
    std::remove(dangling.c_str());
    std::remove(link.c_str());
}

TEST_F(DiffCommands, RevisionsThatLookLikeOptionsAreRefused) {
    Editor_Ptr e("a\n", "/tmp/cmd_tools_edited.txt");
    // A known base is set first, so the loop can show that a refusal leaves both its name and its
    // kind unchanged.
    ASSERT_EQ(run_line(e, "diff main"), Action::GitdiffRefresh);
    for (const char* rev : {"--output=/tmp/x", "-p", "--"}) {
        EXPECT_EQ(run_line(e, std::string("diff ") + rev), Action::None) << rev;
        EXPECT_EQ(status_of(e), std::string("E: not a revision: ") + rev);
        EXPECT_EQ(e->diff_base_name.view(), "main") << rev;
        EXPECT_EQ(e->diff_base_kind, editor::Diff_Base_Kind::Revision) << rev;
    }
    // Blanks alone are no base at all: they end as an unknown command and not as a bad revision.
    EXPECT_EQ(run_line(e, "diff  "), Action::None);
    EXPECT_EQ(status_of(e), "E: unknown command ':diff  '");
}

// Types the lines as a user would, to show that the key path ends in the same rows and hands back
// their action.
TEST_F(DiffCommands, ThroughTheKeys) {
    Editor_Ptr e("a\n", "/tmp/cmd_tools_edited.txt");
    Action last = Action::None;
    ASSERT_TRUE(editor_test::feed_keys(e, ":diff release-2<CR>", &last));
    EXPECT_EQ(last, Action::GitdiffRefresh);
    EXPECT_EQ(e->diff_base_name.view(), "release-2");
    ASSERT_TRUE(editor_test::feed_keys(e, ":float results<CR>", &last));
    EXPECT_EQ(last, Action::FloatToggleResults);
}
