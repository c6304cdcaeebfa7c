/*
 * Checks how agent tool requests are allowed, denied, queued and shown. The tests feed raw JSON
 * lines through a Pane, then compare two outputs: the bytes waiting to go to the agent and the
 * transcript text. Most tests first open a turn with begin_turn, because a request between turns
 * also touches the status line. pop_outbound takes the pending bytes, so a later check sees only
 * what was sent since. The three string builders below give the request and the two reply forms
 * their exact wire spelling.
 */
#include "core/chat/permissions.h"

#include <gtest/gtest.h>

#include "core/chat/chat_test_support.h"

namespace {

using chat_test::Pane;

// The input goes in as raw JSON, not as a quoted string, so callers must pass a valid value. The
// closing newline ends the message, which lets several requests be joined and fed as one chunk.
std::string request(std::string_view id, std::string_view tool, std::string_view input) {
    return R"({"type":"control_request","request_id":")" + std::string(id) +
           R"(","request":{"subtype":"can_use_tool","tool_name":")" + std::string(tool) +
           R"(","input":)" + std::string(input) + "}}\n";
}

// The input is repeated byte for byte, so a comparison with this line fails if the reply reformats
// what the agent sent.
std::string allow_line(std::string_view id, std::string_view input) {
    return R"({"type":"control_response","response":{"subtype":"success","request_id":")" +
           std::string(id) + R"(","response":{"behavior":"allow","updatedInput":)" +
           std::string(input) + "}}}\n";
}

// The message is not escaped here, so a test must pass text without quotes or backslashes.
std::string deny_line(std::string_view id, std::string_view message) {
    return R"({"type":"control_response","response":{"subtype":"success","request_id":")" +
           std::string(id) + R"(","response":{"behavior":"deny","message":")" +
           std::string(message) + "\"}}}\n";
}

TEST(ChatPermissions, ReadOnlyTools) {
    struct Case {
        const char* name;
        bool read_only;
    };
    // Names match by exact case, so "Read" passes and "read" does not. An editor tool counts only
    // with its full prefix: "readBuffer" alone, the same name under another server, and the bare
    // prefix are all refused.
    const Case cases[] = {
        {"Read", true},
        {"read", false},
        {"LS", true},
        {"Glob", true},
        {"search_files", true},
        {"Bash", false},
        {"mcp__editor__readBuffer", true},
        {"mcp__editor__apiRead", true},
        {"mcp__editor__editBuffer", false},
        {"mcp__editor__saveDocument", false},
        {"mcp__editor__apiExec", false},
        {"mcp__editor__", false},
        {"readBuffer", false},
        {"mcp__other__readBuffer", false},
    };
    for (const Case& c : cases) EXPECT_EQ(chat::_is_read_only_tool(c.name), c.read_only) << c.name;
}

TEST(ChatPermissions, AReadOnlyRequestIsAllowedAtOnceWithoutAPrompt) {
    Pane p;
    p.begin_turn();
    // The stray space before the comma is deliberate input: it survives only if the reply copies
    // the raw text instead of writing the JSON anew.
    std::string input = R"({"file_path":"/x" , "limit":3})";
    p.agent(request("r1", "Read", input));
    EXPECT_EQ(chat::pop_outbound(p.s), allow_line("r1", input));
    EXPECT_TRUE(p.s->permissions.empty());
    EXPECT_TRUE(p.s->responded);
    // No assistant heading appears, since an automatic approval writes nothing to the transcript.
    EXPECT_EQ(p.text(), "### User\n\nhi\n\n### User\n\n");
}

TEST(ChatPermissions, RequestsArePromptedOneAtATime) {
    Pane p;
    p.begin_turn();
    // All three requests arrive in one chunk and are queued, but only the first is shown. The
    // queue size of 3 therefore still counts the request on display.
    p.agent(request("r1", "Bash", R"({"command":"make"})") + request("r2", "Write", "{}") +
            request("r3", "Edit", R"({"file_path":"a"})"));
    EXPECT_EQ(p.s->outbound, "");
    EXPECT_EQ(p.s->permissions.size(), 3u);
    EXPECT_TRUE(p.s->permission_pending);
    EXPECT_FALSE(p.s->question_pending);
    const std::string head = "### User\n\nhi\n\n### Assistant\n\n";
    const std::string prompt1 =
        "\n\n[?] tool request \xE2\x80\x94 Bash:\n    {\"command\":\"make\"}\n"
        "    :allow / :allowprompt / :allowsession / :deny\n";
    // The first prompt brings the assistant heading with it, and the text goes in above the empty
    // user turn. Later prompts follow under the same heading.
    EXPECT_EQ(p.text(), head + prompt1 + "\n\n### User\n\n");
    // An answer applies to the request at the front, r1, and then brings up the prompt for r2.
    ASSERT_TRUE(chat::resolve_permission(p.s, chat::Verdict::Allow, ""));
    EXPECT_EQ(chat::pop_outbound(p.s), allow_line("r1", R"({"command":"make"})"));
    const std::string prompt2 = "\n\n[?] tool request \xE2\x80\x94 Write:\n    {}\n"
                                "    :allow / :allowprompt / :allowsession / :deny\n";
    EXPECT_EQ(p.text(), head + prompt1 + prompt2 + "\n\n### User\n\n");
    ASSERT_TRUE(chat::resolve_permission(p.s, chat::Verdict::Deny, "not there"));
    EXPECT_EQ(chat::pop_outbound(p.s), deny_line("r2", "not there"));
    // An empty denial message is replaced by a default sentence, so the agent still gets a reason.
    ASSERT_TRUE(chat::resolve_permission(p.s, chat::Verdict::Deny, ""));
    EXPECT_EQ(chat::pop_outbound(p.s), deny_line("r3", "Denied in the editor."));
    const std::string prompt3 =
        "\n\n[?] tool request \xE2\x80\x94 Edit:\n    {\"file_path\":\"a\"}\n"
        "    :allow / :allowprompt / :allowsession / :deny\n";
    EXPECT_EQ(p.text(), head + prompt1 + prompt2 + prompt3 + "\n" + "\n\n### User\n\n")
        << "the last answer is followed by a lone newline";
    EXPECT_FALSE(p.s->permission_pending);
    EXPECT_FALSE(chat::resolve_permission(p.s, chat::Verdict::Allow, ""))
        << "nothing is pending any more";
    EXPECT_EQ(p.s->outbound, "");
}

