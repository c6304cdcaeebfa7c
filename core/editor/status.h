#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace editor {

struct Editor;

// One timed notification drawn stacked in a corner until its time runs out.
struct Status_Popup {
    char text[256] = {};
    int64_t len = 0;
    int64_t shown_at = 0; // wall clock, nanoseconds since the Unix epoch
    int64_t duration = 0; // milliseconds
};

// Oldest first.
struct Status_Popups {
    std::array<Status_Popup, 8> entries{};
    int64_t count = 0;
};

// The process-wide popup table (UI thread only).
extern Status_Popups status_popups;

void status_popup_push(std::string_view text, int64_t duration_ms);
// Removes every popup whose time has run out, keeping the order of the rest.
void status_popups_expire(int64_t now_ns);
// The earliest expiry among the shown popups, or -1 when none is shown.
int64_t status_popups_next_expiry();

void editor_set_status(Editor* e, std::string_view text);
void status_focused(std::string_view text);
void status_focused_cstr(const char* text);
void editor_set_chat_command(Editor* e, std::string_view text);
void editor_set_action_word(Editor* e, std::string_view text);

} // namespace editor
