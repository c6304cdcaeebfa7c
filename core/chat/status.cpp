/*
 * Turns a session's flags and counters into one line of text. session_status chooses between a
 * busy text followed by a spinner frame and the idle summary, and returns nothing for a slot not
 * in use. The shared spinner_tick both picks the frame and decides when a flash message expires.
 */
#include "core/chat/status.h"

#include <cstdio>

namespace chat {

const std::array<std::string_view, 10> spinner_frames = {
    "\xE2\xA0\x8B", "\xE2\xA0\x99", "\xE2\xA0\xB9", "\xE2\xA0\xB8", "\xE2\xA0\xBC",
    "\xE2\xA0\xB4", "\xE2\xA0\xA6", "\xE2\xA0\xA7", "\xE2\xA0\x87", "\xE2\xA0\x8F",
};

namespace {

// Several flags can be set together, so the order of the tests is the priority: cancelled hides
// applying, and a question hides the permission it came with.
std::string_view busy_text(const Session& s) {
    // The limit is exclusive: with flash_until 41 the text shows at tick 40 and is gone at 41.
    if (!s.flash_text.empty() && spinner_tick < s.flash_until) return s.flash_text;
    if (s.cancelled) return "chat: stopping";
    if (s.applying) return "chat: applying";
    if (s.question_pending) return "chat: question pending \xE2\x80\x94 :answer <text> or :deny";
    if (s.permission_pending) {
        if (!s.permissions.empty() && s.permissions.front().tool_name == "ExitPlanMode")
            return "chat: plan ready \xE2\x80\x94 :allow to proceed, :deny <feedback> to keep "
                   "planning";
        return "chat: tool approval needed \xE2\x80\x94 :allow or :deny";
    }
    if (s.auto_allow_session) return "chat: auto-approving (session) \xE2\x80\x94 :revoke to stop";
    if (s.auto_allow_turn) return "chat: auto-approving (prompt) \xE2\x80\x94 :revoke to stop";
    return s.thinking_open ? "chat: thinking" : "chat: waiting for response";
}

} // namespace

std::string _idle_summary(const Session& s) {
    std::string out = "chat:";
    bool added = false;
    auto add = [&](std::string_view part) {
        out += added ? " \xC2\xB7 " : " ";
        out += part;
        added = true;
    };
    // The model follows "chat:" after a plain space, and setting added makes the next part start
    // with a dot.
    if (!s.model.empty()) {
        out += ' ';
        out += s.model;
        added = true;
    }
    if (!s.permission_mode.empty() && s.permission_mode != "default") add(s.permission_mode);
    std::string effort = pane_effort(s.editor);
    if (!effort.empty()) add("effort " + effort);
    if (s.context_tokens > 0 && s.context_window > 0) {
        // Adding half the window rounds to the nearest percent: 125 of 1000 gives (12500 + 500) /
        // 1000 = 13. Use above the window is not capped.
        int64_t pct = (s.context_tokens * 100 + s.context_window / 2) / s.context_window;
        add("ctx " + std::to_string(pct) + "%");
    }
    if (s.total_cost_usd > 0) {
        char cost[48];
        std::snprintf(cost, sizeof cost, "$%.2f", s.total_cost_usd);
        add(cost);
    }
    // With no parts the bare "chat:" is dropped and the status is empty.
    return added ? out : std::string();
}

std::string session_status(const Session* session) {
    if (!session || !session->in_use) return {};
    const Session& s = *session;
    // A pending permission counts as busy even when nothing is streaming.
    if (!s.stream_json || s.streaming || s.permission_pending) {
        std::string out(busy_text(s));
        out += ' ';
        int64_t tick = spinner_tick % 10;
        // The remainder of a negative tick is negative in C++, so it is shifted into 0 to 9 before
        // it becomes an index.
        if (tick < 0) tick += 10;
        out += spinner_frames[static_cast<size_t>(tick)];
        return out;
    }
    return _idle_summary(s);
}

} // namespace chat