TEST(ChatPermissions, AutoApprovalNeverAnswersTheSpecialTools) {
    Pane p;
    p.begin_turn();
    // Approval for the whole session answers Bash without a prompt, yet the plan request after it
    // must still wait for the user.
    p.s->auto_allow_session = true;
    p.agent(request("r1", "Bash", R"({"command":"rm -rf build"})"));
    EXPECT_EQ(chat::pop_outbound(p.s), allow_line("r1", R"({"command":"rm -rf build"})"));
    p.agent(request("r2", "ExitPlanMode", R"({"plan":"  1. do \"it\"\n2. test  "})"));
    EXPECT_EQ(p.s->outbound, "");
    EXPECT_TRUE(p.s->permission_pending);
    // The plan's JSON escapes are decoded and its outer spaces trimmed before it is shown. The
    // Bash request wrote nothing, so the heading is first written here.
    EXPECT_EQ(p.text(), "### User\n\nhi\n\n### Assistant\n\n\n\n#### Plan\n\n1. do \"it\"\n2. test"
                        "\n\n[?] plan ready:\n    :allow to proceed / :deny <feedback> to keep "
                        "planning\n\n\n### User\n\n");
}

TEST(ChatPermissions, AllowingQueuedRequestsStopsAtASpecialTool) {
    Pane p;
    p.begin_turn();
    p.agent(request("r1", "Bash", "{}") + request("r2", "Write", "{}") +
            request("r3", "AskUserQuestion", R"({"questions":[{"question":"Which?"}]})") +
            request("r4", "Bash", "{}"));
    // The flag is set after the requests were queued, so setting it alone answers none of them;
    // auto_allow_pending has to walk the queue.
    p.s->auto_allow_turn = true;
    chat::auto_allow_pending(p.s);
    EXPECT_EQ(chat::pop_outbound(p.s), allow_line("r1", "{}") + allow_line("r2", "{}"));
    // r1 and r2 were answered, and the walk stopped at r3. r4 stays behind it although it is a
    // plain Bash request, which keeps the replies in the order of arrival.
    ASSERT_EQ(p.s->permissions.size(), 2u);
    EXPECT_TRUE(p.s->question_pending);
    std::string shown = p.text();
    EXPECT_NE(shown.find("[?] Claude asks:\n    Which?"), std::string::npos);
    chat::auto_allow_pending(p.s);
    EXPECT_EQ(p.text(), shown) << "the question already shown is not written again";
    // A question's answer travels to the agent as a denial whose message carries the user's words.
    // That reply is the only one sent here, so r4 is not approved along with it.
    ASSERT_TRUE(chat::resolve_permission(p.s, chat::Verdict::Answer, "the left one"));
    EXPECT_EQ(chat::pop_outbound(p.s),
              deny_line("r3", "The user answered in the editor: the left one"));
    EXPECT_FALSE(p.s->question_pending);
    EXPECT_TRUE(p.s->permission_pending) << "the fourth request is shown now";
}

TEST(ChatPermissions, ApprovingAPlanReturnsToThePreviousMode) {
    struct Case {
        const char* previous;
        const char* sent;
    };
    // With no earlier mode stored, the mode falls back to "default".
    const Case cases[] = {{"acceptEdits", "acceptEdits"}, {"", "default"}};
    for (const Case& c : cases) {
        Pane p;
        p.begin_turn();
        // The earlier mode must be in place before the approval, which reads it to choose the mode
        // to return to.
        chat::_pane_prefs(p.e)->previous_mode = c.previous;
        p.agent(request("r1", "ExitPlanMode", R"({"plan":""})"));
        EXPECT_NE(p.text().find("(the agent sent no plan text)"), std::string::npos);
        ASSERT_TRUE(chat::resolve_permission(p.s, chat::Verdict::Allow, ""));
        // The approval goes out first and the mode change follows as a control request of its own.
        // The saved mode is updated at once, without waiting for an answer.
        EXPECT_EQ(
            chat::pop_outbound(p.s),
            allow_line("r1", R"({"plan":""})") +
                R"({"type":"control_request","request_id":"ed-1","request":{"subtype":"set_permission_mode","mode":")" +
                c.sent + "\"}}\n");
        EXPECT_EQ(chat::_pane_prefs(p.e)->mode, c.sent);
    }
}

