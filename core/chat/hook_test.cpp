/*
 * Checks what hook_decide leaves behind as well as what it returns. Each row prepares a pane with
 * a begun turn, applies its own session flags, sends one request, and then compares the decision,
 * both pending flags and the whole transcript. Calls with a null session and a null request follow
 * on their own, since the table reaches neither.
 */
#include "core/chat/hook.h"

#include <gtest/gtest.h>

#include "core/chat/chat_test_support.h"
#include "core/chat/permissions.h"

namespace {

using chat::Hook_Decision;

TEST(HookDecide, RequestsAreAnsweredPromptedOrRefused) {
    struct Case {
        const char* name;
        const char* request;
        void (*setup)(chat::Session&);
        Hook_Decision decision;
        std::string written; // what the transcript gains above the user's turn
        bool question;
    };
    const auto none = [](chat::Session&) {};
    // Expected prompts come from the formatter that hook_decide itself calls, so the rows pin
    // which tool name and input slice reach it and where the text lands, not the wording of the
    // prompt.
    const std::string bash_prompt =
        chat::format_permission_prompt("Bash", R"({"command":"ls -l"})");
    const Case cases[] = {
        {"a tool that writes", R"({"tool_name":"Bash","tool_input":{"command":"ls -l"}})", none,
         Hook_Decision::Pending, bash_prompt, false},
        {"over several lines",
         "{\"tool_name\" : \"Bash\",\n\"tool_input\"\t:\r\n {\"command\":\"ls -l\"}}", none,
         Hook_Decision::Pending, bash_prompt, false},
        {"a read-only tool", R"({"tool_name":"Read","tool_input":{"file_path":"/x"}})", none,
         Hook_Decision::Auto_Allow, "", false},
        {"allowed for the session", R"({"tool_name":"Bash","tool_input":{}})",
         [](chat::Session& s) { s.auto_allow_session = true; }, Hook_Decision::Auto_Allow, "",
         false},
        {"allowed for the turn", R"({"tool_name":"Write","tool_input":{}})",
         [](chat::Session& s) { s.auto_allow_turn = true; }, Hook_Decision::Auto_Allow, "", false},
        {"an empty request", "", none, Hook_Decision::Pending,
         chat::format_permission_prompt("<tool>", "{}"), false},
        {"an input that is no object", R"({"tool_name":"Edit","tool_input":"text"})", none,
         Hook_Decision::Pending, chat::format_permission_prompt("Edit", "{}"), false},
        {"a question, even while allowing for the session",
         R"({"tool_name":"AskUserQuestion","tool_input":{"questions":[{"question":"Which?"}]}})",
         [](chat::Session& s) { s.auto_allow_session = true; }, Hook_Decision::Pending,
         chat::format_question_prompt(R"({"questions":[{"question":"Which?"}]})"), true},
        {"a session not in use", R"({"tool_name":"Bash"})",
         [](chat::Session& s) { s.in_use = false; }, Hook_Decision::Error, "", false},
    };
    // A new pane for each row keeps flags and transcript text from leaking into the next.
    for (const Case& c : cases) {
        chat_test::Pane pane;
        pane.begin_turn();
        const std::string before = pane.text();
        c.setup(*pane.s);
        EXPECT_EQ(chat::hook_decide(pane.s, c.request), c.decision) << c.name;
        pane.s->in_use = true; // for its release
        const bool pending = c.decision == Hook_Decision::Pending;
        // A question raises permission_pending too, so this flag follows the decision in every
        // row, while question_pending needs its own column.
        EXPECT_EQ(pane.s->permission_pending, pending) << c.name;
        EXPECT_EQ(pane.s->question_pending, c.question) << c.name;
        // A row that writes nothing demands an unchanged transcript, which also proves that an
        // automatic allow or a refusal leaves no trace there.
        if (c.written.empty()) {
            EXPECT_EQ(pane.text(), before) << c.name;
        } else {
            // Above the trailing user turn, under the assistant heading.
            EXPECT_EQ(pane.text(),
                      "### User\n\nhi\n\n### Assistant\n\n" + c.written + "\n\n### User\n\n")
                << c.name;
        }
    }
    EXPECT_EQ(chat::hook_decide(nullptr, "{}"), Hook_Decision::Error);
    chat_test::Pane pane;
    EXPECT_EQ(chat::hook_decide(pane.s, nullptr), Hook_Decision::Error) << "a missing text";
    // The early return comes before any flag is touched.
    EXPECT_FALSE(pane.s->permission_pending);
}

} // namespace