TEST(ChatPermissions, QuestionPrompts) {
    struct Case {
        const char* input;
        const char* want;
    };
    // Line breaks in a question are decoded and each line is indented, while option text keeps its
    // backslashes. Of several questions only the first is shown, with the labels of its options
    // but not their descriptions. An options value that is not an array, or an array holding a
    // number, drops the whole option list but not the question.
    const Case cases[] = {
        {R"({"question":"Pick\none","options":["a \"x\"","b"]})",
         "\n\n[?] Claude asks:\n    Pick\n    one\n\n    Options:\n    - a \\\"x\\\"\n    - b"
         "\n\n    :answer <your response> / :deny\n"},
        {R"({"questions":[{"question":"Which?","header":"H","options":[{"label":"Left","description":"l"},{"label":"Right"}]},{"question":"Second?","options":[{"label":"No"}]}]})",
         "\n\n[?] Claude asks:\n    Which?\n\n    Options:\n    - Left\n    - Right"
         "\n\n    :answer <your response> / :deny\n"},
        {R"({"question":"Bare"})",
         "\n\n[?] Claude asks:\n    Bare\n\n    :answer <your response> / :deny\n"},
        {R"({"question":"Bad","options":"x"})",
         "\n\n[?] Claude asks:\n    Bad\n\n    :answer <your response> / :deny\n"},
        {R"({"question":"Mixed","options":["a",1]})",
         "\n\n[?] Claude asks:\n    Mixed\n\n    :answer <your response> / :deny\n"},
        {R"({})",
         "\n\n[?] Claude asks:\n    (no question text)\n\n    :answer <your response> / :deny\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(chat::format_question_prompt(c.input), c.want) << c.input;
}

TEST(ChatPermissions, ARequestBetweenTurnsGetsItsOwnHeading) {
    Pane p;
    p.agent(request("r1", "Bash", "{}"));
    // The 34 bytes are the 14 of the user turn, 15 of the assistant heading with its blank line,
    // two line breaks and the three of "[?]".
    EXPECT_EQ(p.text().substr(0, 34), "### User\n\nhi\n\n### Assistant\n\n\n\n[?]");
}

TEST(ChatPermissions, BetweenTurnsThePromptAndItsAnswerSetTheStatusLine) {
    Pane p;
    p.s->model = "m-1";
    // The tick is shared by the whole chat namespace, so it is set here to make the spinner glyph
    // in the expected status predictable.
    chat::spinner_tick = 0;
    p.agent(request("r1", "Bash", "{}"));
    EXPECT_EQ(p.e->status.view(),
              "chat: tool approval needed \xE2\x80\x94 :allow or :deny \xE2\xA0\x8B");
    EXPECT_TRUE(chat::resolve_permission(p.s, chat::Verdict::Deny, ""));
    EXPECT_EQ(p.e->status.view(), "chat: m-1") << "the idle summary once nothing waits";
    // During a turn the poll timer refreshes it instead.
    p.begin_turn();
    // Clearing the line first makes sure that an empty status means the request wrote nothing, not
    // that old text was left.
    p.e->status.clear();
    p.agent(request("r2", "Bash", "{}"));
    EXPECT_EQ(p.e->status.view(), "");
}

TEST(ChatPermissions, AStoppingSessionDeniesWithoutShowing) {
    Pane p;
    p.begin_turn();
    p.s->stopping = true;
    // A plan request is used because automatic approval leaves it to the user; stopping denies
    // even this kind, with no plan text or prompt written.
    p.agent(request("r1", "ExitPlanMode", "{}"));
    EXPECT_EQ(chat::pop_outbound(p.s), deny_line("r1", "Denied in the editor."));
    EXPECT_TRUE(p.s->permissions.empty());
    EXPECT_EQ(p.text(), "### User\n\nhi\n\n### User\n\n");
}

TEST(ChatPermissions, OneShotAgentsHaveNoPermissionFlow) {
    Pane p("### User\n\n", chat::Parser_Kind::Plain_Text);
    // The entry is pushed by hand, so the refusal comes from the kind of agent and not from an
    // empty queue. The entry must remain, and a null session is refused in the same way.
    p.s->permissions.push_back({"r", "Bash", "{}"});
    EXPECT_FALSE(chat::resolve_permission(p.s, chat::Verdict::Allow, ""));
    EXPECT_FALSE(chat::resolve_permission(nullptr, chat::Verdict::Allow, ""));
    EXPECT_EQ(p.s->permissions.size(), 1u);
}

} // namespace
